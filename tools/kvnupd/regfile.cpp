#include "regfile.h"

#include <cstdio>

#include "codepage.h"

const char reg_hex_name_prefix[] = ";name in hex: ";

static bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

static bool has_control(const std::string &text)
{
    for (unsigned char c : text)
        if (is_control(c))
            return true;
    return false;
}

// A text whose last byte would take the closing quote as its second byte.
static bool ends_in_lead_byte(const std::string &text, int codepage)
{
    size_t at = 0;
    while (at < text.size())
        at += codepage_lead_byte(codepage, (unsigned char)text[at]) ? 2 : 1;
    return at > text.size();
}

bool reg_name_writable(const std::string &name, int codepage)
{
    return !has_control(name) && !ends_in_lead_byte(name, codepage);
}

// Only a backslash or a quote that is a character of its own is escaped:
// the same byte as the second half of a double-byte character stays as
// it is, or the file would read back with a character split.
static std::string quoted(const std::string &text, int codepage)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size(); at++) {
        char c = text[at];
        if (codepage_lead_byte(codepage, (unsigned char)c) && at + 1 < text.size()) {
            out += c;
            out += text[++at];
            continue;
        }
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

static std::string hex_list(const std::string &data)
{
    std::string out;
    char buf[8];
    for (size_t i = 0; i < data.size(); i++) {
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", (unsigned char)data[i]);
        out += buf;
    }
    return out;
}

static std::string hex_bytes(unsigned type, const std::string &data)
{
    char buf[24];
    snprintf(buf, sizeof buf, "hex(%x):", type);
    return buf + hex_list(data);
}

// The part after "=": a quoted string, a dword or hex bytes.
static std::string data_text(unsigned type, const std::string &data, int codepage)
{
    // A quoted string reads back with one NUL at its end: only such data
    // is written as one.
    if (type == 1 && !data.empty() && data.back() == '\0') {
        std::string text = data.substr(0, data.size() - 1);
        if (text.find('\0') == std::string::npos && !has_control(text) && !ends_in_lead_byte(text, codepage))
            return quoted(text, codepage);
    }
    if (type == 4 && data.size() == 4) {
        char buf[24];
        snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", (unsigned char)data[3], (unsigned char)data[2],
                 (unsigned char)data[1], (unsigned char)data[0]);
        return buf;
    }
    return hex_bytes(type, data);
}

void reg_file_key(reg_file &file, const std::string &key)
{
    if (key == file.key)
        return;
    file.text += "\n[" + key + "]\n";
    file.key = key;
}

bool reg_file_value(reg_file &file, const std::string &key, const char *name, unsigned type,
                    const std::string &data)
{
    reg_file_key(file, key);
    if (name && *name && !reg_name_writable(name, file.codepage)) {
        file.text += reg_hex_name_prefix + hex_list(name) + " = " + data_text(type, data, file.codepage) + "\n";
        return false;
    }
    file.text += name && *name ? quoted(name, file.codepage) : std::string("@");
    file.text += "=" + data_text(type, data, file.codepage) + "\n";
    return true;
}

void reg_file_string(reg_file &file, const std::string &key, const char *name, const std::string &data)
{
    reg_file_value(file, key, name, 1, data + '\0');
}

void reg_file_comment(reg_file &file, const std::string &comment)
{
    if (comment.empty()) {
        file.text += ";\n";
        return;
    }
    std::string line = "; ";
    for (unsigned char c : comment) {
        if (is_control(c)) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            line += buf;
        } else {
            line += (char)c;
        }
    }
    file.text += line + "\n";
}

bool reg_file_flush(reg_file &file, bool all)
{
    if (!file.sink || file.failed || (!all && file.text.size() < (1u << 20)))
        return !file.failed;
    file.failed = !file.sink(file.text);
    file.text.clear();
    return !file.failed;
}
