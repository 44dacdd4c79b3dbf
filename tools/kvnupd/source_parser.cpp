#include "source_parser.h"

#include <cstdio>

#include "codepage.h"
#include "escapes.h"

namespace {

// Where the first byte of the text that is not UTF-8 lies, as "line L, byte B".
std::string position(const std::string &text, size_t offset)
{
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; i++)
        if (text[i] == '\n')
            line++, line_start = i + 1;
    return "line " + std::to_string(line) + ", byte " + std::to_string(offset - line_start + 1);
}

// Text saved as UTF-16 (as Notepad's "Unicode") holds a NUL in every
// other byte of its ASCII characters.
bool looks_like_utf16(const std::string &text)
{
    if (text.size() >= 2 && (((unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE)
                             || ((unsigned char)text[0] == 0xFE && (unsigned char)text[1] == 0xFF)))
        return true;
    return text.size() >= 2 && (text[0] == '\0' || text[1] == '\0');
}

} // namespace

bool parse_source(const std::string &input, int codepage, source_file &out, std::string &error)
{
    out = source_file();
    if (!codepage_known(codepage)) {
        error = unknown_codepage(codepage);
        return false;
    }
    if (looks_like_utf16(input)) {
        error = "line 1, byte 1: the text is UTF-16; save it as UTF-8";
        return false;
    }
    // A byte-order mark, as Notepad writes at the start of UTF-8.
    const std::string text = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? input.substr(3) : input;
    size_t bad = utf8_check(text);
    if (bad != std::string::npos) {
        char buf[48];
        snprintf(buf, sizeof buf, ": byte 0x%02X is not UTF-8", (unsigned char)text[bad]);
        error = position(text, bad) + buf + "; the text must be UTF-8";
        return false;
    }

    size_t at = 0;
    bool byte15_given = false;
    for (int line_no = 1; at < text.size(); line_no++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = "line " + std::to_string(line_no);
        field_error e;
        auto fail = [&](const std::string &why) {
            error = where + ": " + why;
            return false;
        };
        // A field's fault says where in the line it lies.
        auto fail_at = [&](size_t field_start, const std::string &label) {
            error = where + ", " + field_fault(line, field_start, label, e, codepage);
            return false;
        };
        auto decode = [&](size_t from, size_t to, const std::string &label, std::string &decoded, bool nul_allowed) {
            std::vector<std::string> warnings;
            field_warnings(line, from, to, label, warnings);
            for (const std::string &w : warnings)
                out.warnings.push_back(where + ", " + w);
            if (!decode_field(line.substr(from, to - from), codepage, decoded, e, nul_allowed))
                return fail_at(from, label);
            return true;
        };
        if (line.compare(0, 5, "#@id=") == 0) {
            if (!decode(5, line.size(), "identifier", out.id, false))
                return false;
            if (out.id.size() > 2)
                return fail("the identifier has more than two bytes");
            out.has_id = true;
            continue;
        }
        if (line.compare(0, 9, "#@byte15=") == 0) {
            std::string byte;
            if (!decode(9, line.size(), "#@byte15", byte, false))
                return false;
            if (byte.size() != 1)
                return fail("#@byte15 is one byte, such as \\x41");
            out.byte15 = (unsigned char)byte[0];
            byte15_given = true;
            continue;
        }
        if (line.compare(0, 7, "#@tail=") == 0) {
            std::string tail;
            if (!decode(7, line.size(), "#@tail", tail, true))
                return false;
            out.tail += tail;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = find_separator(line);
        if (eq == std::string::npos)
            return fail("no '=' between name and value");
        source_pair pair;
        pair.line = line_no;
        if (!decode(0, eq, "name", pair.name, false))
            return false;
        if (pair.name.empty())
            return fail("an empty name");
        if (!decode(eq + 1, line.size(), "value", pair.value, false))
            return false;
        std::string spaces = name_space_warning(line.substr(0, eq), line.substr(eq + 1));
        if (!spaces.empty())
            out.warnings.push_back(where + ": " + spaces);
        out.pairs.push_back(pair);
    }
    if (byte15_given && !out.id.empty()) {
        error = "#@byte15 is for a file whose identifier is empty; byte 15 is part of this one's identifier";
        return false;
    }
    return true;
}
