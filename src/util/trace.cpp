#include "util.h"

#include "../format/text.h"

void trace_printf(const char *format, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, format);
    format_text_v(line, sizeof line, format, ap); // a longer line is cut, and still terminated
    va_end(ap);
    OutputDebugStringA(line);
}
