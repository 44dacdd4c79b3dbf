#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + strerror(errno);
        return false;
    }
    bytes.clear();
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size > 0)
            bytes.reserve((size_t)size);
        fseek(f, 0, SEEK_SET);
    }
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        error = path + ": read error";
    return ok;
}

bool write_whole_file(const std::string &path, const std::string &bytes, std::string &error)
{
    std::string temp = path + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f) {
        error = temp + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
#if defined(_WIN32)
    remove(path.c_str()); // rename does not replace on Windows
#endif
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write";
        remove(temp.c_str());
        return false;
    }
    return true;
}
