// Text to a Windows console as characters; to a file or a pipe as bytes.
// Whether a handle is a console is told by GetConsoleMode, as the console
// documentation advises for output that may be redirected.
#include <stdio.h>
#include <windows.h>

#include <algorithm>

#include "console.h"

namespace {

bool is_console(HANDLE h)
{
    DWORD mode;
    return h != NULL && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool to_characters(const std::string &text, int codepage, std::wstring &out)
{
    out.clear();
    if (text.empty())
        return true;
    // Longer texts go in parts: MultiByteToWideChar counts in int.
    const size_t part = 1u << 30;
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(part, text.size() - at);
        // Never split a UTF-8 character between two parts.
        size_t whole = n;
        if (codepage == UTF8_TEXT)
            while (whole < text.size() - at && whole > 0 && ((unsigned char)text[at + whole] & 0xC0) == 0x80)
                whole--;
        if (whole > 0)
            n = whole;
        int chars = MultiByteToWideChar((UINT)codepage, 0, text.data() + at, (int)n, NULL, 0);
        if (chars <= 0)
            return false;
        size_t old = out.size();
        out.resize(old + (size_t)chars);
        MultiByteToWideChar((UINT)codepage, 0, text.data() + at, (int)n, &out[old], chars);
        at += n;
    }
    return true;
}

// A console takes a limited amount per call (its buffer is shared), so
// the text goes in pieces that keep surrogate pairs whole.
bool write_console(HANDLE h, const std::wstring &text)
{
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min<size_t>(text.size() - at, 8192);
        if (n > 1 && n < text.size() - at && IS_HIGH_SURROGATE(text[at + n - 1]))
            n--;
        DWORD done = 0;
        if (!WriteConsoleW(h, text.data() + at, (DWORD)n, &done, NULL) || done == 0)
            return false;
        at += done;
    }
    return true;
}

} // namespace

void write_message(const std::string &utf8)
{
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring text;
    if (is_console(h) && to_characters(utf8, UTF8_TEXT, text)) {
        fflush(stderr);
        if (write_console(h, text))
            return;
    }
    fwrite(utf8.data(), 1, utf8.size(), stderr);
}

bool standard_output_is_console()
{
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool write_console_output(const std::string &text, int codepage, std::string &error)
{
    std::wstring characters;
    if (!to_characters(text, codepage, characters)) {
        error = "standard output: code page " + std::to_string(codepage) + " is not installed";
        return false;
    }
    fflush(stdout);
    if (!write_console(GetStdHandle(STD_OUTPUT_HANDLE), characters)) {
        error = "standard output: the console refused the text (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}
