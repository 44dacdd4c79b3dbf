// What the unit tests of the registry readers and of verify share: the
// files in tools/kvnupd/testdata (exports that Wine's reg export wrote, and the
// preview of the update they come from), and text written as reg export
// writes it.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "codepage.h"

inline std::string testdata(const std::string &name)
{
    std::ifstream f(std::string(KVNUPD_TESTDATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// UTF-8 lines as reg export writes them: UTF-16LE after its mark, CR LF.
inline std::string regedit5(const std::string &utf8)
{
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += (char)(u & 0xFF);
        out += (char)(u >> 8);
    };
    size_t at = 0;
    uint32_t code = 0;
    while (at < utf8.size() && utf8_next(utf8, at, code)) {
        if (code == '\n')
            unit('\r');
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// A REGEDIT5 file's text as UTF-8 (its mark dropped, CR LF as LF), to edit.
inline std::string regedit5_text(const std::string &file)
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
