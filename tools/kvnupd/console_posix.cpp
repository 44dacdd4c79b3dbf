// A terminal on POSIX takes UTF-8 (kvnupd speaks it, and a terminal's
// locale says UTF-8 or it does not). Text in an ANSI code page (a preview)
// is shown to a terminal as characters, in UTF-8, as a Windows console
// shows it; a file or a pipe gets the bytes as they are.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "codepage.h"
#include "console.h"

void write_message(const std::string &utf8)
{
    fwrite(utf8.data(), 1, utf8.size(), stderr);
}

bool standard_output_is_console()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool write_console_output(const std::string &text, int codepage, std::string &error)
{
    std::string shown;
    if (codepage != UTF8_TEXT) {
        // As Windows reads the bytes: a byte without a character shows as
        // the code page's default one, never as a byte the terminal obeys.
        shown.reserve(text.size() * 3 / 2);
        for (size_t at = 0; at < text.size();) {
            windows_unit u = codepage_windows_read(codepage, text.data() + at, text.size() - at);
            utf8_append(u.unit, shown);
            at += u.length;
        }
    }
    const std::string &out = codepage == UTF8_TEXT ? text : shown;
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        error = std::string("standard output: ") + strerror(errno);
        return false;
    }
    return true;
}
