#include "source_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codepage.h"
#include "format/bytes.h"
#include "format/stf.h"

static const char backslash_hint[] = "; write \\\\ for a backslash";

bool decode_field(const std::string &field, int codepage, std::string &out, field_error &error, bool nul_allowed)
{
    out.clear();
    std::string run; // UTF-8 text since the last escape
    size_t run_start = 0;
    auto fail = [&](size_t where, const std::string &why, uint32_t unheld = 0) {
        error.at = where;
        error.what = why;
        error.unheld = unheld;
        return false;
    };
    auto flush = [&]() {
        std::string converted;
        conversion_error e;
        if (!utf8_to_codepage(run, codepage, converted, &e))
            return fail(run_start + e.at, e.what, e.unheld);
        out += converted;
        run.clear();
        return true;
    };
    for (size_t i = 0; i < field.size(); i++) {
        char c = field[i];
        if (c == '\0')
            return fail(i, "a NUL byte");
        if (c != '\\') {
            if (run.empty())
                run_start = i;
            run += c;
            continue;
        }
        if (!flush())
            return false;
        if (++i >= field.size())
            return fail(i - 1, std::string("a lone backslash at the end") + backslash_hint);
        switch (field[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '=': out += '='; break;
        case 'x': {
            if (i + 2 >= field.size() || !isxdigit((unsigned char)field[i + 1])
                || !isxdigit((unsigned char)field[i + 2]))
                return fail(i - 1, std::string("\\x needs two hexadecimal digits") + backslash_hint);
            unsigned long byte = strtoul(field.substr(i + 1, 2).c_str(), nullptr, 16);
            if (byte == 0 && !nul_allowed)
                return fail(i - 1, "a NUL byte (\\x00)");
            out += (char)byte;
            i += 2;
            break;
        }
        default: {
            // The whole character, should it be one of several bytes.
            size_t next = i;
            uint32_t code;
            if (!utf8_next(field, next, code))
                next = i + 1;
            return fail(i - 1, "unknown escape \\" + field.substr(i, next - i) + backslash_hint);
        }
        }
    }
    return flush();
}

size_t find_separator(const std::string &line)
{
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\\')
            i++;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

size_t character_column(const std::string &text, size_t at)
{
    size_t column = 1;
    for (size_t i = 0; i < at && i < text.size(); i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80)
            column++;
    return column;
}

static std::string codepage_list(const std::vector<int> &codepages, const char *last_joint)
{
    std::string out;
    for (size_t i = 0; i < codepages.size(); i++) {
        if (i > 0)
            out += i + 1 == codepages.size() ? last_joint : ", ";
        out += std::to_string(codepages[i]);
    }
    return out;
}

std::string field_fault(const std::string &line, size_t field_start, const std::string &label,
                        const field_error &error, int codepage, const char *line_word)
{
    size_t at = field_start + error.at;
    std::string where = "column " + std::to_string(character_column(line, at)) + ": " + label + ": ";
    if (error.unheld == 0)
        return where + error.what;
    // Which character, and which code page would take the line as it is.
    size_t end = at;
    uint32_t code;
    if (!utf8_next(line, end, code))
        end = at + 1;
    char unit[16];
    snprintf(unit, sizeof unit, "U+%04X", (unsigned)error.unheld);
    std::string text = where + "\"" + line.substr(at, end - at) + "\" (" + unit
                       + ") is a character that code page " + std::to_string(codepage) + " cannot hold; ";
    std::vector<int> holding = codepages_holding(line);
    // The double-byte code pages hold Greek and Cyrillic besides their own
    // scripts; where a single-byte one holds the line, it is the one meant.
    std::vector<int> single;
    for (int cp : holding)
        if (cp != 932 && cp != 936 && cp != 949 && cp != 950)
            single.push_back(cp);
    if (!single.empty())
        holding = single;
    if (holding.empty())
        return text + "no code page kvnupd knows (" + known_codepages_text + ") holds the whole " + line_word;
    if (holding.size() == 1)
        return text + "code page " + std::to_string(holding[0]) + " holds the whole " + line_word + ": use --codepage "
               + std::to_string(holding[0]);
    return text + "code pages " + codepage_list(holding, " and ")
           + " hold the whole " + line_word + ": use --codepage with the one of the Windows that runs the update ("
           + codepage_list(holding, " or ") + ")";
}

namespace {

bool word_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80;
}

// "C:" at the offset: a drive letter that is not the end of a word.
bool drive_before(const std::string &field, size_t at)
{
    return at >= 2 && field[at - 1] == ':' && isalpha((unsigned char)field[at - 2])
           && (at == 2 || !word_char(field[at - 3]));
}

// "%NAME%" just before the offset.
bool variable_before(const std::string &field, size_t at)
{
    if (at < 3 || field[at - 1] != '%')
        return false;
    size_t open = field.rfind('%', at - 2);
    if (open == std::string::npos || open + 2 > at - 1)
        return false;
    for (size_t i = open + 1; i < at - 1; i++)
        if (!word_char(field[i]) && field[i] != '(' && field[i] != ')')
            return false;
    return true;
}

} // namespace

std::vector<size_t> path_like_escapes(const std::string &field)
{
    std::vector<size_t> found;
    bool path_begun = false;      // a drive with a backslash, an escaped backslash
    bool after_backslash = false; // the escape before this one was \\ (a separator)
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] != '\\') {
            after_backslash = false;
            continue;
        }
        if (i + 1 >= field.size())
            break;
        char e = field[i + 1];
        bool separator_here = drive_before(field, i) || variable_before(field, i) || after_backslash;
        if (e == 'n' || e == 'r' || e == 't') {
            bool path_goes_on = i + 2 < field.size() && word_char(field[i + 2]);
            if (separator_here || (path_begun && path_goes_on))
                found.push_back(i);
        }
        if (separator_here)
            path_begun = true;
        after_backslash = e == '\\';
        if (after_backslash)
            path_begun = true;
        i += e == 'x' ? 3 : 1;
    }
    return found;
}

static const char *escape_meaning(char e)
{
    return e == 'n' ? "a line feed" : e == 'r' ? "a carriage return" : "a tab";
}

void field_warnings(const std::string &line, size_t field_start, size_t field_end, const std::string &label,
                    std::vector<std::string> &warnings)
{
    std::vector<size_t> escapes = path_like_escapes(line.substr(field_start, field_end - field_start));
    if (escapes.empty())
        return;
    size_t at = field_start + escapes[0];
    char e = line[at + 1];
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", e == 'n' ? 0x0A : e == 'r' ? 0x0D : 0x09);
    std::string more;
    if (escapes.size() > 1)
        more = " (and " + std::to_string(escapes.size() - 1) + " more such escape" + (escapes.size() > 2 ? "s" : "")
               + " in it)";
    warnings.push_back("column " + std::to_string(character_column(line, at)) + ": " + label + ": \\" + e
                       + " makes " + escape_meaning(e) + ", though it reads like part of a Windows path" + more
                       + backslash_hint + ", or " + hex + " if " + escape_meaning(e) + " is meant");
}

static bool space(char c)
{
    return c == ' ' || c == '\t';
}

std::string name_space_warning(const std::string &name_field, const std::string &value_field)
{
    if (name_field.empty() || (!space(name_field.back()) && !space(name_field[0])))
        return "";
    std::string text = "the name \"" + name_field + "\" " + (space(name_field.back()) ? "ends" : "begins")
                       + " with a space, which stays part of the name";
    if (space(name_field.back()) && !value_field.empty() && space(value_field[0]))
        text += " (the value, too, begins with one)";
    return text + ": write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant";
}

std::u16string registry_name_key(const std::string &name, int codepage)
{
    std::u16string key = codepage_to_utf16(codepage, name);
    for (char16_t &unit : key)
        unit = registry_upcase(unit);
    return key;
}

std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage)
{
    // Sorted by a hash of the key, the index breaking ties: a repeat lies
    // after its first in a run of equal hashes. A file of a million names
    // takes 16 bytes a name, not a copy of each.
    std::vector<std::pair<uint64_t, size_t>> order;
    order.reserve(names.size());
    for (size_t i = 0; i < names.size(); i++)
        order.push_back({ std::hash<std::u16string>()(registry_name_key(names[i], codepage)), i });
    std::sort(order.begin(), order.end());
    std::vector<std::pair<size_t, size_t>> repeats;
    for (size_t run = 0; run < order.size();) {
        size_t end = run;
        while (end < order.size() && order[end].first == order[run].first)
            end++;
        // Within a run, equal keys (not just equal hashes) go to their first.
        std::vector<std::pair<std::u16string, size_t>> firsts;
        for (size_t k = run; k < end && end - run > 1; k++) {
            std::u16string key = registry_name_key(names[order[k].second], codepage);
            auto found = std::find_if(firsts.begin(), firsts.end(),
                                      [&](const std::pair<std::u16string, size_t> &f) { return f.first == key; });
            if (found == firsts.end())
                firsts.push_back({ key, order[k].second });
            else
                repeats.push_back({ order[k].second, found->second });
        }
        run = end;
    }
    std::sort(repeats.begin(), repeats.end());
    return repeats;
}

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

static bool needs_escape(unsigned char c, bool is_name, bool first)
{
    return c < 0x20 || c == 0x7F || c == '\\' || (is_name && (c == '=' || (first && c == '#')));
}

static void escape_byte(unsigned char c, std::string &out)
{
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

static void escape_ascii(char c, bool is_name, bool first, bool last, std::string &out)
{
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    case '=':
        out += is_name ? "\\=" : "=";
        return;
    }
    // A space at either end of a name, written as it is, would read as
    // one put around the "=" by mistake.
    if (needs_escape((unsigned char)c, is_name, first) || (is_name && c == ' ' && (first || last))) {
        escape_byte((unsigned char)c, out);
        return;
    }
    out += c;
}

// A line feed, carriage return or tab that would read as part of a Windows
// path ("C:\new") is written as \xHH instead. Replacing one never makes
// another read as a path, but the loop does not depend on that.
static void unmistakable(std::string &text)
{
    for (int pass = 0; pass < 4; pass++) {
        std::vector<size_t> escapes = path_like_escapes(text);
        if (escapes.empty())
            return;
        for (size_t i = escapes.size(); i-- > 0;) {
            char e = text[escapes[i] + 1];
            text.replace(escapes[i], 2, e == 'n' ? "\\x0A" : e == 'r' ? "\\x0D" : "\\x09");
        }
    }
}

std::string encode_field(const std::string &text, int codepage, bool is_name)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        // ASCII is itself in every one of these code pages.
        if (c < 0x80) {
            escape_ascii((char)c, is_name, at == 0, at + 1 == text.size(), out);
            at++;
            continue;
        }
        codepage_char ch = codepage_read(codepage, text, at);
        // C1 controls would be invisible in the text.
        bool readable = ch.code >= 0x00A0 && codepage_round_trips(codepage, text, at, ch);
        if (readable)
            utf8_append((uint32_t)ch.code, out);
        else
            for (size_t i = 0; i < ch.length; i++)
                escape_byte((unsigned char)text[at + i], out);
        at += ch.length;
    }
    unmistakable(out);
    return out;
}

// The tail may hold NULs; everything else as in a value.
static std::string encode_tail(const std::string &bytes, int codepage)
{
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos)
            nul = bytes.size();
        out += encode_field(bytes.substr(at, nul - at), codepage, false);
        if (nul < bytes.size())
            out += "\\x00";
        at = nul + 1;
    }
    unmistakable(out);
    return out;
}

bool build_stf(const source_file &source, std::string &out, std::string &error)
{
    std::vector<stf_pair> pairs;
    for (const source_pair &p : source.pairs)
        pairs.push_back({ p.name.c_str(), p.value.c_str() });
    size_t size = stf_write(source.id.c_str(), pairs.data(), pairs.size(), nullptr, 0);
    if (size == 0 || (unsigned long long)size + source.tail.size() > 0xFFFFFFFFull) {
        error = "the file would pass 4 GiB";
        return false;
    }
    out.assign(size, '\0');
    stf_write(source.id.c_str(), pairs.data(), pairs.size(), (unsigned char *)&out[0], out.size());
    if (source.byte15 == 0 && source.tail.empty())
        return true;
    // The unread bytes: set after the writer, then the header made whole again.
    unsigned char *image = (unsigned char *)&out[0];
    if (source.id.empty())
        image[STF_ID_OFFSET + 1] = (unsigned char)source.byte15;
    out += source.tail;
    image = (unsigned char *)&out[0];
    write_le32(image + STF_LENGTH_OFFSET, (uint32_t)out.size());
    write_le32(image + STF_CHECKSUM_OFFSET,
               (uint32_t)stf_checksum(image + STF_HEADER_SIZE, (long)(out.size() - STF_HEADER_SIZE)));
    return true;
}

namespace {

struct dump_context {
    int codepage;
    std::string text;
    const std::function<bool(const std::string &)> *write;
    bool ok;
    long end; // the offset after the last pair
    const unsigned char *image;
};

bool flush_dump(dump_context *d, size_t at_least)
{
    if (d->ok && d->text.size() >= at_least) {
        d->ok = (*d->write)(d->text);
        d->text.clear();
    }
    return d->ok;
}

void dump_pair(void *context, const char *name, const char *value)
{
    dump_context *d = (dump_context *)context;
    if (!d->ok)
        return;
    d->text += encode_field(name, d->codepage, true);
    d->text += '=';
    d->text += encode_field(value, d->codepage, false);
    d->text += '\n';
    d->end = (long)((const unsigned char *)value - d->image) + (long)strlen(value) + 1;
    flush_dump(d, 1 << 20);
}

} // namespace

bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &)> &write)
{
    char id[3];
    stf_identifier(image, id);
    dump_context d = { codepage, "", &write, true, STF_HEADER_SIZE, image };
    d.text = "#@id=" + encode_field(id, codepage, false) + "\n";
    if (!id[0] && image[STF_ID_OFFSET + 1]) {
        d.text += "#@byte15=";
        escape_byte(image[STF_ID_OFFSET + 1], d.text);
        d.text += "\n";
    }
    stf_walk(image, size, dump_pair, &d);
    // Behind the terminator: 64 bytes to a line.
    for (long at = d.end + 1; d.ok && at < size; at += 64) {
        long n = size - at < 64 ? size - at : 64;
        d.text += "#@tail=" + encode_tail(std::string((const char *)image + at, (size_t)n), codepage) + "\n";
        flush_dump(&d, 1 << 20);
    }
    return flush_dump(&d, 0);
}
