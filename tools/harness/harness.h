// Runs a program as a debuggee, as Kelvane's developers would watch it:
// every OutputDebugStringA line, every message box (answered), the exit code.
// This header is what the tests call. The parts behind it are in harness/:
// the debuggee's memory and exports, the thread context, the box watcher,
// the debug session, starting and retrying; harness/debuggee.h holds what
// the audit and the stand-ins use of them.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audit.h"

struct seen_box {
    std::string caption;
    std::string text;
    bool wait_window_open; // a window of the debuggee saying "Updating System" still existed
};

struct run_result {
    bool started = false;
    DWORD start_error = 0; // GetLastError of the last failed attempt to start
    bool timed_out = false;
    bool image_is_32bit = false; // the debuggee ran as a 32-bit process
    DWORD exit_code = 0;
    std::vector<std::string> traces;
    std::vector<seen_box> boxes;
    run_audit audit; // filled when run_options::audit asks for it
};

// Called when the debuggee enters a function the harness was asked to stop
// at, with the debuggee's process and thread (stopped at the function's
// first instruction). Return false to terminate the debuggee there.
using call_hook = std::function<bool(HANDLE process, HANDLE thread)>;

// Called for each message box of the debuggee once it is on the screen,
// with its caption and text read, just before the harness answers it (from
// the harness's watcher thread; the box waits until the hook returns).
using box_hook = std::function<void(HWND box, const seen_box &seen)>;

struct run_options {
    std::string directory;          // working folder (UTF-8); empty: the harness's own
    DWORD timeout_ms = 30000;
    // Found in the debuggee's own modules (a forwarded export is followed),
    // so the address is right for a 32-bit debuggee as well.
    const char *stop_module = nullptr;   // e.g. "advapi32.dll"
    const char *stop_function = nullptr; // e.g. "RegSetValueExA"
    call_hook on_call;
    bool calls_from_image_only = false; // skip calls that Wine's own code makes
    box_hook on_box;
    // Watch the image's own calls and check its resource rules (audit.h);
    // audit_heap adds malloc and free, for an image that takes no block of
    // its own at start-up.
    bool audit = true;
    bool audit_heap = true;
};

// The wait window of a process: its dialog without buttons whose child says
// "Updating System"; NULL when it shows none.
HWND wait_window(DWORD process_id);

// At a stop on a function's first instruction: its n-th integer argument
// (from 0), by the debuggee's calling convention (x64 for a 64-bit
// debuggee, stdcall on the stack for a 32-bit one, zero-extended), and a
// NUL-terminated string in the debuggee (empty for a null pointer).
DWORD64 call_argument(HANDLE process, HANDLE thread, int n);
std::string debuggee_string(HANDLE process, DWORD64 address);

// At such a stop: replaces the n-th argument of the call (as call_argument
// counts them), and copies bytes into fresh memory of the debuggee, for an
// argument that points there (0 when that fails).
bool set_call_argument(HANDLE process, HANDLE thread, int n, DWORD64 value);
DWORD64 debuggee_copy(HANDLE process, const std::string &bytes);

// application, command_line and options.directory are UTF-8; the child is
// started with CreateProcessW. application is passed as the application
// name too, so that the command line reaches the child exactly as written.
run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options = run_options());

// Answers the message boxes of every other process (OK) from a thread of
// its own while it lives, and keeps what each said: for a program that a
// test starts through another, such as update.exe from a batch file.
// on_box runs for each box before it is answered, as for a debuggee.
class box_answerer {
public:
    explicit box_answerer(box_hook on_box = box_hook());
    ~box_answerer();
    std::vector<seen_box> finish(); // stops; the boxes answered, in order

private:
    struct watch;
    box_hook on_box_;
    std::unique_ptr<watch> watch_;
};
