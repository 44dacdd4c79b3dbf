// Starting the debuggee, with retries, and run_debuggee, which ties the
// harness's parts together.
#include <cstdio>

#include "harness.h"
#include "harness/box_watcher.h"
#include "harness/debug_session.h"
#include "harness/debuggee.h"
#include "win32_text.h"

namespace {

const int start_attempts = 3;

// One attempt to start the debuggee; error is GetLastError when it fails.
bool start_debuggee(const std::string &application, const std::string &command_line,
                    const std::string &directory, PROCESS_INFORMATION &pi, DWORD &error)
{
    std::wstring app = wide(application);
    std::wstring dir = wide(directory);
    std::wstring cmd = wide(command_line); // CreateProcessW may change it
    cmd.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (CreateProcessW(app.c_str(), &cmd[0], NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL,
                       dir.empty() ? NULL : dir.c_str(), &si, &pi))
        return true;
    error = GetLastError();
    return false;
}

} // namespace

// A failed start is started again, twice at most, after a pause. Under Wine
// on a loaded machine a start now and then fails: CreateProcess returns
// ERROR_INTERNAL_ERROR (1359), Wine having seen the new process end before
// its start-up was done, or the process ends before its loader breakpoint,
// before any line of the image ran. Neither is the image's result, and the
// next start of the same image succeeds. Each failed start is written to
// stderr on one line, so a passing test still leaves it in its log; one
// that keeps failing gives the test the last attempt's result. What is
// left of a failed start stays attached to this thread's debug object;
// debug_session ends it.
run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options)
{
    for (int attempt = 1;; attempt++) {
        run_result result;
        PROCESS_INFORMATION pi = {};
        bool ran = false;
        if (start_debuggee(application, command_line, options.directory, pi, result.start_error)) {
            result.started = true;
            result.image_is_32bit = debuggee_is_32bit(pi.hProcess);
            box_watcher watcher(pi.dwProcessId, options.on_box);
            ran = run_debug_session(pi, options, result) || result.timed_out;
            result.boxes = watcher.finish();
            WaitForSingleObject(pi.hProcess, 5000);
            GetExitCodeProcess(pi.hProcess, &result.exit_code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        if (ran)
            return result;
        if (!result.started)
            fprintf(stderr, "harness: starting %s failed with error %lu (start %d of %d)\n",
                    application.c_str(), (unsigned long)result.start_error, attempt, start_attempts);
        else
            fprintf(stderr, "harness: %s ended with exit %lu before its loader breakpoint: not started (start %d of %d)\n",
                    application.c_str(), (unsigned long)result.exit_code, attempt, start_attempts);
        if (attempt == start_attempts)
            return result;
        Sleep(500);
    }
}
