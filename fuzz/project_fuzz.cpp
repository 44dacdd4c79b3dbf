// libFuzzer target: kvnupd's project reader (update.toml, make's input).
// Input: the text of a project file. A refusal names the file, a line and
// a column; what is accepted is a project make can build from: a known
// code page, entries a trailer can hold in the order they stand, an
// install folder as Windows names it, and warnings that name their place.
#include <stddef.h>
#include <stdint.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "codepage.h"
#include "project.h"

namespace {

// "update.toml:LINE:COLUMN: ", with numbers of at least one digit.
bool names_a_place(const std::string &message)
{
    const std::string file = "update.toml:";
    if (message.compare(0, file.size(), file) != 0)
        return false;
    size_t at = file.size();
    for (int number = 0; number < 2; number++) {
        size_t digits = at;
        while (at < message.size() && isdigit((unsigned char)message[at]))
            at++;
        if (at == digits || at >= message.size() || message[at] != ':')
            return false;
        at++;
    }
    return message.compare(at, 1, " ") == 0 && message.size() > at + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > PROJECT_MAX_SIZE)
        return 0;
    const std::string text((const char *)data, size);
    project p;
    std::string error;
    if (!parse_project(text, "update.toml", p, error)) {
        if (!names_a_place(error))
            __builtin_trap();
        return 0;
    }
    if (!codepage_known(p.codepage) || p.install_dir.empty() || p.file != "update.toml")
        __builtin_trap();
    unsigned last_line = 0;
    for (const pack_entry &e : p.entries) {
        if ((e.kind != 0 && e.kind != 1) || !trailer_text_fault(e.name, "name").empty()
            || !trailer_text_fault(e.value, "value").empty() || !names_a_place(e.where))
            __builtin_trap();
        unsigned line = (unsigned)atoi(e.where.c_str() + 12);
        if (line < last_line)
            __builtin_trap();
        last_line = line;
    }
    for (const std::string &w : p.warnings)
        if (!names_a_place(w))
            __builtin_trap();
    for (const std::string &n : p.notes)
        if (!names_a_place(n))
            __builtin_trap();
    return 0;
}
