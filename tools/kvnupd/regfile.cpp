#include "regfile.h"

#include <cstdio>

static std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

static bool has_control(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

static std::string hex_bytes(unsigned type, const std::string &data)
{
    char buf[16];
    snprintf(buf, sizeof buf, "hex(%x):", type);
    std::string out = buf;
    for (size_t i = 0; i < data.size(); i++) {
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", (unsigned char)data[i]);
        out += buf;
    }
    return out;
}

void reg_file_key(reg_file &file, const std::string &key)
{
    if (key == file.key)
        return;
    file.text += "\n[" + key + "]\n";
    file.key = key;
}

void reg_file_value(reg_file &file, const std::string &key, const char *name, unsigned type,
                    const std::string &data)
{
    reg_file_key(file, key);
    file.text += name && *name ? quoted(name) : std::string("@");
    file.text += "=";
    std::string text = data;
    if (type == 1 && !text.empty() && text.back() == '\0')
        text.pop_back();
    if (type == 1 && text.find('\0') == std::string::npos && !has_control(text)) {
        file.text += quoted(text);
    } else if (type == 4 && data.size() == 4) {
        char buf[24];
        snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", (unsigned char)data[3],
                 (unsigned char)data[2], (unsigned char)data[1], (unsigned char)data[0]);
        file.text += buf;
    } else {
        file.text += hex_bytes(type, data);
    }
    file.text += "\n";
}

void reg_file_string(reg_file &file, const std::string &key, const char *name, const std::string &data)
{
    reg_file_value(file, key, name, 1, data + '\0');
}

void reg_file_comment(reg_file &file, const std::string &comment)
{
    file.text += comment.empty() ? ";\n" : "; " + comment + "\n";
}
