#include "regedit4_reader.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The lead bytes of Windows' double-byte code pages: on Windows as the
// system tells them, elsewhere as its code-page tables give them (CPINFO's
// LeadByte ranges).
bool lead_byte(int codepage, unsigned char c)
{
#if defined(_WIN32)
    return IsDBCSLeadByteEx((UINT)codepage, c);
#else
    switch (codepage) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    }
    return false;
#endif
}

// A quoted string from text[at] ('"'): only \\ and \" are escapes.
bool read_quoted(const std::string &text, size_t &at, std::string &out, int codepage)
{
    if (at >= text.size() || text[at] != '"')
        return false;
    out.clear();
    for (at++; at < text.size(); at++) {
        char c = text[at];
        if (lead_byte(codepage, (unsigned char)c) && at + 1 < text.size()) {
            out += c;
            out += text[++at];
            continue;
        }
        if (c == '"') {
            at++;
            return true;
        }
        if (c == '\\') {
            if (at + 1 >= text.size() || (text[at + 1] != '\\' && text[at + 1] != '"'))
                return false;
            c = text[++at];
        }
        out += c;
    }
    return false;
}

// "hh,hh,..." to the end of the text (empty allowed).
bool read_hex_list(const std::string &text, size_t at, std::string &out)
{
    out.clear();
    if (at == text.size())
        return true;
    for (;;) {
        if (at + 2 > text.size() || !hex_digit(text[at]) || !hex_digit(text[at + 1]))
            return false;
        out += (char)strtoul(text.substr(at, 2).c_str(), nullptr, 16);
        at += 2;
        if (at == text.size())
            return true;
        if (text[at] != ',')
            return false;
        at++;
    }
}

// The data after "=": the whole rest of the line.
bool read_data(const std::string &text, regedit4_value &v, int codepage)
{
    if (!text.empty() && text[0] == '"') {
        size_t at = 0;
        std::string s;
        if (!read_quoted(text, at, s, codepage) || at != text.size())
            return false;
        v.type = 1;
        v.data = s + '\0';
        return true;
    }
    if (text.compare(0, 6, "dword:") == 0) {
        if (text.size() != 14)
            return false;
        for (size_t i = 6; i < 14; i++)
            if (!hex_digit(text[i]))
                return false;
        unsigned long n = strtoul(text.c_str() + 6, nullptr, 16);
        v.type = 4;
        v.data = std::string({ (char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24) });
        return true;
    }
    if (text.compare(0, 4, "hex(") == 0) {
        size_t close = text.find("):");
        if (close == std::string::npos || close == 4)
            return false;
        for (size_t i = 4; i < close; i++)
            if (!hex_digit(text[i]))
                return false;
        v.type = (unsigned)strtoul(text.substr(4, close - 4).c_str(), nullptr, 16);
        return read_hex_list(text, close + 2, v.data);
    }
    if (text.compare(0, 4, "hex:") == 0) {
        v.type = 3;
        return read_hex_list(text, 4, v.data);
    }
    return false;
}

} // namespace

int regedit4_default_codepage()
{
#if defined(_WIN32)
    return (int)GetACP();
#else
    return 1252;
#endif
}

bool read_regedit4(const std::string &text, std::vector<regedit4_value> &values, std::string &error,
                   int codepage)
{
    values.clear();
    std::string key;
    size_t at = 0;
    for (int line_no = 1; at < text.size(); line_no++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(line_no) + ": " + why + ": " + line.substr(0, 200);
            return false;
        };
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F)
                return fail("a control character");
        if (line_no == 1) {
            if (line != "REGEDIT4")
                return fail("not the REGEDIT4 header");
            continue;
        }
        if (line.empty())
            continue;
        if (line[0] == ';') {
            static const char prefix[] = ";name in hex: ";
            if (line.compare(0, sizeof prefix - 1, prefix) != 0)
                continue;
            size_t eq = line.find(" = ", sizeof prefix - 1);
            regedit4_value v;
            v.key = key;
            v.line = line_no;
            if (key.empty() || eq == std::string::npos)
                return fail("a hex-named value without a key or data");
            if (!read_hex_list(line.substr(0, eq), sizeof prefix - 1, v.name) || v.name.empty())
                return fail("a hex name that is not hh,hh,...");
            if (!read_data(line.substr(eq + 3), v, codepage))
                return fail("data that is not a string, dword or hex");
            values.push_back(v);
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3 || line.find_first_of("[]", 1) != line.size() - 1)
                return fail("a key line that is not [key]");
            key = line.substr(1, line.size() - 2);
            continue;
        }
        if (key.empty())
            return fail("a value before any key");
        regedit4_value v;
        v.key = key;
        v.line = line_no;
        size_t p = 0;
        if (line[0] == '@') {
            v.is_default = true;
            p = 1;
        } else if (!read_quoted(line, p, v.name, codepage)) {
            return fail("neither a comment, a key nor a value");
        } else if (v.name.empty()) {
            return fail("an empty quoted name (the default value is @)");
        }
        if (p >= line.size() || line[p] != '=')
            return fail("no '=' after the name");
        if (!read_data(line.substr(p + 1), v, codepage))
            return fail("data that is not a string, dword or hex");
        values.push_back(v);
    }
    if (text.empty() || text.back() != '\n')
        return (error = "the file does not end with a line break"), false;
    return true;
}
