// The process start-up: no C runtime start-up code, only msvcrt (which
// initialises itself when it loads) and the entry below.
#include "update.h"

#include <stdlib.h>

extern "C" void __cdecl update_start(void)
{
    const char *tail = command_line_tail(GetCommandLineA());
    exit(update_entry(GetModuleHandleA(NULL), NULL, tail, SW_SHOWNORMAL));
}
