#include "stand_in.h"

bool return_at_once(HANDLE process, HANDLE thread, DWORD value, int stdcall_argument_bytes)
{
    BOOL wow64 = FALSE;
    IsWow64Process(process, &wow64);
    SIZE_T got = 0;
    if (wow64) {
        WOW64_CONTEXT ctx = {};
        ctx.ContextFlags = WOW64_CONTEXT_FULL;
        DWORD return_address = 0;
        if (!Wow64GetThreadContext(thread, &ctx)
            || !ReadProcessMemory(process, (const void *)(DWORD_PTR)ctx.Esp, &return_address,
                                  sizeof return_address, &got))
            return false;
        ctx.Eip = return_address;
        ctx.Esp += 4 + stdcall_argument_bytes;
        ctx.Eax = value;
        return Wow64SetThreadContext(thread, &ctx);
    }
    CONTEXT ctx = {};
    ctx.ContextFlags = CONTEXT_FULL;
    DWORD64 return_address = 0;
    if (!GetThreadContext(thread, &ctx)
        || !ReadProcessMemory(process, (const void *)ctx.Rsp, &return_address, sizeof return_address, &got))
        return false;
    ctx.Rip = return_address;
    ctx.Rsp += 8;
    ctx.Rax = value;
    return SetThreadContext(thread, &ctx);
}
