// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#include "codepage.h"
#include "console.h"
#include "kvnupd.h"

int refuse(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
    return 1;
}

namespace {
int warnings_given = 0;
bool codepage_assumed_said = false;
}

void warn(const std::string &what)
{
    warnings_given++;
    write_message("kvnupd: warning: " + what + "\n");
}

void note(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
}

bool stopped_by_warnings(bool warnings_as_errors, std::string &error)
{
    if (!warnings_as_errors || warnings_given == 0)
        return false;
    error = std::to_string(warnings_given) + (warnings_given == 1 ? " warning" : " warnings")
            + ", which --warnings-as-errors makes errors: nothing is written";
    return true;
}

void warn_if_codepage_assumed(bool codepage_given, int codepage, const std::string &where, std::string_view text)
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
