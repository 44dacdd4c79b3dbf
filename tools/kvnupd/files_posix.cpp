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

namespace {

// The temporary file being written, for the signal handler: a fixed
// buffer it can read without allocating, changed only while the signals
// it handles are blocked. kvnupd writes one output at a time.
char temp_to_remove[4096];
volatile sig_atomic_t temp_registered = 0;
// Every signal whose default ends the process and that can be caught:
// Ctrl-C and Ctrl-\, kill, a closed terminal, a reader gone from a pipe
// (a message to "2>&1 | head"), timers and limits, and the faults. SIGXFSZ
// is ignored instead (prepare_standard_streams): the write then fails.
const int cleanup_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// The temporary file goes, the old output stays, and the process ends as
// the signal would have ended it. Only async-signal-safe calls: unlink,
// signal, raise.
extern "C" void remove_temp_and_die(int sig)
{
    if (temp_registered)
        unlink(temp_to_remove);
    signal(sig, SIG_DFL);
    raise(sig); // delivered as the handler returns
}

void install_cleanup_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : cleanup_signals) {
        struct sigaction now;
        // A signal ignored by whoever started kvnupd (nohup) stays ignored,
        // and one with a handler already (a sanitizer's) keeps it.
        if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : cleanup_signals)
            sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

// Holds off the cleanup signals while the registered path changes.
class signals_held {
public:
    signals_held()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before, nullptr); }

private:
    sigset_t before;
};

void register_temp(const std::string &path)
{
    snprintf(temp_to_remove, sizeof temp_to_remove, "%s", path.c_str());
    temp_registered = 1;
}

void unregister_temp(const std::string &path)
{
    if (temp_registered && path == temp_to_remove)
        temp_registered = 0;
}

} // namespace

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
    if (name.size() >= sizeof temp_to_remove) {
        why = strerror(ENAMETOOLONG);
        return false;
    }
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    install_cleanup_handlers();
    {
        signals_held held;
        file.fd = mkostemp(buf.data(), O_CLOEXEC); // O_CREAT | O_EXCL: never an existing file or link
        if (file.fd < 0) {
            why = strerror(errno);
            return false;
        }
        file.path = buf.data();
        register_temp(file.path);
    }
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
    signals_held held;
    if (!code && rename(file.path.c_str(), target.c_str()) != 0)
        code = errno;
    if (code) {
        why = strerror(code);
        return false;
    }
    unregister_temp(file.path);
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
        signals_held held;
        unlink(file.path.c_str());
        unregister_temp(file.path);
        file.path.clear();
    }
}

} // namespace platform

void prepare_standard_streams()
{
    signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
}
