// Helpers shared by the updater's stages.
#pragma once
#include "win.h"

#include <stdio.h>

int file_exists(const char *path);

// One line to the debugger output, formatted into TRACE_LINE_CHARS
// characters; a longer line is cut there.
void trace_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

void centre_on_desktop(HWND window);

char *prepend_string(char *destination, const char *text);

// The length of an open file in bytes, or -1 when it cannot be told.
long long file_size(FILE *stream);
