// The code pages' converter on Windows: the Win32 code-page functions,
// which are the reference (Kelvane reads the bytes with them).
#include <windows.h>

#include "codepage_platform.h"

namespace {

// Converts one character at a time between bytes and a single UTF-16 unit, for the code page fixed
// at construction; open_platform_converter makes one only after IsValidCodePage has accepted the
// number.
class win32_converter : public platform_converter {
public:
    explicit win32_converter(UINT codepage) : codepage(codepage) {}

    bool decode(const unsigned char *bytes, size_t n, uint32_t &code) override
    {
        WCHAR out[4];
        int got = MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, (const char *)bytes, (int)n, out, 4);
        // Invalid bytes give 0 and a surrogate pair gives 2, so exactly one unit is let through.
        if (got != 1)
            return false;
        code = out[0];
        return true;
    }

    bool encode(uint32_t code, std::string &bytes) override
    {
        WCHAR in = (WCHAR)code;
        char out[8];
        BOOL lossy = FALSE;
        int got = WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, NULL, &lossy);
        // lossy is set when the default character stood in for one the code page lacks.
        if (got <= 0 || lossy)
            return false;
        bytes.assign(out, (size_t)got);
        return true;
    }

private:
    UINT codepage;
};

} // namespace

std::unique_ptr<platform_converter> open_platform_converter(int codepage)
{
    if (!IsValidCodePage((UINT)codepage))
        return nullptr;
    return std::unique_ptr<platform_converter>(new win32_converter((UINT)codepage));
}
