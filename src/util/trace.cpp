#include "util.h"

#include "../format/messages.h"
#include "../format/text.h"

void trace_printf(const char *format, ...)
{
    // Function-local, but not on the stack: the updater has one thread, and
    // a frame of a page would need a stack probe.
    static char line[TRACE_LINE_CHARS];
    va_list ap;
    va_start(ap, format);
    format_text_v(line, sizeof line, format, ap); // a longer line is cut, and still terminated
    va_end(ap);
    OutputDebugStringA(line);
}
