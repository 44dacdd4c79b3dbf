#include "harness.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct box_watch {
    DWORD pid;
    std::mutex lock;
    std::vector<seen_box> boxes;
    std::set<HWND> answered;
};

struct find_wait {
    DWORD pid;
    bool found;
};

BOOL CALLBACK child_says_updating(HWND child, LPARAM param)
{
    char text[64] = "";
    GetWindowTextA(child, text, sizeof text);
    if (strcmp(text, "Updating System") == 0) {
        *(bool *)param = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK look_for_wait_window(HWND window, LPARAM param)
{
    find_wait *find = (find_wait *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (pid == find->pid && strcmp(cls, "#32770") == 0 && !GetDlgItem(window, IDOK)) {
        bool updating = false;
        EnumChildWindows(window, child_says_updating, (LPARAM)&updating);
        if (updating) {
            find->found = true;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CALLBACK answer_box(HWND window, LPARAM param)
{
    box_watch *watch = (box_watch *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (pid != watch->pid || strcmp(cls, "#32770") != 0 || !GetDlgItem(window, IDOK)
        || !IsWindowVisible(window))
        return TRUE;
    std::lock_guard<std::mutex> hold(watch->lock);
    if (watch->answered.count(window))
        return TRUE;
    seen_box box;
    char buf[4096];
    buf[0] = 0;
    GetWindowTextA(window, buf, sizeof buf);
    box.caption = buf;
    buf[0] = 0;
    GetDlgItemTextA(window, 0xFFFF, buf, sizeof buf);
    box.text = buf;
    find_wait find = { watch->pid, false };
    EnumWindows(look_for_wait_window, (LPARAM)&find);
    box.wait_window_open = find.found;
    watch->boxes.push_back(box);
    watch->answered.insert(window);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

struct breakpoint {
    BYTE *address = nullptr;
    BYTE original = 0;
    bool armed = false;
};

bool write_byte(HANDLE process, BYTE *address, BYTE value)
{
    SIZE_T done = 0;
    DWORD old = 0;
    VirtualProtectEx(process, address, 1, PAGE_EXECUTE_READWRITE, &old);
    bool ok = WriteProcessMemory(process, address, &value, 1, &done) && done == 1;
    VirtualProtectEx(process, address, 1, old, &old);
    FlushInstructionCache(process, address, 1);
    return ok;
}

} // namespace

DWORD64 call_argument(HANDLE process, HANDLE thread, int n)
{
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    GetThreadContext(thread, &ctx);
    switch (n) {
    case 0: return ctx.Rcx;
    case 1: return ctx.Rdx;
    case 2: return ctx.R8;
    case 3: return ctx.R9;
    }
    // Beyond the four registers: above the return address and the 32-byte
    // home area.
    DWORD64 value = 0;
    SIZE_T got = 0;
    ReadProcessMemory(process, (const void *)(ctx.Rsp + 8 * (n + 1)), &value, sizeof value, &got);
    return value;
}

std::string debuggee_string(HANDLE process, DWORD64 address)
{
    std::string text;
    for (; address; address++) {
        char c = 0;
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, (const void *)address, &c, 1, &got) || got != 1 || !c)
            break;
        text += c;
    }
    return text;
}

static std::wstring wide_from_utf8(const std::string &text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(wide.size() - 1); // the NUL
    return wide;
}

run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options)
{
    run_result result;
    std::wstring app = wide_from_utf8(application);
    std::wstring cmd = wide_from_utf8(command_line);
    std::wstring dir = wide_from_utf8(options.directory);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(app.c_str(), &cmd[0], NULL, NULL, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, NULL,
                        dir.empty() ? NULL : dir.c_str(), &si, &pi))
        return result;
    result.started = true;

    box_watch watch;
    watch.pid = pi.dwProcessId;
    std::atomic<bool> stop(false);
    std::thread watcher([&] {
        while (!stop) {
            EnumWindows(answer_box, (LPARAM)&watch);
            Sleep(5);
        }
    });

    breakpoint bp;
    if (options.stop_module && options.stop_function && options.on_call) {
        HMODULE module = LoadLibraryA(options.stop_module);
        bp.address = module ? (BYTE *)GetProcAddress(module, options.stop_function) : nullptr;
    }

    BYTE *image_base = nullptr;
    DWORD image_size = 0;
    std::map<DWORD, HANDLE> threads;
    threads[pi.dwThreadId] = pi.hThread;
    bool first_breakpoint = true;
    DWORD started_at = GetTickCount();
    for (;;) {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, 100)) {
            if (GetTickCount() - started_at > options.timeout_ms) {
                result.timed_out = true;
                TerminateProcess(pi.hProcess, 0xDEAD);
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        bool done = false;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT: {
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            image_base = (BYTE *)ev.u.CreateProcessInfo.lpBaseOfImage;
            IMAGE_DOS_HEADER dos = {};
            IMAGE_NT_HEADERS nt = {};
            SIZE_T got = 0;
            if (ReadProcessMemory(pi.hProcess, image_base, &dos, sizeof dos, &got)
                && ReadProcessMemory(pi.hProcess, image_base + dos.e_lfanew, &nt, sizeof nt, &got))
                image_size = nt.OptionalHeader.SizeOfImage;
            break;
        }
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &info = ev.u.DebugString;
            std::string line(info.nDebugStringLength, '\0');
            SIZE_T got = 0;
            ReadProcessMemory(pi.hProcess, info.lpDebugStringData, &line[0], line.size(), &got);
            line.resize(got);
            if (!line.empty() && line.back() == '\0')
                line.pop_back(); // the length counts the NUL
            result.traces.push_back(line);
            break;
        }
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD &rec = ev.u.Exception.ExceptionRecord;
            HANDLE thread = threads.count(ev.dwThreadId) ? threads[ev.dwThreadId] : NULL;
            if (rec.ExceptionCode == EXCEPTION_BREAKPOINT && first_breakpoint) {
                // The loader's breakpoint: every static import is mapped now.
                first_breakpoint = false;
                if (bp.address) {
                    SIZE_T got = 0;
                    bp.armed = ReadProcessMemory(pi.hProcess, bp.address, &bp.original, 1, &got)
                               && got == 1 && write_byte(pi.hProcess, bp.address, 0xCC);
                }
            } else if (rec.ExceptionCode == EXCEPTION_BREAKPOINT && bp.armed
                       && (BYTE *)rec.ExceptionAddress == bp.address && thread) {
                CONTEXT ctx = {};
                ctx.ContextFlags = CONTEXT_FULL;
                GetThreadContext(thread, &ctx);
                ctx.Rip = (DWORD64)bp.address; // the harness runs the x86_64 build
                SetThreadContext(thread, &ctx);
                BYTE *caller = nullptr;
                SIZE_T got = 0;
                ReadProcessMemory(pi.hProcess, (const void *)ctx.Rsp, &caller, sizeof caller, &got);
                bool ours = caller >= image_base && caller < image_base + image_size;
                if ((ours || !options.calls_from_image_only) && !options.on_call(pi.hProcess, thread)) {
                    TerminateProcess(pi.hProcess, 0xDEAD);
                    break;
                }
                // Step over the real first instruction, then arm again.
                write_byte(pi.hProcess, bp.address, bp.original);
                ctx.ContextFlags = CONTEXT_FULL;
                GetThreadContext(thread, &ctx);
                ctx.EFlags |= 0x100;
                SetThreadContext(thread, &ctx);
            } else if (rec.ExceptionCode == EXCEPTION_SINGLE_STEP && bp.armed) {
                write_byte(pi.hProcess, bp.address, 0xCC);
            } else {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            done = true;
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (done)
            break;
    }
    stop = true;
    watcher.join();
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.boxes = watch.boxes;
    return result;
}

std::string utf8_from_ansi(const std::string &ansi)
{
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, NULL, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &wide[0], (int)wide.size());
    n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string utf8(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], (int)utf8.size(), NULL, NULL);
    utf8.resize(strlen(utf8.c_str()));
    return utf8;
}
