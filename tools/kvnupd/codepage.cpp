#include "codepage.h"

#if defined(_WIN32)
#include <windows.h>

static bool to_wide(const std::string &in, UINT codepage, std::wstring &out)
{
    if (in.empty()) {
        out.clear();
        return true;
    }
    int n = MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), NULL, 0);
    if (n <= 0)
        return false;
    out.assign((size_t)n, L'\0');
    return MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), &out[0], n) == n;
}

static bool from_wide(const std::wstring &in, UINT codepage, std::string &out)
{
    if (in.empty()) {
        out.clear();
        return true;
    }
    BOOL lossy = FALSE;
    BOOL *check = codepage == CP_UTF8 ? NULL : &lossy;
    DWORD flags = codepage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codepage, flags, in.data(), (int)in.size(), NULL, 0, NULL, check);
    if (n <= 0 || lossy)
        return false;
    out.assign((size_t)n, '\0');
    return WideCharToMultiByte(codepage, flags, in.data(), (int)in.size(), &out[0], n, NULL, check) == n
           && !lossy;
}

bool utf8_to_codepage(const std::string &utf8, int codepage, std::string &out)
{
    std::wstring wide;
    return to_wide(utf8, CP_UTF8, wide) && from_wide(wide, (UINT)codepage, out);
}

bool codepage_to_utf8(const std::string &text, int codepage, std::string &out)
{
    std::wstring wide;
    return to_wide(text, (UINT)codepage, wide) && from_wide(wide, CP_UTF8, out);
}

#else
#include <errno.h>
#include <iconv.h>

static bool convert(const std::string &in, const std::string &from, const std::string &to,
                    std::string &out)
{
    out.clear();
    if (in.empty())
        return true;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == (iconv_t)-1)
        return false;
    std::string input = in;
    char *src = &input[0];
    size_t src_left = input.size();
    bool ok = true;
    char buf[4096];
    while (src_left > 0) {
        char *dst = buf;
        size_t dst_left = sizeof buf;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf, sizeof buf - dst_left);
        if (r == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
        // iconv counts characters it replaced rather than refused; a
        // replacement would change the text, so it is a failure too.
        if (r != (size_t)-1 && r > 0) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

bool utf8_to_codepage(const std::string &utf8, int codepage, std::string &out)
{
    return convert(utf8, "UTF-8", "CP" + std::to_string(codepage), out);
}

bool codepage_to_utf8(const std::string &text, int codepage, std::string &out)
{
    return convert(text, "CP" + std::to_string(codepage), "UTF-8", out);
}
#endif
