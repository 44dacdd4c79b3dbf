#include "source_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codepage.h"
#include "escapes.h"
#include "format/stf.h"

namespace {

// A function, so that the comparison takes the size as 64 bits on every
// build.
bool past_stf_limit(uint64_t size)
{
    return size > STF_MAX_SIZE;
}

} // namespace

const char stf_size_fault[] = "the file would pass 4 GiB";

const char *source_file::name(size_t pair) const
{
    const char *at = body.c_str() + name_at[pair / NAME_AT_STEP];
    for (size_t i = 0; i < pair % NAME_AT_STEP; i++) {
        at += strlen(at) + 1; // the name
        at += strlen(at) + 1; // the value
    }
    return at;
}

const char *source_file::value(size_t pair) const
{
    const char *name_text = name(pair);
    return name_text + strlen(name_text) + 1;
}

int source_file::line(size_t pair) const
{
    auto step = std::upper_bound(line_steps.begin(), line_steps.end(), std::make_pair((uint32_t)pair, UINT32_MAX));
    if (step == line_steps.begin())
        return (int)pair + 1;
    --step;
    return (int)(step->second + (pair - step->first));
}

void add_source_lines(const std::string &text, codepage_advice &advice)
{
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (int line_no = 1; at < text.size(); line_no++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!(line.size() > 0 && line[0] == '#' && line.compare(0, 2, "#@") != 0))
            advice.add("line " + std::to_string(line_no), line);
        at = end + 1;
    }
}

bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error)
{
    std::function<void(const std::string &)> on_warning = std::move(out.on_warning);
    const bool in_project = out.codepage_in_project;
    const std::string file_name = out.file_name;
    out = source_file();
    out.on_warning = std::move(on_warning);
    out.codepage_in_project = in_project;
    out.file_name = file_name;
    if (!codepage_known(codepage)) {
        error = unknown_codepage(codepage);
        return false;
    }
    if (looks_like_utf16(text)) {
        error = "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); " + utf8_advice(text, 0, out.file_name);
        return false;
    }
    // A byte-order mark, as Notepad writes at the start of UTF-8.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t bad = utf8_check(text);
    if (bad != std::string::npos) {
        char buf[48];
        snprintf(buf, sizeof buf, ": byte 0x%02X is not UTF-8", (unsigned char)text[bad]);
        error = text_position(text, start, bad) + buf + "; the text must be UTF-8: "
                + utf8_advice(text, codepage, out.file_name);
        return false;
    }
    auto say = [&](const std::string &warning) {
        if (out.on_warning)
            out.on_warning(warning);
        else
            out.warnings.push_back(warning);
    };
    // The pairs are decoded straight into the body, which never holds more
    // than the text (a character takes no more bytes in a code page than in
    // UTF-8, an escape fewer, and "=" and the line's end become its NULs):
    // no line or field is copied on the way, and the body never moves.
    out.body.reserve(text.size() - start + 1);

    size_t at = start;
    bool byte15_given = false;
    std::string byte;
    for (int line_no = 1; at < text.size(); line_no++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r' && end < text.size())
            line.remove_suffix(1);
        const std::string where = "line " + std::to_string(line_no);
        field_error e;
        auto fail = [&](const std::string &why) {
            error = where + ": " + why;
            return false;
        };
        // Old Mac text ends its lines with CR alone: taken as one line, its
        // lines would silently run into one value.
        size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            error = where + ", column " + std::to_string(character_column(line, cr))
                    + ": a carriage return that no line feed follows; end lines with LF or CRLF, and write \\r for a "
                      "carriage return in a text";
            return false;
        }
        // A field's fault says where in the line it lies.
        auto fail_at = [&](size_t field_start, const std::string &label) {
            error = where + ", " + field_fault(line, field_start, label, e, codepage);
            if (e.unheld) {
                // Said only on such a fault: a pass of its own.
                codepage_advice advice;
                advice.in_project = out.codepage_in_project;
                add_source_lines(text, advice);
                error += "; " + advice.text("the whole file");
            }
            return false;
        };
        auto decode = [&](size_t from, size_t to, const std::string &label, std::string &decoded, bool nul_allowed) {
            std::vector<std::string> warnings;
            field_warnings(line, from, to, label, warnings);
            for (const std::string &w : warnings)
                say(where + ", " + w);
            if (!decode_field(line.substr(from, to - from), codepage, decoded, e, nul_allowed))
                return fail_at(from, label);
            return true;
        };
        if (line.compare(0, 5, "#@id=") == 0) {
            out.id.clear();
            if (!decode(5, line.size(), "identifier", out.id, false))
                return false;
            if (out.id.size() > 2)
                return fail("the identifier has more than two bytes");
            out.has_id = true;
            continue;
        }
        if (line.compare(0, 9, "#@byte15=") == 0) {
            byte.clear();
            if (!decode(9, line.size(), "#@byte15", byte, false))
                return false;
            if (byte.size() != 1)
                return fail("#@byte15 is one byte, such as \\x41");
            out.byte15 = (unsigned char)byte[0];
            byte15_given = true;
            continue;
        }
        if (line.compare(0, 7, "#@tail=") == 0) {
            if (!decode(7, line.size(), "#@tail", out.tail, true))
                return false;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = find_separator(line);
        if (eq == std::string::npos)
            return fail("no '=' between name and value");
        const size_t name_at = out.body.size();
        if (!decode(0, eq, "name", out.body, false))
            return false;
        if (out.body.size() == name_at)
            return fail("an empty name");
        out.body += '\0';
        if (!decode(eq + 1, line.size(), "value", out.body, false))
            return false;
        out.body += '\0';
        std::string spaces = name_space_warning(line.substr(0, eq), line.substr(eq + 1));
        if (!spaces.empty())
            say(where + ": " + spaces);
        // Past 4 GiB the file could not be built (a size that a 32-bit
        // build's size_t cannot reach, checked all the same).
        if (past_stf_limit(out.body.size()))
            return fail(stf_size_fault);
        size_t index = out.pairs++;
        if (index == 0 ? line_no != 1 : (int)(out.line(index - 1) + 1) != line_no)
            out.line_steps.push_back({ (uint32_t)index, (uint32_t)line_no });
        if (index % source_file::NAME_AT_STEP == 0)
            out.name_at.push_back((uint32_t)name_at);
    }
    if (byte15_given && !out.id.empty()) {
        error = "#@byte15 is for a file whose identifier is empty; byte 15 is part of this one's identifier";
        return false;
    }
    return true;
}
