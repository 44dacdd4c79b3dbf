// The POSIX side of files.cpp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "files.h"
#include "files_platform.h"

namespace fs = std::filesystem;

namespace platform {

bool read_file(const std::string &path, std::string &bytes, uint64_t limit, bool &too_large, std::string &why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    bytes.clear();
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        too_large = (uint64_t)st.st_size > limit;
        if (too_large) {
            close(fd);
            return true;
        }
        bytes.reserve((size_t)st.st_size);
    }
    char buf[1 << 16];
    for (;;) {
        size_t room = limit + 1 - bytes.size() < sizeof buf ? (size_t)(limit + 1 - bytes.size()) : sizeof buf;
        if (room == 0)
            break;
        ssize_t n = ::read(fd, buf, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, (size_t)n);
    }
    close(fd);
    too_large = bytes.size() > limit;
    if (too_large)
        bytes.clear();
    return true;
}

bool follow_link(const std::string &path, std::string &target, std::string &why)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) {
        target = path;
        return true;
    }
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        why = error.message();
        return false;
    }
    target = resolved.string();
    return true;
}

bool create_temp(const std::string &prefix, const std::string &permissions_from, temp_file &file,
                 std::string &why)
{
    mode_t mode;
    struct stat from;
    if (!permissions_from.empty() && stat(permissions_from.c_str(), &from) == 0) {
        mode = from.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string name = prefix + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    file.fd = mkostemp(buf.data(), O_CLOEXEC); // O_CREAT | O_EXCL: never an existing file or link
    if (file.fd < 0) {
        why = strerror(errno);
        return false;
    }
    file.path = buf.data();
    if (fchmod(file.fd, mode) != 0) {
        why = strerror(errno);
        discard(file);
        return false;
    }
    return true;
}

bool write_all(temp_file &file, const std::string &bytes, std::string &why)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        at += (size_t)n;
    }
    return true;
}

bool replace(temp_file &file, const std::string &target, std::string &why)
{
    int code = 0;
    if (fsync(file.fd) != 0)
        code = errno;
    if (close(file.fd) != 0 && !code)
        code = errno;
    file.fd = -1;
    if (!code && rename(file.path.c_str(), target.c_str()) != 0)
        code = errno;
    if (code) {
        why = strerror(code);
        return false;
    }
    file.path.clear();
    return true;
}

void discard(temp_file &file)
{
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.path.empty()) {
        unlink(file.path.c_str());
        file.path.clear();
    }
}

} // namespace platform

void prepare_standard_streams()
{
    signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
}
