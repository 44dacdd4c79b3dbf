#include "registry_exports.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "codepage.h"

std::string testdata(const std::string &name)
{
    std::ifstream f(std::string(KVNUPD_TESTDATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string utf16le(const std::u16string &text)
{
    std::string out;
    for (char16_t u : text) {
        out += (char)(u & 0xFF);
        out += (char)(u >> 8);
    }
    return out;
}

std::string regedit5(const std::string &utf8)
{
    std::u16string units;
    size_t at = 0;
    uint32_t code = 0;
    while (at < utf8.size() && utf8_next(utf8, at, code)) {
        if (code == '\n')
            units += u'\r';
        if (code >= 0x10000) {
            units += (char16_t)(0xD800 + ((code - 0x10000) >> 10));
            units += (char16_t)(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += (char16_t)code;
        }
    }
    return "\xFF\xFE" + utf16le(units);
}

std::string regedit5_text(const std::string &file)
{
    std::string out;
    for (size_t i = 2; i + 1 < file.size(); i += 2) {
        uint32_t u = (unsigned char)file[i] | (unsigned char)file[i + 1] << 8;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < file.size()) {
            uint32_t low = (unsigned char)file[i + 2] | (unsigned char)file[i + 3] << 8;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (u != '\r')
            utf8_append(u, out);
    }
    return out;
}
