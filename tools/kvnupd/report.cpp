// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#include <cstdio>

#include "codepage.h"
#include "console.h"
#include "exit_codes.h"
#include "report.h"

std::string count_of(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string message_text(const std::string &text)
{
    // A message names what the user gave (a path, a name, an argument), and
    // those may hold anything: a line feed would start a line that does not
    // begin with "kvnupd:", an escape sequence would drive the terminal.
    // Control bytes, DEL and the C1 controls (U+0080 to U+009F, two bytes
    // in UTF-8, which terminals may obey too) are shown as \xHH instead.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        bool c1 = c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80
                  && (unsigned char)text[i + 1] <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += (char)c;
            continue;
        }
        for (size_t n = c1 ? 2 : 1; n > 0; n--, i++) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)text[i]);
            out += hex;
        }
        i--;
    }
    return out;
}

int refuse(const std::string &what)
{
    write_message("kvnupd: " + message_text(what) + "\n");
    return KVNUPD_REFUSED;
}

void command_report::warn(const std::string &what)
{
    warnings++;
    write_message("kvnupd: warning: " + message_text(what) + "\n");
}

void note(const std::string &what)
{
    write_message("kvnupd: " + message_text(what) + "\n");
}

bool command_report::stopped_by_warnings(bool warnings_as_errors, std::string &error) const
{
    if (!warnings_as_errors || warnings == 0)
        return false;
    error = count_of(warnings, "warning", "warnings") + ", which --warnings-as-errors makes errors: nothing is written";
    return true;
}

void command_report::warn_if_codepage_assumed(bool codepage_given, int codepage, const std::string &where,
                                              std::string_view text)
{
    if (codepage_given || codepage_assumed_said)
        return;
    bool beyond_ascii = false;
    for (unsigned char c : text)
        beyond_ascii = beyond_ascii || c > 0x7F;
    if (!beyond_ascii)
        return;
    codepage_assumed_said = true;
    warn(where + ": text beyond ASCII is taken as code page " + codepage_named(codepage)
         + ", the default, since no --codepage was given; give --codepage with the code page of the Windows that"
           " runs the update (--codepage " + std::to_string(codepage) + " if it is that one)");
}
