#include "source_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage.h"
#include "format/bytes.h"
#include "format/stf.h"

bool decode_field(const std::string &field, int codepage, std::string &out, std::string &error, size_t *at,
                  bool nul_allowed)
{
    out.clear();
    std::string run; // UTF-8 text since the last escape
    size_t run_start = 0;
    auto fail = [&](size_t where, const std::string &why) {
        if (at)
            *at = where;
        error = why;
        return false;
    };
    auto flush = [&]() {
        std::string converted;
        conversion_error e;
        if (!utf8_to_codepage(run, codepage, converted, &e))
            return fail(run_start + e.at, e.what);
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
            return fail(i - 1, "a lone backslash at the end");
        switch (field[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '=': out += '='; break;
        case 'x': {
            if (i + 2 >= field.size() || !isxdigit((unsigned char)field[i + 1])
                || !isxdigit((unsigned char)field[i + 2]))
                return fail(i - 1, "\\x needs two hexadecimal digits");
            unsigned long byte = strtoul(field.substr(i + 1, 2).c_str(), nullptr, 16);
            if (byte == 0 && !nul_allowed)
                return fail(i - 1, "a NUL byte (\\x00)");
            out += (char)byte;
            i += 2;
            break;
        }
        default:
            return fail(i - 1, std::string("unknown escape \\") + field[i]);
        }
    }
    return flush();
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
        std::string what;
        size_t where = 0;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        // A conversion fault also says where in the line it lies.
        auto fail_at = [&](size_t column, const std::string &field, const std::string &why) {
            if (why.find("code page") != std::string::npos || why.find("UTF-8") != std::string::npos)
                error = "line " + std::to_string(line_no) + ", byte " + std::to_string(column + 1) + ": "
                        + field + why;
            else
                error = "line " + std::to_string(line_no) + ": " + field + why;
            return false;
        };
        if (line.compare(0, 5, "#@id=") == 0) {
            if (!decode_field(line.substr(5), codepage, out.id, what, &where))
                return fail_at(5 + where, "identifier: ", what);
            if (out.id.size() > 2)
                return fail("the identifier has more than two bytes");
            out.has_id = true;
            continue;
        }
        if (line.compare(0, 9, "#@byte15=") == 0) {
            std::string byte;
            if (!decode_field(line.substr(9), codepage, byte, what, &where))
                return fail_at(9 + where, "#@byte15: ", what);
            if (byte.size() != 1)
                return fail("#@byte15 is one byte, such as \\x41");
            out.byte15 = (unsigned char)byte[0];
            byte15_given = true;
            continue;
        }
        if (line.compare(0, 7, "#@tail=") == 0) {
            std::string tail;
            if (!decode_field(line.substr(7), codepage, tail, what, &where, true))
                return fail_at(7 + where, "#@tail: ", what);
            out.tail += tail;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = std::string::npos;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\\')
                i++;
            else if (line[i] == '=') {
                eq = i;
                break;
            }
        }
        if (eq == std::string::npos)
            return fail("no '=' between name and value");
        source_pair pair;
        pair.line = line_no;
        if (!decode_field(line.substr(0, eq), codepage, pair.name, what, &where))
            return fail_at(where, "name: ", what);
        if (pair.name.empty())
            return fail("an empty name");
        if (!decode_field(line.substr(eq + 1), codepage, pair.value, what, &where))
            return fail_at(eq + 1 + where, "value: ", what);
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

static void escape_ascii(char c, bool is_name, bool first, std::string &out)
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
    if (needs_escape((unsigned char)c, is_name, first)) {
        escape_byte((unsigned char)c, out);
        return;
    }
    out += c;
}

std::string encode_field(const std::string &text, int codepage, bool is_name)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        // ASCII is itself in every one of these code pages.
        if (c < 0x80) {
            escape_ascii((char)c, is_name, at == 0, out);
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
