#include "regfile.h"

#include <cstdio>

#include "codepage.h"

const char reg_hex_name_prefix[] = ";name in hex: ";

static bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

static bool has_control(std::string_view text)
{
    for (unsigned char c : text)
        if (is_control(c))
            return true;
    return false;
}

// A text whose last byte would take the closing quote as its second byte.
static bool ends_in_lead_byte(std::string_view text, int codepage)
{
    size_t at = 0;
    while (at < text.size())
        at += codepage_lead_byte(codepage, (unsigned char)text[at]) ? 2 : 1;
    return at > text.size();
}

bool reg_name_writable(std::string_view name, int codepage)
{
    return !has_control(name) && !ends_in_lead_byte(name, codepage);
}

// Only a backslash or a quote that is a character of its own is escaped:
// the same byte as the second half of a double-byte character stays as
// it is, or the file would read back with a character split. Written
// straight into the file, a megabyte at a time.
static void write_quoted(reg_file &file, std::string_view text)
{
    file.text += '"';
    for (size_t at = 0; at < text.size(); at++) {
        char c = text[at];
        if (codepage_lead_byte(file.codepage, (unsigned char)c) && at + 1 < text.size()) {
            file.text += c;
            file.text += text[++at];
        } else {
            if (c == '\\' || c == '"')
                file.text += '\\';
            file.text += c;
        }
        if ((at & 0xFFFF) == 0)
            reg_file_flush(file);
    }
    file.text += '"';
}

static void write_hex_list(reg_file &file, std::string_view data)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); i++) {
        if (i)
            file.text += ',';
        file.text += digits[(unsigned char)data[i] >> 4];
        file.text += digits[(unsigned char)data[i] & 15];
        if ((i & 0xFFFF) == 0)
            reg_file_flush(file);
    }
}

// The part after "=": a quoted string, a dword or hex bytes.
static void write_data(reg_file &file, unsigned type, std::string_view data)
{
    // A quoted string reads back with one NUL at its end: only such data
    // is written as one.
    if (type == 1 && !data.empty() && data.back() == '\0') {
        std::string_view text = data.substr(0, data.size() - 1);
        if (text.find('\0') == std::string_view::npos && !has_control(text) && !ends_in_lead_byte(text, file.codepage)) {
            write_quoted(file, text);
            return;
        }
    }
    char buf[24];
    if (type == 4 && data.size() == 4) {
        snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", (unsigned char)data[3], (unsigned char)data[2],
                 (unsigned char)data[1], (unsigned char)data[0]);
        file.text += buf;
        return;
    }
    snprintf(buf, sizeof buf, "hex(%x):", type);
    file.text += buf;
    write_hex_list(file, data);
}

void reg_file_key(reg_file &file, const std::string &key)
{
    if (key == file.key)
        return;
    file.text += "\n[" + key + "]\n";
    file.key = key;
    file.counts.keys.insert(key);
}

bool reg_file_named_value(reg_file &file, const std::string &key, std::string_view name, unsigned type,
                          std::string_view data)
{
    reg_file_key(file, key);
    bool writable = name.empty() || reg_name_writable(name, file.codepage);
    if (!writable)
        file.counts.hex_names++;
    file.counts.values++;
    if (file.counting)
        return writable;
    if (!writable) {
        file.text += reg_hex_name_prefix;
        write_hex_list(file, name);
        file.text += " = ";
    } else if (name.empty()) {
        file.text += "@=";
    } else {
        write_quoted(file, name);
        file.text += '=';
    }
    write_data(file, type, data);
    file.text += '\n';
    return writable;
}

bool reg_file_value(reg_file &file, const std::string &key, const char *name, unsigned type, std::string_view data)
{
    return reg_file_named_value(file, key, name ? name : "", type, data);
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
