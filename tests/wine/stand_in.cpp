#include "stand_in.h"

#include "harness.h"
#include "harness/debuggee.h"

bool return_at_once(HANDLE process, HANDLE thread, DWORD value, int stdcall_argument_bytes)
{
    thread_context context(process, thread);
    DWORD64 return_address = 0;
    if (!context.ok() || !context.read_stack(0, return_address))
        return false;
    context.set_ip(return_address);
    // A 64-bit caller removes the arguments itself.
    context.set_sp(context.sp() + context.word_size() + (context.is_32bit() ? stdcall_argument_bytes : 0));
    context.set_result(value);
    return context.write();
}
