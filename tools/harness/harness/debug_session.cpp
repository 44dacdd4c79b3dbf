#include "harness/debug_session.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/debuggee.h"

namespace {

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

    bool reached_loader_breakpoint() const { return !first_breakpoint_; }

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

bool run_debug_session(const PROCESS_INFORMATION &pi, const run_options &options, run_result &result)
{
    debug_session session(pi, options, result);
    session.run();
    return session.reached_loader_breakpoint();
}
