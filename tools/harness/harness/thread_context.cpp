// The registers of a stopped thread of the debuggee, and a call's
// arguments read and changed through them.
#include "harness.h"
#include "harness/debuggee.h"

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
