#include "text.h"

#include <stdio.h>

int format_text_v(char *buf, size_t size, const char *format, va_list ap)
{
    if (size == 0)
        return 0;
#if defined(_WIN32)
    // msvcrt's own formatter, so that the updater links no printf of its own.
    // On overflow it neither terminates nor counts: it returns -1, or size
    // when the text fills the buffer exactly. Both count as cut below.
    int n = _vsnprintf(buf, size, format, ap);
#else
    int n = vsnprintf(buf, size, format, ap);
#endif
    buf[size - 1] = 0;
    return n >= 0 && (size_t)n < size;
}

int format_text(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int fitted = format_text_v(buf, size, format, ap);
    va_end(ap);
    return fitted;
}
