#include "fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string tool_path()
{
    const char *other = getenv("KVNUPD_UNDER_TEST");
    return other && *other ? other : KVNUPD_PATH;
}

std::string octal(int mode)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%o", (unsigned)mode);
    return mode < 0 ? "none" : buf;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string line_of(const std::string &text, int n)
{
    std::vector<std::string> lines = lines_of(text);
    size_t at = n < 0 ? lines.size() - (size_t)-n : (size_t)n;
    if (at >= lines.size())
        return "(no line " + std::to_string(n) + ")";
    return lines[at];
}

std::string opening(const std::string &text, const std::string &want)
{
    return text.substr(0, want.size());
}

void kvnupd::SetUp()
{
    char tmpl[] = "/tmp/kvnupd-test.XXXXXX";
    dir = mkdtemp(tmpl);
}

void kvnupd::TearDown()
{
    std::system(("rm -rf " + sh_quote(dir)).c_str());
}

tool_result kvnupd::run(const std::vector<std::string> &args, const std::string &before, const std::string &stdin_file,
                        const std::string &stdout_file)
{
    std::string cmd = sh_quote(tool_path());
    for (const std::string &a : args)
        cmd += " " + sh_quote(a);
    std::string out = stdout_file.empty() ? path("out.txt") : stdout_file;
    cmd += " >" + sh_quote(out) + " 2>" + sh_quote(path("err.txt"));
    if (!stdin_file.empty())
        cmd += " <" + sh_quote(stdin_file);
    cmd = before + cmd;
    int status = std::system(("sh -c " + sh_quote(cmd + "; exit $?")).c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return { code, stdout_file.empty() ? slurp(out) : std::string(), slurp(path("err.txt")) };
}

std::string kvnupd::fake_image(size_t size)
{
    std::string image = minimal_pe(size);
    spit(path("image.exe"), image);
    return image;
}

tool_result kvnupd::on_terminal(const std::vector<std::string> &args)
{
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char *> argv = { (char *)"kvnupd" };
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(tool_path().c_str(), argv.data());
        _exit(127);
    }
    tool_result r = { -1, "", "" };
    if (pid < 0)
        return r;
    char buf[4096];
    for (;;) {
        ssize_t n = read(terminal, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the program has ended
        r.out.append(buf, (size_t)n);
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
    return r;
}

bool kvnupd::start_reading_build(int input, int sig, void (*how)(int), pid_t &pid)
{
    pid = fork();
    if (pid == 0) {
        int err = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(input, 0), dup2(null, 1), dup2(err, 2);
        signal(sig, how);
        struct rlimit no_core = { 0, 0 };
        setrlimit(RLIMIT_CORE, &no_core);
        execl(tool_path().c_str(), "kvnupd", "stf", "build", "-", "-o", path("out.stf").c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; pid > 0 && i < 2000; i++) {
        for (const std::string &f : listing())
            if (f.rfind(".out.stf.", 0) == 0)
                return true;
        usleep(5000);
    }
    return false;
}

std::vector<std::string> kvnupd::listing()
{
    std::string ls = path("ls.txt");
    std::system(("ls -A " + sh_quote(dir) + " >" + sh_quote(ls)).c_str());
    std::vector<std::string> names;
    std::istringstream in(slurp(ls));
    for (std::string name; std::getline(in, name);)
        if (name != "ls.txt" && name != "out.txt" && name != "err.txt")
            names.push_back(name);
    return names;
}
