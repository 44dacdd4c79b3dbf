#include "escapes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codepage.h"

// A shell's double quotes take one backslash of two away before kvnupd
// sees the text: the doubled backslash typed there arrives single.
static const char backslash_hint[] = "; write \\\\ for a backslash (a shell's double quotes take one away: "
                                     "\"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)";

bool decode_field(std::string_view field, int codepage, std::string &out, field_error &error, bool nul_allowed)
{
    size_t run_start = 0; // where the text since the last escape begins
    auto fail = [&](size_t where, const std::string &why, uint32_t unheld = 0) {
        error.at = where;
        error.what = why;
        error.unheld = unheld;
        return false;
    };
    auto flush = [&](size_t end) {
        conversion_error e;
        if (end > run_start && !utf8_append_codepage(field.substr(run_start, end - run_start), codepage, out, &e))
            return fail(run_start + e.at, e.what, e.unheld);
        return true;
    };
    for (size_t i = 0; i < field.size(); i++) {
        char c = field[i];
        if (c == '\0')
            return fail(i, "a NUL byte");
        if (c != '\\')
            continue;
        if (!flush(i))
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
            unsigned long byte = strtoul(std::string(field.substr(i + 1, 2)).c_str(), nullptr, 16);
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
            return fail(i - 1, "unknown escape \\" + std::string(field.substr(i, next - i)) + backslash_hint);
        }
        }
        run_start = i + 1;
    }
    return flush(field.size());
}

size_t find_separator(std::string_view line)
{
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\\')
            i++;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

size_t character_column(std::string_view text, size_t at)
{
    size_t column = 1;
    for (size_t i = 0; i < at && i < text.size(); i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80)
            column++;
    return column;
}

// "\"ż\" (U+017C) is a character that code page 1252 cannot hold": the
// character as it stands at offset at of the UTF-8 text.
static std::string unheld_said(std::string_view text, size_t at, uint32_t unheld, int codepage)
{
    size_t end = at;
    uint32_t code;
    if (!utf8_next(text, end, code))
        end = at + 1;
    char unit[16];
    snprintf(unit, sizeof unit, "U+%04X", (unsigned)unheld);
    return "\"" + std::string(text.substr(at, end - at)) + "\" (" + unit + ") is a character that code page "
           + std::to_string(codepage) + " cannot hold";
}

std::string field_fault(std::string_view line, size_t field_start, const std::string &label, const field_error &error,
                        int codepage)
{
    size_t at = field_start + error.at;
    std::string where = "column " + std::to_string(character_column(line, at)) + ": " + label + ": ";
    if (error.unheld == 0)
        return where + error.what;
    return where + unheld_said(line, at, error.unheld, codepage);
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
    void feed(std::string_view text)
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
static std::string escape_made(std::string_view field, size_t at, std::string &instead)
{
    char e = field[at + 1];
    if (e != 'x') {
        instead = hex_escape(e == 'n' ? 0x0A : e == 'r' ? 0x0D : 0x09) + " if " + escape_meaning(e) + " is meant";
        return std::string("\\") + e + " makes " + escape_meaning(e);
    }
    instead = "the character itself if that byte is meant";
    std::string digits(field.substr(at + 2, 2));
    if (digits.size() == 2 && isxdigit((unsigned char)digits[0]) && isxdigit((unsigned char)digits[1]))
        return "\\x" + digits + " makes the byte 0x" + digits;
    return "\\x makes a byte";
}

void field_warnings(std::string_view line, size_t field_start, size_t field_end, const std::string &label,
                    std::vector<std::string> &warnings)
{
    const std::string_view field = line.substr(field_start, field_end - field_start);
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

std::string name_space_warning(std::string_view name_field, std::string_view value_field)
{
    const char *fix = ": write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant";
    bool value_begins = !value_field.empty() && space(value_field[0]);
    if (name_field.empty() || (!space(name_field.back()) && !space(name_field[0])))
        return value_begins ? std::string("the value begins with a space, which stays part of the value") + fix : "";
    std::string text = "the name \"" + std::string(name_field) + "\" " + (space(name_field.back()) ? "ends" : "begins")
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
    std::string *out;
    // Handed what out holds once it passes spill_at (and empties it);
    // without it, everything stays in out.
    const std::function<bool(std::string &)> *spill;
    size_t spill_at;
    bool ok = true;
    // Safe form: the ":" and "%" since the last other character, held
    // back, since an escape after them writes them as escapes too. They
    // are taken from the text where they stand: never a copy.
    const char *marks = nullptr;
    size_t mark_count = 0;

    void drain()
    {
        if (spill && out->size() >= spill_at && ok)
            ok = (*spill)(*out);
    }

    void marks_as_they_are()
    {
        for (; mark_count > 0; mark_count--) {
            *out += *marks++;
            drain();
        }
    }

    // A character written as it is.
    void raw(const char *c)
    {
        if (safe && (*c == ':' || *c == '%')) {
            if (mark_count++ == 0)
                marks = c;
            return;
        }
        marks_as_they_are();
        *out += *c;
    }

    void escape(const std::string &piece)
    {
        // Every ":" and "%" just before: one written as \xHH would be an
        // escape that follows the one before it ("r:%" after "\r").
        for (; mark_count > 0; mark_count--) {
            *out += hex_escape((unsigned char)*marks++);
            drain();
        }
        *out += piece;
    }

    void ascii(const char *c, bool first, bool last)
    {
        switch (*c) {
        case '\n': escape("\\n"); return;
        case '\r': escape("\\r"); return;
        case '\t': escape("\\t"); return;
        case '\\': escape(safe ? "\\x5C" : "\\\\"); return;
        case '=':
            if (is_name)
                escape("\\=");
            else
                raw(c);
            return;
        }
        // A space at either end of a name, or at the start of a value,
        // written as it is, would read as one put around the "=" by mistake.
        if (needs_escape((unsigned char)*c, is_name, first) || (*c == ' ' && (first || (is_name && last)))) {
            escape(hex_escape((unsigned char)*c));
            return;
        }
        raw(c);
    }

    // The bytes from..to of text, which holds no NUL.
    void text(std::string_view text, size_t from, size_t to, bool at_start, bool at_end)
    {
        for (size_t at = from; at < to && ok;) {
            unsigned char c = (unsigned char)text[at];
            // ASCII is itself in every one of these code pages.
            if (c < 0x80) {
                ascii(&text[at], at_start && at == from, at_end && at + 1 == to);
                at++;
                drain();
                continue;
            }
            // A character is read within the piece: a NUL after a lead
            // byte is no second byte.
            codepage_char ch = codepage_read(codepage, text.substr(0, to), at);
            // C1 controls would be invisible in the text.
            bool readable = ch.code >= 0x00A0 && codepage_round_trips(codepage, text, at, ch);
            if (readable) {
                marks_as_they_are();
                utf8_append((uint32_t)ch.code, *out);
            } else {
                for (size_t i = 0; i < ch.length; i++)
                    escape(hex_escape((unsigned char)text[at + i]));
            }
            at += ch.length;
            drain();
        }
    }

    // Bytes that may hold NULs, written as \x00.
    void bytes(std::string_view bytes)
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

    void finish()
    {
        marks_as_they_are();
        if (spill && ok && !out->empty())
            ok = (*spill)(*out);
    }
};

// Bytes a field's plain form does not copy as they are: controls, DEL,
// the backslash, and what is not ASCII.
bool special(unsigned char c)
{
    return c < 0x20 || c >= 0x7F || c == '\\';
}

// Whether any of the 8 bytes in word is special, or an "=" in a name:
// eight at a time (stf dump's time goes here), each test exact.
bool special_in(uint64_t word, bool is_name)
{
    const uint64_t ones = ~0ull / 255, highs = ones * 0x80;
    uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    uint64_t above_tilde = ((word + ones * (0x7F - 0x7E)) | word) & highs;
    uint64_t backslash = word ^ (ones * '\\'), equals = word ^ (ones * '=');
    uint64_t found = below_space | above_tilde | ((backslash - ones) & ~backslash & highs);
    if (is_name)
        found |= (equals - ones) & ~equals & highs;
    return found != 0;
}

// Whether the plain form of the text is the text itself: no byte to
// escape or convert, no space or "#" where a reader would take it for
// something else.
bool written_as_it_is(std::string_view text, bool is_name)
{
    if (!text.empty() && (text.front() == ' ' || (is_name && (text.front() == '#' || text.back() == ' '))))
        return false;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        memcpy(&word, text.data() + at, 8);
        if (special_in(word, is_name))
            return false;
    }
    for (; at < text.size(); at++)
        if (special((unsigned char)text[at]) || (is_name && text[at] == '='))
            return false;
    return true;
}

} // namespace

// Writes text in the plain form, or the safe one where the plain one
// would read as a Windows path. Most texts need no escape at all, and go
// out as they are; one whose escapes could follow a drive, a variable or
// an escaped backslash (it holds ":", "%" or "\\") is first written to a
// scanner alone, so that neither form is ever held whole.
template <typename Write>
static bool encode_to(int codepage, bool is_name, std::string &out, const std::function<bool(std::string &)> *spill,
                      size_t spill_at, std::string_view whole, Write write_text)
{
    bool path_like = false;
    if (whole.find_first_of(":%\\") != std::string_view::npos) {
        path_scanner scanner([&](size_t) { return !(path_like = true); });
        // The probe stops at the first path-like escape.
        std::string probe_text;
        std::function<bool(std::string &)> to_scanner = [&](std::string &piece) {
            scanner.feed(piece);
            piece.clear();
            return !path_like;
        };
        encoder probe = { codepage, is_name, false, &probe_text, &to_scanner, 1 << 16 };
        write_text(probe);
        probe.finish();
        scanner.finish();
    }
    encoder chosen = { codepage, is_name, path_like, &out, spill, spill_at };
    write_text(chosen);
    chosen.finish();
    return chosen.ok;
}

bool encode_field_to(std::string_view text, int codepage, bool is_name, std::string &out,
                     const std::function<bool(std::string &)> &spill, size_t spill_at)
{
    if (written_as_it_is(text, is_name)) {
        // In pieces: a long text is never held twice.
        for (size_t at = 0; at < text.size();) {
            size_t n = std::min(text.size() - at, spill_at > out.size() ? spill_at - out.size() : 1);
            out.append(text.data() + at, n);
            at += n;
            if (out.size() >= spill_at && !spill(out))
                return false;
        }
        return true;
    }
    return encode_to(codepage, is_name, out, &spill, spill_at, text,
                     [&](encoder &e) { e.text(text, 0, text.size(), true, true); });
}

std::string encode_field(std::string_view text, int codepage, bool is_name)
{
    std::string out;
    if (written_as_it_is(text, is_name))
        return std::string(text);
    encode_to(codepage, is_name, out, nullptr, 0, text, [&](encoder &e) { e.text(text, 0, text.size(), true, true); });
    return out;
}

std::string encode_bytes(const std::string &bytes, int codepage)
{
    std::string out;
    encode_to(codepage, false, out, nullptr, 0, bytes, [&](encoder &e) { e.bytes(bytes); });
    return out;
}

std::string unheld_character(const std::string &text, size_t at, uint32_t unheld, int codepage,
                             const std::string &whole, bool in_project)
{
    codepage_advice advice;
    advice.in_project = in_project;
    advice.add("the text", text);
    return unheld_said(text, at, unheld, codepage) + "; " + advice.text(whole);
}
