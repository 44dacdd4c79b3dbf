#include "escapes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

static std::string codepage_list(const std::vector<int> &codepages, const char *last_joint, bool named = false)
{
    std::string out;
    for (size_t i = 0; i < codepages.size(); i++) {
        if (i > 0)
            out += i + 1 == codepages.size() ? last_joint : ", ";
        out += named ? codepage_named(codepages[i]) : std::to_string(codepages[i]);
    }
    return out;
}

std::string field_fault(const std::string &line, size_t field_start, const std::string &label,
                        const field_error &error, int codepage, const char *line_word, bool in_project)
{
    size_t at = field_start + error.at;
    std::string where = "column " + std::to_string(character_column(line, at)) + ": " + label + ": ";
    if (error.unheld == 0)
        return where + error.what;
    return where + unheld_character(line, at, error.unheld, codepage, line_word, in_project);
}

std::string unheld_character(const std::string &text, size_t at, uint32_t unheld, int codepage,
                             const char *text_word, bool in_project)
{
    // Which character, and which code page would take the text as it is.
    size_t end = at;
    uint32_t code;
    if (!utf8_next(text, end, code))
        end = at + 1;
    char unit[16];
    snprintf(unit, sizeof unit, "U+%04X", (unsigned)unheld);
    std::string said = "\"" + text.substr(at, end - at) + "\" (" + unit + ") is a character that code page "
                       + std::to_string(codepage) + " cannot hold; ";
    std::vector<int> holding = codepages_holding(text);
    // The double-byte code pages hold Greek and Cyrillic besides their own
    // scripts; where a single-byte one holds the text, it is the one meant.
    std::vector<int> single;
    for (int cp : holding)
        if (!codepage_double_byte(cp))
            single.push_back(cp);
    if (!single.empty())
        holding = single;
    if (holding.empty())
        return said + "no code page kvnupd knows (" + known_codepages_text() + ") holds the whole " + text_word;
    const std::string setting = in_project ? "codepage = " : "--codepage ";
    if (holding.size() == 1)
        return said + "code page " + codepage_named(holding[0]) + " holds the whole " + text_word + ": use " + setting
               + std::to_string(holding[0]);
    return said + "code pages " + codepage_list(holding, " and ", true) + " hold the whole " + text_word
           + (in_project ? ": set codepage to" : ": use --codepage with")
           + " the one of the Windows that runs the update (" + codepage_list(holding, " or ") + ")";
}

namespace {

bool word_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80;
}

// Finds the escapes a Windows path typed as it is turns into (see
// path_like_escapes) in text handed to it a character at a time, so that
// a dump can check a field of any length without holding it: what it
// needs of the text before is three characters and a few flags, of the
// text after three characters.
class path_scanner {
public:
    explicit path_scanner(std::function<bool(size_t)> found) : found(std::move(found)) {}

    void feed(char c)
    {
        if (stopped)
            return;
        ahead += c;
        // An escape is decided with the three characters after its backslash.
        while (!stopped && ahead.size() - next >= 4)
            step();
        if (next > 4096) {
            ahead.erase(0, next);
            next = 0;
        }
    }
    void feed(const std::string &text)
    {
        for (char c : text)
            feed(c);
    }
    void finish()
    {
        while (!stopped && next < ahead.size())
            step();
    }

private:
    std::function<bool(size_t)> found;
    std::string ahead; // characters not yet taken, from next
    size_t next = 0;
    size_t at = 0;                // the offset of the next character taken
    char last[3] = { 0, 0, 0 };   // the three characters before it, the last first
    bool path_begun = false;      // a drive with a backslash, an escaped backslash
    bool after_backslash = false; // the escape before this one was \\ (a separator)
    bool since_percent = false;   // a "%" was taken, and only name characters since
    size_t since_percent_length = 0;
    bool variable_closed = false; // the last character taken closed a %NAME%
    bool stopped = false;

    void take()
    {
        char c = ahead[next++];
        if (c == '%') {
            variable_closed = since_percent && since_percent_length > 0;
            since_percent = true;
            since_percent_length = 0;
        } else {
            variable_closed = false;
            if (word_char(c) || c == '(' || c == ')')
                since_percent_length++;
            else
                since_percent = false;
        }
        last[2] = last[1];
        last[1] = last[0];
        last[0] = c;
        at++;
    }

    // "C:" before the backslash: a drive letter that is not the end of a word.
    bool drive_before() const
    {
        return at >= 2 && last[0] == ':' && isalpha((unsigned char)last[1]) && (at == 2 || !word_char(last[2]));
    }

    void step()
    {
        if (ahead[next] != '\\') {
            after_backslash = false;
            take();
            return;
        }
        size_t left = ahead.size() - next;
        if (left < 2) { // a backslash at the end
            next = ahead.size();
            return;
        }
        char e = ahead[next + 1];
        bool separator_here = drive_before() || (last[0] == '%' && variable_closed) || after_backslash;
        bool report = false;
        if (e == 'n' || e == 'r' || e == 't') {
            bool path_goes_on = left > 2 && word_char(ahead[next + 2]);
            report = separator_here || (path_begun && path_goes_on);
        }
        // "C:\x86", "\\srv\x64tools": its hexadecimal digits always read
        // as more of the path.
        if (e == 'x')
            report = separator_here || path_begun;
        if (report && !found(at)) {
            stopped = true;
            return;
        }
        if (separator_here)
            path_begun = true;
        after_backslash = e == '\\';
        if (after_backslash)
            path_begun = true;
        size_t length = e == 'x' ? 4 : 2;
        for (size_t i = 0; i < length && next < ahead.size(); i++)
            take();
    }
};

} // namespace

std::vector<size_t> path_like_escapes(const std::string &field)
{
    std::vector<size_t> found;
    path_scanner scanner([&](size_t at) {
        found.push_back(at);
        return true;
    });
    scanner.feed(field);
    scanner.finish();
    return found;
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
    path_scanner scanner([&](size_t at) {
        if (count++ == 0)
            first = at;
        return true;
    });
    scanner.feed(field);
    scanner.finish();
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
    // Where the text goes in pieces as it grows; without it, it stays in out.
    std::function<bool(const std::string &)> sink;
    bool ok = true;
    // Safe form: the ":" and "%" since the last other character, held
    // back, since an escape after them writes them as escapes too.
    std::string marks;

    // Hands on what is written so far once there is enough of it, or all
    // of it at the end.
    void drain(bool all)
    {
        if (all) {
            out += marks;
            marks.clear();
        }
        if (!sink || (!all && out.size() < (1u << 16)))
            return;
        ok = ok && sink(out);
        out.clear();
    }

    // A character written as it is.
    void raw(char c)
    {
        if (safe && (c == ':' || c == '%')) {
            marks += c;
            return;
        }
        out += marks;
        marks.clear();
        out += c;
    }

    void escape(const std::string &piece)
    {
        // Every ":" and "%" just before: one written as \xHH would be an
        // escape that follows the one before it ("r:%" after "\r").
        for (char c : marks) {
            out += hex_escape((unsigned char)c);
            drain(false);
        }
        marks.clear();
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
                raw('=');
            return;
        }
        // A space at either end of a name, or at the start of a value,
        // written as it is, would read as one put around the "=" by mistake.
        if (needs_escape((unsigned char)c, is_name, first) || (c == ' ' && (first || (is_name && last)))) {
            escape(hex_escape((unsigned char)c));
            return;
        }
        raw(c);
    }

    // The bytes from..to of text, which holds no NUL.
    void text(const std::string &text, size_t from, size_t to, bool at_start, bool at_end)
    {
        for (size_t at = from; at < to && ok;) {
            unsigned char c = (unsigned char)text[at];
            // ASCII is itself in every one of these code pages.
            if (c < 0x80) {
                ascii((char)c, at_start && at == from, at_end && at + 1 == to);
                at++;
                drain(false);
                continue;
            }
            // A character is read within the piece: a NUL after a lead
            // byte is no second byte.
            codepage_char ch = codepage_read(codepage, text, at);
            if (at + ch.length > to)
                ch = { 1, -1 };
            // C1 controls would be invisible in the text.
            bool readable = ch.code >= 0x00A0 && codepage_round_trips(codepage, text, at, ch);
            if (readable) {
                out += marks;
                marks.clear();
                utf8_append((uint32_t)ch.code, out);
            } else {
                for (size_t i = 0; i < ch.length; i++)
                    escape(hex_escape((unsigned char)text[at + i]));
            }
            at += ch.length;
            drain(false);
        }
    }

    // Bytes that may hold NULs, written as \x00.
    void bytes(const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size() && ok) {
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

// Writes text in the plain form, or the safe one where the plain one
// would read as a Windows path: the plain form is first written to a
// scanner alone, so that neither form is ever held whole.
template <typename Write>
static bool encode_to(int codepage, bool is_name, const std::function<bool(const std::string &)> &write,
                      Write write_text)
{
    bool path_like = false;
    path_scanner scanner([&](size_t) { return !(path_like = true); });
    // The probe stops at the first path-like escape.
    encoder probe = { codepage, is_name, false, {}, [&](const std::string &piece) {
                         scanner.feed(piece);
                         return !path_like;
                     }, true, {} };
    write_text(probe);
    probe.drain(true);
    scanner.finish();
    encoder chosen = { codepage, is_name, path_like, {}, write, true, {} };
    write_text(chosen);
    chosen.drain(true);
    return chosen.ok;
}

bool encode_field_to(const std::string &text, int codepage, bool is_name,
                     const std::function<bool(const std::string &)> &write)
{
    return encode_to(codepage, is_name, write, [&](encoder &e) { e.text(text, 0, text.size(), true, true); });
}

std::string encode_field(const std::string &text, int codepage, bool is_name)
{
    std::string out;
    encode_field_to(text, codepage, is_name, [&](const std::string &piece) {
        out += piece;
        return true;
    });
    return out;
}

std::string encode_bytes(const std::string &bytes, int codepage)
{
    std::string out;
    encode_to(codepage, false,
              [&](const std::string &piece) {
                  out += piece;
                  return true;
              },
              [&](encoder &e) { e.bytes(bytes); });
    return out;
}
