// The platform's converter, which the code-page tables (codepage.cpp) ask
// about one character at a time: iconv on Linux (codepage_iconv.cpp), the
// Win32 code-page functions on Windows (codepage_win32.cpp). Its answers
// are mended where the two disagree before any conversion reads them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

class platform_converter {
public:
    virtual ~platform_converter() = default;
    // The character that the bytes are, whole; false when they are none.
    virtual bool decode(const unsigned char *bytes, size_t n, uint32_t &code) = 0;
    // The bytes the code page writes for the character, refusing a best
    // fit; false when it has none.
    virtual bool encode(uint32_t code, std::string &bytes) = 0;
};

// The code page's converter; nullptr when the platform has none.
std::unique_ptr<platform_converter> open_platform_converter(int codepage);
