#include "regfile_reader.h"

#include <string.h>

#include "codepage.h"
#include "regfile.h"

namespace {

const char regedit4_header[] = "REGEDIT4";
const char regedit5_header[] = "Windows Registry Editor Version 5.00";
// Faults met at more than one place.
const char not_hex_list[] = "data that is not hh,hh,...";
const char not_dword[] = "a dword that is not 1 to 8 hex digits";
const char value_before_key[] = "a value before any key";

int hex_value(uint32_t u)
{
    if (u >= '0' && u <= '9')
        return (int)(u - '0');
    if (u >= 'a' && u <= 'f')
        return (int)(u - 'a' + 10);
    if (u >= 'A' && u <= 'F')
        return (int)(u - 'A' + 10);
    return -1;
}

uint32_t lower_ascii(uint32_t u)
{
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

} // namespace

bool is_string_type(unsigned type)
{
    return type == 1 || type == 2 || type == 7;
}

bool utf16le_units(std::string_view bytes, std::u16string &units)
{
    if (bytes.size() % 2)
        return false;
    for (size_t i = 0; i < bytes.size(); i += 2)
        units += (char16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8);
    return true;
}

bool same_data(const reg_value_data &a, const reg_value_data &b)
{
    if (a.type != b.type)
        return false;
    if (a.is_text && b.is_text) {
        // A string read by a program ends at its NUL: one written with its
        // NUL and one without hold the same text.
        size_t na = a.units.size(), nb = b.units.size();
        while (na && a.units[na - 1] == 0)
            na--;
        while (nb && b.units[nb - 1] == 0)
            nb--;
        return a.units.compare(0, na, b.units, 0, nb) == 0;
    }
    auto bytes_of = [](const reg_value_data &d) {
        if (!d.is_text)
            return d.bytes;
        std::string out;
        for (char16_t u : d.units) {
            out += (char)(u & 0xFF);
            out += (char)(u >> 8);
        }
        return out;
    };
    return bytes_of(a) == bytes_of(b);
}

uint32_t reg_file_reader::unit(size_t at) const
{
    return wide_ ? (uint32_t)(p_[2 * at] | p_[2 * at + 1] << 8) : p_[at];
}

bool reg_file_reader::lead(size_t at) const
{
    return !wide_ && codepage_lead_byte(codepage_, p_[at]);
}

reg_file_reader::item reg_file_reader::fail(const std::string &what)
{
    error_ = "line " + std::to_string(reading_line_) + ": " + what;
    return FAILED;
}

// The end of the line that begins at at (before its CR LF or LF); npos
// for a carriage return that ends no line.
size_t reg_file_reader::line_end(size_t at) const
{
    for (size_t i = at; i < units_; i++) {
        uint32_t u = unit(i);
        if (u == '\n')
            return i;
        if (u == '\r' && (i + 1 == units_ || unit(i + 1) != '\n'))
            return std::string::npos;
        if (u == '\r')
            return i;
    }
    return units_;
}

bool reg_file_reader::open(const std::string &bytes, int codepage, std::string &why)
{
    bytes_ = &bytes;
    codepage_ = codepage;
    const unsigned char *b = (const unsigned char *)bytes.data();
    size_t n = bytes.size();
    if (n == 0)
        return (why = "an empty file, not a registry export"), false;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return (why = "UTF-16 big-endian text: a registry export is UTF-16LE (as reg export writes it) or REGEDIT4"),
               false;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return (why = "UTF-8 text: a registry export is UTF-16LE (as reg export writes it) or REGEDIT4; "
                      "export it again with reg export"),
               false;
    wide_ = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    if (wide_ && n % 2)
        return (why = "UTF-16 text cut short: an odd number of bytes"), false;
    if (!wide_ && n >= 2 && b[1] == 0)
        return (why = "UTF-16 text without its byte-order mark: reg export writes one"), false;
    p_ = wide_ ? b + 2 : b;
    units_ = wide_ ? (n - 2) / 2 : n;
    format_ = wide_ ? REGFILE_REGEDIT5 : REGFILE_REGEDIT4;
    at_ = 0;
    line_ = 1;
    in_key_ = false;
    names_only_ = false;
    key_.clear();
    size_t end = line_end(0);
    std::string first;
    for (size_t i = 0; i < end && i < units_ && i < 64; i++)
        first += unit(i) < 0x80 ? (char)unit(i) : '?';
    const std::string header = wide_ ? regedit5_header : regedit4_header;
    if (end == std::string::npos || first != header || end != header.size()) {
        if (!wide_ && first == regedit5_header)
            why = "\"Windows Registry Editor Version 5.00\" in 8-bit text: such a file is UTF-16LE with its "
                  "byte-order mark, as reg export writes it";
        else if (wide_ && first == regedit4_header)
            why = "REGEDIT4 in UTF-16: a REGEDIT4 file is in the ANSI code page";
        else
            why = std::string("not a registry export: its first line is not \"") + header + "\"";
        return false;
    }
    at_ = end < units_ && unit(end) == '\r' ? end + 2 : end + 1;
    line_ = 2;
    return true;
}

// Text from from to to as UTF-16: REGEDIT4 a character at a time in the
// code page, as Windows reads it into the registry (a byte that is no
// character of its own as the unit Windows gives it: 932's 0xFD is
// U+F8F1, which the registry holds and a preview shows as 0xFD again).
void reg_file_reader::text_of(size_t from, size_t to, std::u16string &out) const
{
    out.clear();
    if (wide_) {
        out.reserve(to - from);
        for (size_t i = from; i < to; i++)
            out += (char16_t)unit(i);
        return;
    }
    for (size_t i = from; i < to;) {
        windows_unit u = codepage_windows_read(codepage_, bytes_->data() + i, to - i);
        out += (char16_t)u.unit;
        i += u.length;
    }
}

// A quoted text from at ('"'); moves at past its closing quote.
bool reg_file_reader::quoted(size_t &at, size_t end, std::u16string &out)
{
    out.clear();
    for (at++; at < end;) {
        uint32_t u = unit(at);
        if (lead(at) && at + 1 < end) {
            std::u16string c;
            text_of(at, at + 2, c);
            out += c;
            at += 2;
            continue;
        }
        if (u == '"') {
            at++;
            return true;
        }
        if (u == '\\') {
            uint32_t e = at + 1 < end ? unit(at + 1) : 0;
            char16_t c = e == '\\' ? u'\\' : e == '"' ? u'"' : e == 'n' ? u'\n' : e == 'r' ? u'\r' : 0;
            if (!c) {
                fail("a backslash that escapes nothing a registry file escapes (\\\\, \\\", \\n or \\r)");
                return false;
            }
            out += c;
            at += 2;
            continue;
        }
        if (wide_) {
            out += (char16_t)u;
        } else {
            std::u16string c;
            text_of(at, at + 1, c);
            out += c;
        }
        at++;
    }
    fail("a quoted text without its closing quote");
    return false;
}

// "hh,hh,..." up to the end of the data, which may go on over lines that
// end in "\" (end moves with it) when it is a value's data.
bool reg_file_reader::hex_list(size_t &at, size_t &end, std::string &out, bool may_go_on)
{
    out.clear();
    bool byte_due = false; // after a comma
    for (;;) {
        if (at == end) {
            if (byte_due)
                return fail("a comma at the end of the data") , false;
            return true;
        }
        if (may_go_on && unit(at) == '\\' && at + 1 == end) {
            if (at_ >= units_)
                return fail("the data goes on past the end of the file"), false;
            size_t start = at_;
            if (!take_line(end))
                return false;
            at = start;
            while (at < end && (unit(at) == ' ' || unit(at) == '\t'))
                at++;
            continue;
        }
        int high = hex_value(unit(at)), low = at + 1 < end ? hex_value(unit(at + 1)) : -1;
        if (high < 0 || low < 0)
            return fail(not_hex_list), false;
        out += (char)(high << 4 | low);
        at += 2;
        byte_due = false;
        if (at == end)
            return true;
        if (unit(at) != ',')
            return fail(not_hex_list), false;
        at++;
        byte_due = true;
    }
}

// The data after "=", to the end of the value's last line.
bool reg_file_reader::value_data(size_t at, size_t end)
{
    reg_value_data &d = data_;
    d.units.clear();
    d.bytes.clear();
    d.is_text = false;
    auto starts = [&](const char *word) {
        size_t i = at;
        for (; *word; word++, i++)
            if (i >= end || lower_ascii(unit(i)) != (uint32_t)*word)
                return false;
        return true;
    };
    if (at < end && unit(at) == '"') {
        if (!quoted(at, end, d.units))
            return false;
        if (at != end)
            return fail("more after the closing quote"), false;
        d.type = 1;
        d.is_text = true;
        return true;
    }
    if (starts("dword:")) {
        uint32_t n = 0;
        size_t i = at + 6;
        if (i == end || end - i > 8)
            return fail(not_dword), false;
        for (; i < end; i++) {
            int h = hex_value(unit(i));
            if (h < 0)
                return fail(not_dword), false;
            n = n << 4 | (uint32_t)h;
        }
        d.type = 4;
        d.bytes = std::string({ (char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24) });
        return true;
    }
    if (starts("hex:")) {
        d.type = 3;
        at += 4;
    } else if (starts("hex(")) {
        uint32_t type = 0;
        size_t i = at + 4, digits = 0;
        for (; i < end && hex_value(unit(i)) >= 0 && digits < 8; i++, digits++)
            type = type << 4 | (uint32_t)hex_value(unit(i));
        if (digits == 0 || i + 1 >= end || unit(i) != ')' || unit(i + 1) != ':')
            return fail("a type that is not hex(T): with T in hex digits"), false;
        d.type = type;
        at = i + 2;
    } else if (at < end && unit(at) == '-') {
        return fail("a deletion (\"NAME\"=-), which an export never holds"), false;
    } else {
        return fail("data that is neither \"text\", dword: nor hex:"), false;
    }
    if (!hex_list(at, end, d.bytes, true))
        return false;
    if (!is_string_type(d.type))
        return true;
    // As RegSetValueExA takes a string type in: converted from the code
    // page. A UTF-16 file gives the units themselves.
    if (!wide_)
        d.units = codepage_to_utf16(codepage_, d.bytes);
    else if (!utf16le_units(d.bytes, d.units))
        return true;
    d.bytes.clear();
    d.is_text = true;
    return true;
}

reg_file_reader::item reg_file_reader::entry(size_t at, size_t end)
{
    default_ = false;
    name_.clear();
    uint32_t first = unit(at);
    if (first == ';') {
        // kvnupd's writer gives a name it cannot quote in hex.
        size_t prefix = strlen(reg_hex_name_prefix), i = 0;
        while (!wide_ && i < prefix && at + i < end && unit(at + i) == (unsigned char)reg_hex_name_prefix[i])
            i++;
        if (i < prefix) {
            text_of(at + 1, end, comment_);
            return COMMENT;
        }
        size_t names_end = at + prefix;
        while (names_end < end && unit(names_end) != ' ')
            names_end++;
        if (names_end + 3 > end || unit(names_end + 1) != '=' || unit(names_end + 2) != ' ')
            return fail("a name in hex without \" = \" and data");
        if (!in_key_)
            return fail(value_before_key);
        size_t from = at + prefix, to = names_end;
        std::string name_bytes;
        if (!hex_list(from, to, name_bytes, false) || name_bytes.empty())
            return fail("a name in hex that is not hh,hh,...");
        name_ = codepage_to_utf16(codepage_, name_bytes);
        if (names_only_)
            return VALUE;
        return value_data(names_end + 3, end) ? VALUE : FAILED;
    }
    if (first == '[') {
        if (at + 1 < end && unit(at + 1) == '-')
            return fail("a deletion ([-KEY]), which an export never holds");
        if (end - at < 3 || unit(end - 1) != ']')
            return fail("a key line that is not [KEY]");
        // In a double-byte code page the ']' must be a character of its own.
        size_t i = at + 1;
        while (i < end - 1)
            i += lead(i) ? 2 : 1;
        if (i != end - 1)
            return fail("a key line whose ']' is the second byte of a character");
        text_of(at + 1, end - 1, key_);
        in_key_ = true;
        return KEY;
    }
    if (first != '@' && first != '"')
        return fail("neither a key, a value nor a comment");
    if (!in_key_)
        return fail(value_before_key);
    size_t i = at + 1;
    if (first == '@') {
        default_ = true;
    } else if (!quoted(i = at, end, name_)) {
        return FAILED;
    } else if (name_.empty()) {
        return fail("an empty quoted name (the default value is @)");
    }
    if (i >= end || unit(i) != '=')
        return fail("no '=' after the name");
    if (names_only_)
        return VALUE;
    return value_data(i + 1, end) ? VALUE : FAILED;
}

// Takes the line that begins at at_: end receives where its text ends,
// and at_ and line_ move to the next line.
bool reg_file_reader::take_line(size_t &end)
{
    reading_line_ = line_;
    end = line_end(at_);
    if (end == std::string::npos)
        return fail("a carriage return without a line feed"), false;
    at_ = end < units_ && unit(end) == '\r' ? end + 2 : end + 1;
    line_++;
    return true;
}

reg_file_reader::item reg_file_reader::next()
{
    while (at_ < units_) {
        size_t start = at_, end = 0;
        if (!take_line(end))
            return FAILED;
        if (end == start)
            continue;
        item_at_ = (uint32_t)start;
        item_line_ = reading_line_;
        return entry(start, end);
    }
    return END;
}

reg_file_reader::item reg_file_reader::read_at(uint32_t offset)
{
    // Only offsets of items read before come here: their key came first.
    at_ = offset;
    in_key_ = true;
    names_only_ = false;
    return next();
}

reg_file_reader::item reg_file_reader::read_name_at(uint32_t offset)
{
    at_ = offset;
    in_key_ = true;
    names_only_ = true;
    item result = next();
    names_only_ = false;
    return result;
}
