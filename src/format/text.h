// Bounded text formatting that reports truncation instead of hiding it.
#pragma once
#include <stdarg.h>
#include <stddef.h>

// Formats into buf (size characters, NUL included) and always terminates it.
// Returns 1 when the whole text fitted, 0 when it was cut.
int format_text(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int format_text_v(char *buf, size_t size, const char *format, va_list ap);
