#include "escapes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "codepage.h"

// A shell's double quotes take one backslash of two away before kvnupd
// sees the text: the doubled backslash typed there arrives single.
static const char backslash_hint[] = "; write \\\\ for a backslash (a shell's double quotes take one away: "
                                     "\"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)";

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
        if (!codepage_double_byte(cp))
            single.push_back(cp);
    if (!single.empty())
        holding = single;
    if (holding.empty())
        return text + "no code page kvnupd knows (" + known_codepages_text() + ") holds the whole " + line_word;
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

// Hands each path-like escape's offset to found until it returns false.
template <typename Found>
static void scan_path_like_escapes(const std::string &field, Found found)
{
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
            if ((separator_here || (path_begun && path_goes_on)) && !found(i))
                return;
        }
        // "C:\x86", "\\srv\x64tools": its hexadecimal digits always read
        // as more of the path.
        if (e == 'x' && (separator_here || path_begun) && !found(i))
            return;
        if (separator_here)
            path_begun = true;
        after_backslash = e == '\\';
        if (after_backslash)
            path_begun = true;
        i += e == 'x' ? 3 : 1;
    }
}

std::vector<size_t> path_like_escapes(const std::string &field)
{
    std::vector<size_t> found;
    scan_path_like_escapes(field, [&](size_t at) {
        found.push_back(at);
        return true;
    });
    return found;
}

static bool has_path_like_escape(const std::string &field)
{
    bool any = false;
    scan_path_like_escapes(field, [&](size_t) { return !(any = true); });
    return any;
}

static const char *escape_meaning(char e)
{
    return e == 'n' ? "a line feed" : e == 'r' ? "a carriage return" : "a tab";
}

// What the escape at the offset makes and what to write instead: "\n
// makes a line feed", or "\x86 makes the byte 0x86".
static std::string escape_made(const std::string &field, size_t at, std::string &instead)
{
    char e = field[at + 1];
    if (e != 'x') {
        instead = hex_escape(e == 'n' ? 0x0A : e == 'r' ? 0x0D : 0x09) + " if " + escape_meaning(e) + " is meant";
        return std::string("\\") + e + " makes " + escape_meaning(e);
    }
    instead = "the character itself if that byte is meant";
    std::string digits = field.substr(at + 2, 2);
    if (digits.size() == 2 && isxdigit((unsigned char)digits[0]) && isxdigit((unsigned char)digits[1]))
        return "\\x" + digits + " makes the byte 0x" + digits;
    return "\\x makes a byte";
}

void field_warnings(const std::string &line, size_t field_start, size_t field_end, const std::string &label,
                    std::vector<std::string> &warnings)
{
    const std::string field = line.substr(field_start, field_end - field_start);
    size_t first = 0, count = 0;
    scan_path_like_escapes(field, [&](size_t at) {
        if (count++ == 0)
            first = at;
        return true;
    });
    if (count == 0)
        return;
    size_t at = field_start + first;
    std::string instead;
    std::string made = escape_made(field, first, instead);
    std::string more;
    if (count > 1)
        more = " (and " + std::to_string(count - 1) + " more such escape" + (count > 2 ? "s" : "") + " in it)";
    warnings.push_back("column " + std::to_string(character_column(line, at)) + ": " + label + ": " + made
                       + ", though it reads like part of a Windows path" + more + backslash_hint + ", or " + instead);
}

static bool space(char c)
{
    return c == ' ' || c == '\t';
}

std::string name_space_warning(const std::string &name_field, const std::string &value_field)
{
    const char *fix = ": write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant";
    bool value_begins = !value_field.empty() && space(value_field[0]);
    if (name_field.empty() || (!space(name_field.back()) && !space(name_field[0])))
        return value_begins ? std::string("the value begins with a space, which stays part of the value") + fix : "";
    std::string text = "the name \"" + name_field + "\" " + (space(name_field.back()) ? "ends" : "begins")
                       + " with a space, which stays part of the name";
    if (space(name_field.back()) && value_begins)
        text += " (the value, too, begins with one)";
    return text + fix;
}

static bool needs_escape(unsigned char c, bool is_name, bool first)
{
    return c < 0x20 || c == 0x7F || c == '\\' || (is_name && (c == '=' || (first && c == '#')));
}

std::string hex_escape(unsigned char byte)
{
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", byte);
    return hex;
}

namespace {

// A text written as it is, with escapes only where they are needed
// (plain), or without anything that could read as a Windows path (safe):
// a backslash as \x5C rather than \\, and a ":" or "%" just before an
// escape as \xHH, so that no escape follows a drive, a variable or an
// escaped backslash. Appended, never rewritten in place: linear in the text.
struct encoder {
    int codepage;
    bool is_name;
    bool safe;
    std::string out;

    void escape(const std::string &piece)
    {
        // Every ":" and "%" just before: one written as \xHH would be an
        // escape that follows the one before it ("r:%" after "\r").
        size_t run = 0;
        while (safe && run < out.size() && (out[out.size() - 1 - run] == ':' || out[out.size() - 1 - run] == '%'))
            run++;
        if (run > 0) {
            std::string marks = out.substr(out.size() - run);
            out.resize(out.size() - run);
            for (char c : marks)
                out += hex_escape((unsigned char)c);
        }
        out += piece;
    }

    void ascii(char c, bool first, bool last)
    {
        switch (c) {
        case '\n': escape("\\n"); return;
        case '\r': escape("\\r"); return;
        case '\t': escape("\\t"); return;
        case '\\': escape(safe ? "\\x5C" : "\\\\"); return;
        case '=':
            if (is_name)
                escape("\\=");
            else
                out += '=';
            return;
        }
        // A space at either end of a name, or at the start of a value,
        // written as it is, would read as one put around the "=" by mistake.
        if (needs_escape((unsigned char)c, is_name, first) || (c == ' ' && (first || (is_name && last)))) {
            escape(hex_escape((unsigned char)c));
            return;
        }
        out += c;
    }

    // The bytes from..to of text, which holds no NUL.
    void text(const std::string &text, size_t from, size_t to, bool at_start, bool at_end)
    {
        for (size_t at = from; at < to;) {
            unsigned char c = (unsigned char)text[at];
            // ASCII is itself in every one of these code pages.
            if (c < 0x80) {
                ascii((char)c, at_start && at == from, at_end && at + 1 == to);
                at++;
                continue;
            }
            // A character is read within the piece: a NUL after a lead
            // byte is no second byte.
            codepage_char ch = codepage_read(codepage, text, at);
            if (at + ch.length > to)
                ch = { 1, -1 };
            // C1 controls would be invisible in the text.
            bool readable = ch.code >= 0x00A0 && codepage_round_trips(codepage, text, at, ch);
            if (readable)
                utf8_append((uint32_t)ch.code, out);
            else
                for (size_t i = 0; i < ch.length; i++)
                    escape(hex_escape((unsigned char)text[at + i]));
            at += ch.length;
        }
    }

    // Bytes that may hold NULs, written as \x00.
    void bytes(const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            size_t nul = bytes.find('\0', at);
            if (nul == std::string::npos)
                nul = bytes.size();
            text(bytes, at, nul, at == 0, nul == bytes.size());
            if (nul < bytes.size())
                escape("\\x00");
            at = nul + 1;
        }
    }
};

} // namespace

std::string encode_field(const std::string &text, int codepage, bool is_name)
{
    encoder plain = { codepage, is_name, false, {} };
    plain.out.reserve(text.size() + text.size() / 4);
    plain.text(text, 0, text.size(), true, true);
    if (!has_path_like_escape(plain.out))
        return plain.out;
    std::string().swap(plain.out);
    encoder safe = { codepage, is_name, true, {} };
    safe.text(text, 0, text.size(), true, true);
    return safe.out;
}

std::string encode_bytes(const std::string &bytes, int codepage)
{
    encoder plain = { codepage, false, false, {} };
    plain.bytes(bytes);
    if (!has_path_like_escape(plain.out))
        return plain.out;
    std::string().swap(plain.out);
    encoder safe = { codepage, false, true, {} };
    safe.bytes(bytes);
    return safe.out;
}
