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

#include "exit_codes.h"
#include "files.h"
#include "files_platform.h"

namespace fs = std::filesystem;

namespace {

// The temporary files being written, and the folders made for them, for
// the signal handler: fixed buffers it can read without allocating,
// changed only while the signals it handles are blocked. kvnupd writes one
// output at a time, make three and the files they replace.
enum { CLEANUP_SLOTS = 8, CLEANUP_PATH = 4096 };
char temps_to_remove[CLEANUP_SLOTS][CLEANUP_PATH];
volatile sig_atomic_t temp_registered[CLEANUP_SLOTS];
char folders_to_remove[CLEANUP_SLOTS][CLEANUP_PATH];
volatile sig_atomic_t folder_registered[CLEANUP_SLOTS];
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

// The temporary files go, then the folders made for them (the last made
// first), the old outputs stay, and the process ends as the signal would
// have ended it. Only async-signal-safe calls: unlink, rmdir, signal,
// raise.
extern "C" void remove_temp_and_die(int sig)
{
    for (int i = 0; i < CLEANUP_SLOTS; i++)
        if (temp_registered[i])
            unlink(temps_to_remove[i]);
    for (int i = CLEANUP_SLOTS - 1; i >= 0; i--)
        if (folder_registered[i])
            rmdir(folders_to_remove[i]);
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

// Holds off the cleanup signals while a registered path changes.
using signals_held = platform::cleanup_held;

// A free slot takes the path; false when none is free or it is too long.
bool register_path(char (*paths)[CLEANUP_PATH], volatile sig_atomic_t *used, const std::string &path)
{
    if (path.size() >= CLEANUP_PATH)
        return false;
    for (int i = 0; i < CLEANUP_SLOTS; i++) {
        if (!used[i]) {
            snprintf(paths[i], CLEANUP_PATH, "%s", path.c_str());
            used[i] = 1;
            return true;
        }
    }
    return false;
}

void unregister_path(char (*paths)[CLEANUP_PATH], volatile sig_atomic_t *used, const std::string &path)
{
    for (int i = 0; i < CLEANUP_SLOTS; i++)
        if (used[i] && path == paths[i])
            used[i] = 0;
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
        // Read, write and execute: a set-user-ID, set-group-ID or sticky
        // bit is for the file that had it, not for new contents (a write
        // by its owner drops the first two as well).
        mode = from.st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string name = prefix + ".XXXXXX";
    if (name.size() >= CLEANUP_PATH) {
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
        if (!register_path(temps_to_remove, temp_registered, file.path)) {
            why = "too many outputs at once";
            discard(file);
            return false;
        }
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

bool finish(temp_file &file, std::string &why)
{
    if (file.fd < 0)
        return true;
    int code = 0;
    if (fsync(file.fd) != 0)
        code = errno;
    if (close(file.fd) != 0 && !code)
        code = errno;
    file.fd = -1;
    if (code)
        why = strerror(code);
    return !code;
}

bool replace(temp_file &file, const std::string &target, std::string &why)
{
    if (!finish(file, why))
        return false;
    signals_held held;
    if (rename(file.path.c_str(), target.c_str()) != 0) {
        why = strerror(errno);
        return false;
    }
    unregister_path(temps_to_remove, temp_registered, file.path);
    file.path.clear();
    return true;
}

bool place_new(temp_file &file, const std::string &target, std::string &why)
{
    if (!finish(file, why))
        return false;
    signals_held held;
    // Renamed only where the name is free; a file system without that
    // gets a second name for the file (refused where one is there), and
    // the temporary name goes.
    if (renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            why = strerror(errno);
            return false;
        }
        if (link(file.path.c_str(), target.c_str()) != 0) {
            why = strerror(errno);
            return false;
        }
        unlink(file.path.c_str());
    }
    unregister_path(temps_to_remove, temp_registered, file.path);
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
        unregister_path(temps_to_remove, temp_registered, file.path);
        file.path.clear();
    }
}

void release(temp_file &file)
{
    signals_held held;
    unregister_path(temps_to_remove, temp_registered, file.path);
    file.path.clear();
}

bool can_replace(const std::string &, std::string &)
{
    return true; // the folder's permissions decide, and a rename is tried
}

bool rename_over(const std::string &from, const std::string &to, std::string &why)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    why = strerror(errno);
    return false;
}

bool remove_file(const std::string &path, std::string &why)
{
    if (unlink(path.c_str()) == 0)
        return true;
    why = strerror(errno);
    return false;
}

void register_folder(const std::string &path)
{
    install_cleanup_handlers();
    signals_held held;
    register_path(folders_to_remove, folder_registered, path);
}

void unregister_folder(const std::string &path)
{
    signals_held held;
    unregister_path(folders_to_remove, folder_registered, path);
}

cleanup_held::cleanup_held()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &before);
}

cleanup_held::~cleanup_held()
{
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string program_path()
{
    std::error_code unknown;
    fs::path self = fs::read_symlink("/proc/self/exe", unknown);
    return unknown ? std::string() : self.string();
}

} // namespace platform

void prepare_standard_streams()
{
    signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
    // A standard stream closed by the caller (>&-) would be the number the
    // next file opened gets: an output's temporary file would take the
    // messages or the summary. Each closed one is held by /dev/null, open
    // the other way, so that using it still fails, as a closed one does.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            _exit(KVNUPD_REFUSED);
}
