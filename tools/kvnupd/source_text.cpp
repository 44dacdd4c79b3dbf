#include "source_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "codepage.h"

bool decode_field(const std::string &field, int codepage, std::string &out, std::string &error)
{
    out.clear();
    std::string run; // UTF-8 text since the last escape
    auto flush = [&]() {
        std::string converted;
        if (!utf8_to_codepage(run, codepage, converted)) {
            error = "\"" + run + "\" has a character that code page " + std::to_string(codepage)
                    + " cannot hold";
            return false;
        }
        out += converted;
        run.clear();
        return true;
    };
    for (size_t i = 0; i < field.size(); i++) {
        char c = field[i];
        if (c == '\0') {
            error = "a NUL byte";
            return false;
        }
        if (c != '\\') {
            run += c;
            continue;
        }
        if (!flush())
            return false;
        if (++i >= field.size()) {
            error = "a lone backslash at the end";
            return false;
        }
        switch (field[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '=': out += '='; break;
        case 'x': {
            if (i + 2 >= field.size() || !isxdigit((unsigned char)field[i + 1])
                || !isxdigit((unsigned char)field[i + 2])) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            unsigned long byte = strtoul(field.substr(i + 1, 2).c_str(), nullptr, 16);
            if (byte == 0) {
                error = "a NUL byte (\\x00)";
                return false;
            }
            out += (char)byte;
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + field[i];
            return false;
        }
    }
    return flush();
}

bool parse_source(const std::string &text, int codepage, source_file &out, std::string &error)
{
    out = source_file();
    size_t at = 0;
    for (int line_no = 1; at < text.size(); line_no++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string what;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        if (line.compare(0, 5, "#@id=") == 0) {
            if (!decode_field(line.substr(5), codepage, out.id, what))
                return fail("identifier: " + what);
            if (out.id.size() > 2)
                return fail("the identifier has more than two bytes");
            out.has_id = true;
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
        if (!decode_field(line.substr(0, eq), codepage, pair.name, what))
            return fail("name: " + what);
        if (pair.name.empty())
            return fail("an empty name");
        if (!decode_field(line.substr(eq + 1), codepage, pair.value, what))
            return fail("value: " + what);
        out.pairs.push_back(pair);
    }
    return true;
}

static bool needs_escape(unsigned char c, bool is_name, bool first)
{
    return c < 0x20 || c == 0x7F || c == '\\' || (is_name && (c == '=' || (first && c == '#')));
}

static void escape_ascii(char c, bool is_name, bool first, std::string &out)
{
    char hex[8];
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    case '=':
        out += is_name ? "\\=" : "=";
        return;
    }
    if ((unsigned char)c < 0x20 || c == 0x7F || (is_name && first && c == '#')) {
        snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)c);
        out += hex;
        return;
    }
    out += c;
}

static bool is_ascii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string encode_field(const std::string &text, int codepage, bool is_name)
{
    std::string out;
    out.reserve(text.size());
    // ASCII is the same in every Windows code page and in UTF-8, so most
    // texts need no converter. ASCII never occurs inside a longer UTF-8
    // sequence either, so the specials can be escaped in converted text.
    std::string utf8;
    const bool ascii = is_ascii(text);
    if (ascii || codepage_to_utf8(text, codepage, utf8)) {
        const std::string &readable = ascii ? text : utf8;
        size_t i = 0;
        while (i < readable.size()) {
            size_t plain = i;
            while (plain < readable.size() && !needs_escape((unsigned char)readable[plain], is_name, plain == 0))
                plain++;
            out.append(readable, i, plain - i);
            if (plain < readable.size())
                escape_ascii(readable[plain], is_name, plain == 0, out);
            i = plain + 1;
        }
        return out;
    }
    // Some byte has no character in the code page: convert byte by byte and
    // write the ones that do not convert as \xHH.
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            escape_ascii((char)c, is_name, i == 0, out);
            continue;
        }
        std::string one;
        if (codepage_to_utf8(std::string(1, (char)c), codepage, one)) {
            out += one;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
