// The SOURCE syntax of translation texts: UTF-8 lines of NAME=VALUE.
//   - empty lines and lines starting with # are skipped, except these
//     directives:
//       "#@id=XX"       the translation identifier (at most two bytes);
//       "#@byte15=\xHH" header byte 15 when the identifier is empty (the
//                       updater never reads it; a dump keeps it);
//       "#@tail=..."    bytes behind the terminator (the updater never reads
//                       them); \x00 is allowed here, and lines add up;
//   - the first = that is not escaped separates name and value;
//   - names and values take the escapes of escapes.h;
//   - a CR at the end of a line (a CRLF file) is not part of the value; a
//     CR that no LF follows is refused (it ends no line on Windows either);
//   - a UTF-8 byte-order mark at the start is skipped.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codepage.h"

// The pairs are kept as the file they build holds them, not as a string
// each: a file of short lines takes a few bytes a pair, not a hundred.
struct source_file {
    bool has_id = false;
    std::string id;    // in the target code page
    int byte15 = 0;    // 0: none
    std::string tail;
    std::string body;              // name NUL value NUL, for each pair in order
    size_t pairs = 0;
    // Where every 16th pair begins in body: a pair is found from the one
    // before it, in a few bytes a pair rather than 4.
    std::vector<uint32_t> name_at;
    enum { NAME_AT_STEP = 16 };
    // (pair, line) for each pair whose line is not the one after the line
    // of the pair before it: the lines of all pairs, in a few entries.
    std::vector<std::pair<uint32_t, uint32_t>> line_steps;
    // "line N, column C: what" for text that is valid but likely not what
    // was meant: a Windows path whose backslashes became escapes, spaces
    // around the "=" that end up in the name or the value. Given to
    // on_warning as they are found when it is set, else kept here.
    std::vector<std::string> warnings;
    std::function<void(const std::string &)> on_warning;
    // The code page was given by a project file (codepage =), not by
    // --codepage: what a fault advises names it so.
    bool codepage_in_project = false;
    // The file as messages name it, for the command that converts it.
    std::string file_name = "FILE";

    size_t pair_count() const { return pairs; }
    const char *name(size_t pair) const;
    const char *value(size_t pair) const;
    int line(size_t pair) const;
};

// The lines of a SOURCE whose text is converted (all but comments), for
// the advice on a character a code page cannot hold.
void add_source_lines(const std::string &text, codepage_advice &advice);

// Why a SOURCE makes no {STF2} file: it would pass what a total length
// counts.
extern const char stf_size_fault[];

// Parses UTF-8 SOURCE text into code-page texts. On a fault returns false
// and sets error to "line N: what" (or what alone for the code page).
bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error);
