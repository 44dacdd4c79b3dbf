#include "harness.h"

#include "win32_text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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
    bool watched = watch->pid ? pid == watch->pid : pid != GetCurrentProcessId();
    if (!watched || strcmp(cls, "#32770") != 0 || !GetDlgItem(window, IDOK) || !IsWindowVisible(window))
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
    box.wait_window_open = wait_window(pid) != NULL;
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

// What runs when the debuggee enters a function: given the thread and the
// return address; false ends the debuggee there.
using entry_hook = std::function<bool(HANDLE thread, DWORD64 return_address)>;

struct entry_action {
    bool image_only; // only for calls whose return address lies in the image
    entry_hook hook;
};

// An int3 at a function's first instruction, with what runs there in order.
struct breakpoint {
    DWORD64 address = 0;
    BYTE original = 0;
    std::vector<entry_action> actions;
};

// A one-shot int3 at a return address in the image.
struct return_stop {
    BYTE original = 0;
    std::function<void(HANDLE thread)> check;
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

thread_context::thread_context(HANDLE process, HANDLE thread, bool is_32bit)
    : process_(process), thread_(thread), is_32bit_(is_32bit)
{
    if (is_32bit) {
        narrow_.ContextFlags = WOW64_CONTEXT_FULL;
        ok_ = Wow64GetThreadContext(thread, &narrow_);
    } else {
        wide_.ContextFlags = CONTEXT_FULL;
        ok_ = GetThreadContext(thread, &wide_);
    }
}

thread_context::thread_context(HANDLE process, HANDLE thread)
    : thread_context(process, thread, debuggee_is_32bit(process))
{
}

DWORD64 thread_context::ip() const
{
    return is_32bit_ ? narrow_.Eip : wide_.Rip;
}

DWORD64 thread_context::sp() const
{
    return is_32bit_ ? narrow_.Esp : wide_.Rsp;
}

void thread_context::set_ip(DWORD64 ip)
{
    if (is_32bit_)
        narrow_.Eip = (DWORD)ip;
    else
        wide_.Rip = ip;
}

void thread_context::set_sp(DWORD64 sp)
{
    if (is_32bit_)
        narrow_.Esp = (DWORD)sp;
    else
        wide_.Rsp = sp;
}

DWORD64 thread_context::result() const
{
    return is_32bit_ ? narrow_.Eax : wide_.Rax;
}

void thread_context::set_result(DWORD64 value)
{
    if (is_32bit_)
        narrow_.Eax = (DWORD)value;
    else
        wide_.Rax = value;
}

void thread_context::set_trap(bool on)
{
    const DWORD trap_flag = 0x100;
    DWORD &flags = is_32bit_ ? narrow_.EFlags : wide_.EFlags;
    flags = on ? (flags | trap_flag) : (flags & ~trap_flag);
}

DWORD64 *thread_context::argument_register(int n)
{
    if (is_32bit_)
        return NULL;
    switch (n) {
    case 0: return &wide_.Rcx;
    case 1: return &wide_.Rdx;
    case 2: return &wide_.R8;
    case 3: return &wide_.R9;
    }
    return NULL;
}

bool thread_context::read_stack(int i, DWORD64 &value) const
{
    value = 0; // the upper half stays 0 for a 32-bit slot
    return read_memory(process_, sp() + (DWORD64)word_size() * i, &value, word_size());
}

bool thread_context::write_stack(int i, DWORD64 value) const
{
    SIZE_T done = 0; // a 32-bit slot takes the lower half
    return WriteProcessMemory(process_, (void *)(sp() + (DWORD64)word_size() * i), &value, word_size(), &done)
           && done == word_size();
}

bool thread_context::write()
{
    if (!ok_)
        return false;
    return is_32bit_ ? Wow64SetThreadContext(thread_, &narrow_) : SetThreadContext(thread_, &wide_);
}

DWORD64 call_argument(HANDLE process, HANDLE thread, int n)
{
    thread_context context(process, thread);
    if (!context.ok())
        return 0;
    if (DWORD64 *in_register = context.argument_register(n))
        return *in_register;
    DWORD64 value = 0;
    context.read_stack(n + 1, value);
    return value;
}

bool set_call_argument(HANDLE process, HANDLE thread, int n, DWORD64 value)
{
    thread_context context(process, thread);
    if (!context.ok())
        return false;
    if (DWORD64 *in_register = context.argument_register(n)) {
        *in_register = value;
        return context.write();
    }
    return context.write_stack(n + 1, value);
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

namespace {

// Answers the debuggee's message boxes from a thread of its own while the
// debug loop runs, and keeps what each said (pid 0: those of every other
// process).
class box_watcher {
public:
    box_watcher(DWORD pid, const box_hook &on_box)
    {
        watch_.pid = pid;
        watch_.on_box = &on_box;
        thread_ = std::thread([this] {
            while (!stop_) {
                EnumWindows(answer_box, (LPARAM)&watch_);
                Sleep(5);
            }
        });
    }
    ~box_watcher() { finish(); }

    // Stops watching; the boxes answered, in order.
    std::vector<seen_box> finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return watch_.boxes;
    }

private:
    box_watch watch_;
    std::atomic<bool> stop_{ false };
    std::thread thread_;
};

// Starts the debuggee, and on failure tries again, twice, after a pause.
// Under Wine on a loaded machine a start now and then fails with
// ERROR_INTERNAL_ERROR (1359): Wine saw the new process end before its
// start-up was done, and the next start of the same image succeeds. Each
// failed attempt is written to stderr with its error, so a passing test
// still leaves it in its log, and a start that keeps failing fails the
// test with its error. What is left of a failed start stays attached to
// this thread's debug object; debug_session ends it.
bool start_debuggee(const std::string &application, const std::string &command_line,
                    const std::string &directory, PROCESS_INFORMATION &pi, DWORD &error)
{
    const int attempts = 3;
    std::wstring app = wide(application);
    std::wstring dir = wide(directory);
    for (int attempt = 1;; attempt++) {
        std::wstring cmd = wide(command_line); // CreateProcessW may change it
        cmd.push_back(L'\0');
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        if (CreateProcessW(app.c_str(), &cmd[0], NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL,
                           dir.empty() ? NULL : dir.c_str(), &si, &pi))
            return true;
        error = GetLastError();
        fprintf(stderr, "harness: starting %s failed with error %lu (attempt %d of %d)\n",
                application.c_str(), (unsigned long)error, attempt, attempts);
        if (attempt == attempts)
            return false;
        Sleep(500);
    }
}

// The debug loop of one debuggee, with a handler per debug event and what
// they share: the image's extent, the modules' exports, the threads, the
// breakpoints at the functions the options ask to stop at and the audit
// watches, and the audit itself.
class debug_session {
public:
    debug_session(const PROCESS_INFORMATION &pi, const run_options &options, run_result &result)
        : process_(pi.hProcess), process_id_(pi.dwProcessId), options_(options), result_(result),
          want_stop_(options.stop_module && options.stop_function && options.on_call),
          is_32bit_(result.image_is_32bit)
    {
        threads_[pi.dwThreadId] = pi.hThread;
        if (options.audit)
            auditor_.reset(new call_auditor(process_, is_32bit_, options.audit_heap, result.audit));
    }

    // Handles the debuggee's events until it has exited, ending it once it
    // outlives the options' timeout.
    void run()
    {
        const DWORD started_at = GetTickCount();
        for (;;) {
            DEBUG_EVENT ev;
            if (!WaitForDebugEvent(&ev, 100)) {
                if (GetTickCount() - started_at > options_.timeout_ms) {
                    result_.timed_out = true;
                    end_debuggee();
                }
                continue;
            }
            if (ev.dwProcessId != process_id_) {
                ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, stray(ev));
                continue;
            }
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, handle(ev));
            if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
                if (auditor_)
                    auditor_->on_exit(!ended_);
                return;
            }
        }
    }

private:
    // An event of another process on this thread's debug object: one whose
    // start failed (ERROR_INTERNAL_ERROR, 1359, seen under load) stays
    // attached, and its events come later, to the next debuggee's loop.
    // Its exit must not end this session (which left the debuggee frozen,
    // holding its image), and it is ended at once.
    DWORD stray(const DEBUG_EVENT &ev)
    {
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            TerminateProcess(ev.u.CreateProcessInfo.hProcess, 0xDEAD);
        } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile) {
            CloseHandle(ev.u.LoadDll.hFile);
        }
        return ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED : DBG_CONTINUE;
    }

    void end_debuggee()
    {
        ended_ = true;
        TerminateProcess(process_, 0xDEAD);
    }

    // Returns the status the event is continued with.
    DWORD handle(const DEBUG_EVENT &ev)
    {
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            on_create_process(ev.u.CreateProcessInfo);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            on_load_dll(ev.u.LoadDll);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            threads_[ev.dwThreadId] = ev.u.CreateThread.hThread;
            break;
        case EXIT_THREAD_DEBUG_EVENT:
            threads_.erase(ev.dwThreadId);
            stepping_.erase(ev.dwThreadId);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            on_debug_string(ev.u.DebugString);
            break;
        case EXCEPTION_DEBUG_EVENT:
            return on_exception(ev.dwThreadId, ev.u.Exception.ExceptionRecord);
        }
        return DBG_CONTINUE;
    }

    void on_create_process(const CREATE_PROCESS_DEBUG_INFO &info)
    {
        if (info.hFile)
            CloseHandle(info.hFile);
        image_base_ = (DWORD64)info.lpBaseOfImage;
        IMAGE_DOS_HEADER dos = {};
        // SizeOfImage lies at the same offset in both optional headers.
        IMAGE_NT_HEADERS32 nt = {};
        if (read_memory(process_, image_base_, &dos, sizeof dos)
            && read_memory(process_, image_base_ + dos.e_lfanew, &nt, sizeof nt))
            image_size_ = nt.OptionalHeader.SizeOfImage;
    }

    void on_load_dll(const LOAD_DLL_DEBUG_INFO &info)
    {
        if (info.hFile)
            CloseHandle(info.hFile);
        module_exports m;
        if ((want_stop_ || auditor_) && read_exports(process_, (DWORD64)info.lpBaseOfDll, m))
            modules_.push_back(m);
    }

    void on_debug_string(const OUTPUT_DEBUG_STRING_INFO &info)
    {
        std::string line(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        ReadProcessMemory(process_, info.lpDebugStringData, &line[0], line.size(), &got);
        line.resize(got);
        if (!line.empty() && line.back() == '\0')
            line.pop_back(); // the length counts the NUL
        result_.traces.push_back(line);
    }

    // An int3 is reported at its own address or, under the emulator, at the
    // byte after it.
    template <typename map>
    static typename map::iterator hit(map &stops, DWORD64 at)
    {
        auto found = stops.find(at);
        return found != stops.end() ? found : stops.find(at - 1);
    }

    DWORD on_exception(DWORD thread_id, const EXCEPTION_RECORD &record)
    {
        const DWORD code = record.ExceptionCode;
        const DWORD64 at = (DWORD64)record.ExceptionAddress;
        auto known = threads_.find(thread_id);
        HANDLE thread = known != threads_.end() ? known->second : NULL;
        const bool trap = code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP
                          || code == wx86_breakpoint;
        if (trap && first_breakpoint_) {
            first_breakpoint_ = false;
            on_loader_breakpoint();
            return DBG_CONTINUE;
        }
        if (trap && thread && stepping_.count(thread_id)) {
            on_stepped_over(thread, thread_id);
            return DBG_CONTINUE;
        }
        if (code == EXCEPTION_BREAKPOINT && thread) {
            auto entry = hit(breakpoints_, at);
            if (entry != breakpoints_.end()) {
                on_stop(thread, thread_id, entry->second);
                return DBG_CONTINUE;
            }
            auto back = hit(returns_, at);
            if (back != returns_.end()) {
                on_return(thread, back->first);
                return DBG_CONTINUE;
            }
        }
        return DBG_EXCEPTION_NOT_HANDLED;
    }

    // Every static import is mapped now: an int3 goes at each function to
    // stop at, the audit's first, so that its checks see each call as the
    // image made it, before a test's hook changes it.
    void on_loader_breakpoint()
    {
        if (auditor_) {
            const std::vector<audited_function> &functions = auditor_->functions();
            for (size_t i = 0; i < functions.size(); i++)
                if (!add_action(functions[i].module, functions[i].name, true,
                           [this, i](HANDLE thread, DWORD64 return_address) {
                               auditor_->on_call(i, thread, return_address,
                                                 [this](DWORD64 at, std::function<void(HANDLE)> check) {
                                                     stop_on_return(at, check);
                                                 });
                               return true;
                           }))
                    result_.audit.faults.push_back(std::string("the harness could not stop at ") + functions[i].name
                                                   + " of " + functions[i].module + ": the rules went unwatched");
        }
        if (want_stop_)
            add_action(options_.stop_module, options_.stop_function, options_.calls_from_image_only,
                       [this](HANDLE thread, DWORD64) { return options_.on_call(process_, thread); });
    }

    bool add_action(const char *module, const char *function, bool image_only, entry_hook hook)
    {
        DWORD64 address = find_export(process_, modules_, module, function);
        if (!address)
            return false;
        breakpoint &bp = breakpoints_[address];
        if (bp.actions.empty()) {
            bp.address = address;
            if (!read_memory(process_, address, &bp.original, 1) || !write_byte(process_, address, 0xCC)) {
                breakpoints_.erase(address);
                return false;
            }
        }
        bp.actions.push_back({ image_only, hook });
        return true;
    }

    void stop_on_return(DWORD64 address, std::function<void(HANDLE)> check)
    {
        if (returns_.count(address))
            return; // armed already by a call not yet returned
        return_stop stop;
        stop.check = check;
        if (read_memory(process_, address, &stop.original, 1) && write_byte(process_, address, 0xCC))
            returns_[address] = stop;
    }

    // At the function's first instruction: the actions run there, then the
    // thread steps over the real instruction and the int3 is armed again.
    void on_stop(HANDLE thread, DWORD thread_id, const breakpoint &bp)
    {
        DWORD64 caller = 0;
        {
            thread_context at_int3(process_, thread, is_32bit_);
            at_int3.set_ip(bp.address);
            at_int3.set_trap(false);
            at_int3.write();
            at_int3.read_stack(0, caller);
        }
        bool ours = caller >= image_base_ && caller < image_base_ + image_size_;
        for (const entry_action &action : bp.actions) {
            if ((ours || !action.image_only) && !action.hook(thread, caller)) {
                end_debuggee();
                return;
            }
        }
        // A hook that made the call return at once (a stand-in) moved the
        // thread away: the int3 stays armed for the next call.
        thread_context now(process_, thread, is_32bit_);
        if (now.ok() && now.ip() != bp.address)
            return;
        write_byte(process_, bp.address, bp.original);
        now.set_ip(bp.address);
        now.set_trap(true);
        now.write();
        stepping_[thread_id] = bp.address;
    }

    // Back in the image from an audited call: the original byte returns
    // for good, and the thread runs on from the return address.
    void on_return(HANDLE thread, DWORD64 address)
    {
        return_stop stop = returns_[address];
        returns_.erase(address);
        write_byte(process_, address, stop.original);
        thread_context context(process_, thread, is_32bit_);
        context.set_ip(address);
        context.write();
        stop.check(thread);
    }

    // Past the breakpoint's instruction: a 64-bit thread reports the step
    // as a single step, a 32-bit one under the emulator as a breakpoint, and
    // there the trap flag stays set.
    void on_stepped_over(HANDLE thread, DWORD thread_id)
    {
        const DWORD64 address = stepping_[thread_id];
        stepping_.erase(thread_id);
        if (is_32bit_) {
            thread_context context(process_, thread, true);
            context.set_trap(false);
            context.write();
        }
        write_byte(process_, address, 0xCC);
    }

    const HANDLE process_;
    const DWORD process_id_;
    const run_options &options_;
    run_result &result_;
    const bool want_stop_;
    const bool is_32bit_;
    std::unique_ptr<call_auditor> auditor_;
    bool ended_ = false; // the harness ended the debuggee
    DWORD64 image_base_ = 0;
    DWORD image_size_ = 0;
    std::vector<module_exports> modules_;
    std::map<DWORD, HANDLE> threads_;
    std::map<DWORD, DWORD64> stepping_; // threads stepping over a breakpoint's instruction, and its address
    std::map<DWORD64, breakpoint> breakpoints_;
    std::map<DWORD64, return_stop> returns_;
    bool first_breakpoint_ = true;
};

} // namespace

struct box_answerer::watch : box_watcher {
    using box_watcher::box_watcher;
};

box_answerer::box_answerer(box_hook on_box) : on_box_(std::move(on_box)), watch_(new watch(0, on_box_)) {}

box_answerer::~box_answerer() = default;

std::vector<seen_box> box_answerer::finish()
{
    return watch_->finish();
}

run_result run_debuggee(const std::string &application, const std::string &command_line,
                        const run_options &options)
{
    run_result result;
    PROCESS_INFORMATION pi = {};
    if (!start_debuggee(application, command_line, options.directory, pi, result.start_error))
        return result;
    result.started = true;
    result.image_is_32bit = debuggee_is_32bit(pi.hProcess);
    box_watcher watcher(pi.dwProcessId, options.on_box);
    debug_session(pi, options, result).run();
    result.boxes = watcher.finish();
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}
