#include "harness.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct box_watch {
    DWORD pid;
    const box_hook *on_box;
    std::mutex lock;
    std::vector<seen_box> boxes;
    std::set<HWND> answered;
};

struct find_wait {
    DWORD pid;
    HWND found;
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
            find->found = window;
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
    box.wait_window_open = wait_window(watch->pid) != NULL;
    if (*watch->on_box)
        (*watch->on_box)(window, box);
    watch->boxes.push_back(box);
    watch->answered.insert(window);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// STATUS_WX86_BREAKPOINT: the loader breakpoint of a 32-bit process as
// Windows reports it to a 64-bit debugger.
const DWORD wx86_breakpoint = 0x4000001F;

struct breakpoint {
    DWORD64 address = 0;
    BYTE original = 0;
    bool armed = false;
};

// Wine's 32-bit side runs under qemu here, and the emulator keeps the code
// it has translated: a patched byte is seen only once the page's protection
// has changed. Toggling it costs nothing on a 64-bit debuggee.
void forget_translated_code(HANDLE process, DWORD64 address)
{
    DWORD old = 0, ignored = 0;
    if (VirtualProtectEx(process, (void *)address, 1, PAGE_READONLY, &old))
        VirtualProtectEx(process, (void *)address, 1, old, &ignored);
}

bool write_byte(HANDLE process, DWORD64 address, BYTE value)
{
    SIZE_T done = 0;
    DWORD old = 0;
    VirtualProtectEx(process, (void *)address, 1, PAGE_EXECUTE_READWRITE, &old);
    bool ok = WriteProcessMemory(process, (void *)address, &value, 1, &done) && done == 1;
    VirtualProtectEx(process, (void *)address, 1, old, &old);
    FlushInstructionCache(process, (void *)address, 1);
    forget_translated_code(process, address);
    return ok;
}

bool read_memory(HANDLE process, DWORD64 address, void *buffer, SIZE_T size)
{
    SIZE_T got = 0;
    return ReadProcessMemory(process, (const void *)address, buffer, size, &got) && got == size;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// What the harness knows of one module mapped in the debuggee.
struct module_exports {
    DWORD64 base = 0;
    DWORD directory = 0, directory_size = 0; // RVA and size of the export directory
    std::string name;                        // lower case, from the export directory
};

bool read_exports(HANDLE process, DWORD64 base, module_exports &m)
{
    IMAGE_DOS_HEADER dos;
    DWORD signature = 0;
    IMAGE_FILE_HEADER file;
    if (!read_memory(process, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE
        || !read_memory(process, base + dos.e_lfanew, &signature, sizeof signature)
        || signature != IMAGE_NT_SIGNATURE
        || !read_memory(process, base + dos.e_lfanew + 4, &file, sizeof file))
        return false;
    DWORD64 optional = base + dos.e_lfanew + 4 + sizeof file;
    IMAGE_DATA_DIRECTORY exports = {};
    if (file.Machine == IMAGE_FILE_MACHINE_I386) {
        IMAGE_OPTIONAL_HEADER32 h;
        if (!read_memory(process, optional, &h, sizeof h))
            return false;
        exports = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else {
        IMAGE_OPTIONAL_HEADER64 h;
        if (!read_memory(process, optional, &h, sizeof h))
            return false;
        exports = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    IMAGE_EXPORT_DIRECTORY dir;
    if (!exports.VirtualAddress || !read_memory(process, base + exports.VirtualAddress, &dir, sizeof dir))
        return false;
    m.base = base;
    m.directory = exports.VirtualAddress;
    m.directory_size = exports.Size;
    m.name = lower(debuggee_string(process, base + dir.Name));
    return true;
}

DWORD64 find_export(HANDLE process, const std::vector<module_exports> &modules,
                    std::string module, const std::string &function, int depth = 0)
{
    module = lower(module);
    if (module.find('.') == std::string::npos)
        module += ".dll";
    for (const module_exports &m : modules) {
        if (m.name != module)
            continue;
        IMAGE_EXPORT_DIRECTORY dir;
        if (!read_memory(process, m.base + m.directory, &dir, sizeof dir))
            return 0;
        // The name table is sorted: a binary search reads a dozen names, not
        // a thousand.
        std::vector<DWORD> names(dir.NumberOfNames);
        if (names.empty()
            || !read_memory(process, m.base + dir.AddressOfNames, names.data(), 4 * names.size()))
            return 0;
        size_t low = 0, high = names.size();
        while (low < high) {
            size_t i = (low + high) / 2;
            int order = debuggee_string(process, m.base + names[i]).compare(function);
            if (order < 0) {
                low = i + 1;
                continue;
            }
            if (order > 0) {
                high = i;
                continue;
            }
            WORD ordinal = 0;
            DWORD function_rva = 0;
            if (!read_memory(process, m.base + dir.AddressOfNameOrdinals + 2 * i, &ordinal, 2)
                || !read_memory(process, m.base + dir.AddressOfFunctions + 4 * ordinal, &function_rva, 4))
                return 0;
            if (function_rva >= m.directory && function_rva < m.directory + m.directory_size) {
                // A forwarder, "module.function": Wine's advapi32 forwards
                // its registry calls to kernelbase.
                std::string target = debuggee_string(process, m.base + function_rva);
                size_t dot = target.find('.');
                if (dot == std::string::npos || depth > 4)
                    return 0;
                return find_export(process, modules, target.substr(0, dot), target.substr(dot + 1), depth + 1);
            }
            return m.base + function_rva;
        }
        return 0;
    }
    return 0;
}

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], n);
    return out;
}

// The registers the harness needs, for either kind of debuggee.
struct registers {
    DWORD64 ip = 0, sp = 0;
    DWORD64 args[4] = {};
};

bool get_registers(HANDLE thread, bool is_32bit, registers &r)
{
    if (is_32bit) {
        WOW64_CONTEXT ctx = {};
        ctx.ContextFlags = WOW64_CONTEXT_FULL;
        if (!Wow64GetThreadContext(thread, &ctx))
            return false;
        r.ip = ctx.Eip;
        r.sp = ctx.Esp;
        return true;
    }
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &ctx))
        return false;
    r.ip = ctx.Rip;
    r.sp = ctx.Rsp;
    r.args[0] = ctx.Rcx;
    r.args[1] = ctx.Rdx;
    r.args[2] = ctx.R8;
    r.args[3] = ctx.R9;
    return true;
}

// Sets the instruction pointer and the trap flag.
bool set_ip_and_trap(HANDLE thread, bool is_32bit, DWORD64 ip, bool trap)
{
    if (is_32bit) {
        WOW64_CONTEXT ctx = {};
        ctx.ContextFlags = WOW64_CONTEXT_FULL;
        if (!Wow64GetThreadContext(thread, &ctx))
            return false;
        ctx.Eip = (DWORD)ip;
        ctx.EFlags = trap ? (ctx.EFlags | 0x100) : (ctx.EFlags & ~0x100u);
        return Wow64SetThreadContext(thread, &ctx);
    }
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &ctx))
        return false;
    ctx.Rip = ip;
    ctx.EFlags = trap ? (ctx.EFlags | 0x100) : (ctx.EFlags & ~0x100u);
    return SetThreadContext(thread, &ctx);
}

} // namespace

HWND wait_window(DWORD process_id)
{
    find_wait find = { process_id, NULL };
    EnumWindows(look_for_wait_window, (LPARAM)&find);
    return find.found;
}

bool debuggee_is_32bit(HANDLE process)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

DWORD64 call_argument(HANDLE process, HANDLE thread, int n)
{
    bool is_32bit = debuggee_is_32bit(process);
    registers r;
    if (!get_registers(thread, is_32bit, r))
        return 0;
    if (is_32bit) {
        // stdcall: the arguments lie above the return address.
        DWORD value = 0;
        read_memory(process, r.sp + 4 * (n + 1), &value, sizeof value);
        return value;
    }
    if (n < 4)
        return r.args[n];
    // Beyond the four registers: above the return address and the 32-byte
    // home area.
    DWORD64 value = 0;
    read_memory(process, r.sp + 8 * (n + 1), &value, sizeof value);
    return value;
}

bool set_call_argument(HANDLE process, HANDLE thread, int n, DWORD64 value)
{
    SIZE_T done = 0;
    if (debuggee_is_32bit(process)) {
        WOW64_CONTEXT ctx = {};
        ctx.ContextFlags = WOW64_CONTEXT_FULL;
        DWORD narrow = (DWORD)value;
        return Wow64GetThreadContext(thread, &ctx)
               && WriteProcessMemory(process, (void *)(DWORD64)(ctx.Esp + 4 * (n + 1)), &narrow,
                                     sizeof narrow, &done)
               && done == sizeof narrow;
    }
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &ctx))
        return false;
    switch (n) {
    case 0: ctx.Rcx = value; return SetThreadContext(thread, &ctx);
    case 1: ctx.Rdx = value; return SetThreadContext(thread, &ctx);
    case 2: ctx.R8 = value; return SetThreadContext(thread, &ctx);
    case 3: ctx.R9 = value; return SetThreadContext(thread, &ctx);
    }
    return WriteProcessMemory(process, (void *)(ctx.Rsp + 8 * (n + 1)), &value, sizeof value, &done)
           && done == sizeof value;
}

DWORD64 debuggee_copy(HANDLE process, const std::string &bytes)
{
    void *at = VirtualAllocEx(process, NULL, bytes.size() + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T done = 0;
    if (!at || !WriteProcessMemory(process, at, bytes.data(), bytes.size(), &done) || done != bytes.size())
        return 0;
    return (DWORD64)at;
}

std::string debuggee_string(HANDLE process, DWORD64 address)
{
    // Read a piece at a time, never across a page boundary, where the next
    // page may be unreadable: each read is a round trip to the wineserver.
    std::string text;
    while (address) {
        char piece[256];
        SIZE_T size = 4096 - (SIZE_T)(address % 4096);
        if (size > sizeof piece)
            size = sizeof piece;
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, (const void *)address, piece, size, &got) || got == 0)
            break;
        size_t n = strnlen(piece, got);
        text.append(piece, n);
        if (n < got)
            break;
        address += got;
    }
    return text;
}

run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options)
{
    run_result result;
    std::wstring app = wide(application);
    std::wstring cmd = wide(command_line);
    std::wstring dir = wide(options.directory);
    cmd.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(app.c_str(), &cmd[0], NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL,
                        dir.empty() ? NULL : dir.c_str(), &si, &pi))
        return result;
    result.started = true;

    box_watch watch;
    watch.pid = pi.dwProcessId;
    watch.on_box = &options.on_box;
    std::atomic<bool> stop(false);
    std::thread watcher([&] {
        while (!stop) {
            EnumWindows(answer_box, (LPARAM)&watch);
            Sleep(5);
        }
    });

    const bool want_stop = options.stop_module && options.stop_function && options.on_call;
    const bool is_32bit = debuggee_is_32bit(pi.hProcess);
    result.image_is_32bit = is_32bit;
    std::vector<module_exports> modules;
    breakpoint bp;
    DWORD64 image_base = 0;
    DWORD image_size = 0;
    std::map<DWORD, HANDLE> threads;
    std::set<DWORD> stepping; // threads stepping over the breakpoint's instruction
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
            image_base = (DWORD64)ev.u.CreateProcessInfo.lpBaseOfImage;
            IMAGE_DOS_HEADER dos = {};
            // SizeOfImage lies at the same offset in both optional headers.
            IMAGE_NT_HEADERS32 nt = {};
            if (read_memory(pi.hProcess, image_base, &dos, sizeof dos)
                && read_memory(pi.hProcess, image_base + dos.e_lfanew, &nt, sizeof nt))
                image_size = nt.OptionalHeader.SizeOfImage;
            break;
        }
        case LOAD_DLL_DEBUG_EVENT: {
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            module_exports m;
            if (want_stop && read_exports(pi.hProcess, (DWORD64)ev.u.LoadDll.lpBaseOfDll, m))
                modules.push_back(m);
            break;
        }
        case CREATE_THREAD_DEBUG_EVENT:
            threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            threads.erase(ev.dwThreadId);
            stepping.erase(ev.dwThreadId);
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
            const DWORD code = rec.ExceptionCode;
            const DWORD64 at = (DWORD64)rec.ExceptionAddress;
            HANDLE thread = threads.count(ev.dwThreadId) ? threads[ev.dwThreadId] : NULL;
            const bool trap = code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP
                              || code == wx86_breakpoint;
            if (trap && first_breakpoint) {
                // The loader's breakpoint: every static import is mapped now.
                first_breakpoint = false;
                if (want_stop) {
                    bp.address = find_export(pi.hProcess, modules, options.stop_module, options.stop_function);
                    bp.armed = bp.address && read_memory(pi.hProcess, bp.address, &bp.original, 1)
                               && write_byte(pi.hProcess, bp.address, 0xCC);
                }
            } else if (trap && thread && stepping.count(ev.dwThreadId)) {
                // Past the breakpoint's instruction: a 64-bit thread reports
                // the step as a single step, a 32-bit one under the emulator
                // as a breakpoint, and there the trap flag stays set.
                stepping.erase(ev.dwThreadId);
                if (is_32bit) {
                    registers r;
                    get_registers(thread, true, r);
                    set_ip_and_trap(thread, true, r.ip, false);
                }
                write_byte(pi.hProcess, bp.address, 0xCC);
            } else if (code == EXCEPTION_BREAKPOINT && bp.armed && thread
                       && (at == bp.address || at == bp.address + 1)) {
                // The int3 is reported at its own address or, under the
                // emulator, at the byte after it.
                registers r;
                get_registers(thread, is_32bit, r);
                set_ip_and_trap(thread, is_32bit, bp.address, false);
                DWORD64 caller = 0;
                read_memory(pi.hProcess, r.sp, &caller, is_32bit ? 4 : 8);
                bool ours = caller >= image_base && caller < image_base + image_size;
                if ((ours || !options.calls_from_image_only) && !options.on_call(pi.hProcess, thread)) {
                    TerminateProcess(pi.hProcess, 0xDEAD);
                    break;
                }
                // A hook that made the call return at once (a stand-in) moved
                // the thread away: the int3 stays armed for the next call.
                registers now;
                if (get_registers(thread, is_32bit, now) && now.ip != bp.address)
                    break;
                // Step over the real first instruction, then arm again.
                write_byte(pi.hProcess, bp.address, bp.original);
                set_ip_and_trap(thread, is_32bit, bp.address, true);
                stepping.insert(ev.dwThreadId);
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
