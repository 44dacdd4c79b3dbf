// The code pages' converter on Linux: iconv, whose tables differ from
// Windows' in places that codepage_fixes.inc mends.
#include <iconv.h>

#include "codepage_platform.h"

namespace {

class iconv_converter : public platform_converter {
public:
    iconv_converter(iconv_t to_unicode, iconv_t from_unicode) : to_unicode(to_unicode), from_unicode(from_unicode) {}
    ~iconv_converter() override
    {
        iconv_close(to_unicode);
        iconv_close(from_unicode);
    }
    iconv_converter(const iconv_converter &) = delete;
    iconv_converter &operator=(const iconv_converter &) = delete;

    bool decode(const unsigned char *bytes, size_t n, uint32_t &code) override
    {
        std::string out;
        if (!run(to_unicode, (const char *)bytes, n, out) || out.size() != 4)
            return false;
        code = (uint32_t)(unsigned char)out[0] | (uint32_t)(unsigned char)out[1] << 8
               | (uint32_t)(unsigned char)out[2] << 16 | (uint32_t)(unsigned char)out[3] << 24;
        return true;
    }

    bool encode(uint32_t code, std::string &bytes) override
    {
        const char in[4] = { (char)code, (char)(code >> 8), (char)(code >> 16), (char)(code >> 24) };
        return run(from_unicode, in, 4, bytes);
    }

private:
    iconv_t to_unicode, from_unicode;

    // iconv counts the characters it replaced rather than refused; a
    // replacement changes the text, so it is a failure here.
    static bool run(iconv_t cd, const char *in, size_t n, std::string &out)
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char buf[32];
        char *src = (char *)in, *dst = buf;
        size_t src_left = n, dst_left = sizeof buf;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        if (r != 0 || src_left != 0)
            return false;
        // A converter with state (composing 1255 and 1258) may hold a
        // character back until it is told the input has ended.
        if (iconv(cd, nullptr, nullptr, &dst, &dst_left) != 0)
            return false;
        out.assign(buf, sizeof buf - dst_left);
        return true;
    }
};

} // namespace

std::unique_ptr<platform_converter> open_platform_converter(int codepage)
{
    std::string name = "CP" + std::to_string(codepage);
    iconv_t to_unicode = iconv_open("UTF-32LE", name.c_str());
    iconv_t from_unicode = iconv_open(name.c_str(), "UTF-32LE");
    if (to_unicode != (iconv_t)-1 && from_unicode != (iconv_t)-1)
        return std::unique_ptr<platform_converter>(new iconv_converter(to_unicode, from_unicode));
    if (to_unicode != (iconv_t)-1)
        iconv_close(to_unicode);
    if (from_unicode != (iconv_t)-1)
        iconv_close(from_unicode);
    return nullptr;
}
