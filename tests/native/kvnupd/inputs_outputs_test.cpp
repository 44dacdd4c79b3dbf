// Files in and out: every output whole or not at all, never through a link
// or over an input, with a new file's mode; a failed write, a signal or a
// limit leaves nothing behind; a folder or an unreadable file is refused
// with its cause alone.
#include "fixture.h"

namespace {

// The same rule for every command that writes a file, whatever its
// inputs' modes (0700 here): a new output gets 0666 less the umask, one
// that is there keeps its own permissions, though not a set-user-ID,
// set-group-ID or sticky bit, which no write by its owner keeps either.
TEST_F(kvnupd, every_output_takes_the_mode_of_a_new_file_or_keeps_its_own)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    spit(path("update.stf"), stf_file('D', 'E', { { "A", "B" } }));
    ASSERT_EQ(run({ "preview", path("u.exe"), "--install-dir", "C:\\K", "-o", path("preview.reg") }).exit_code, 0);
    for (const char *input : { "image.exe", "u.exe", "src.txt", "update.stf", "preview.reg" })
        chmod(path(input).c_str(), 0700);
    const std::string out = path("output");
    struct { const char *name; std::vector<std::string> args; } commands[] = {
        { "stf build", { "stf", "build", path("src.txt"), "-o", out } },
        { "stf dump", { "stf", "dump", path("update.stf"), "-o", out } },
        { "pack", { "pack", path("image.exe"), "-o", out } },
        { "inspect", { "inspect", path("u.exe"), "-o", out } },
        { "preview", { "preview", path("u.exe"), "--install-dir", "C:\\K", "--stf", path("update.stf"), "-o", out } },
        { "verify", { "verify", path("preview.reg"), path("preview.reg"), "-o", out } },
    };
    struct {
        const char *umask;
        int existing; // the output's mode before the run; -1: no output yet
        mode_t expected;
    } modes[] = {
        { "022", -1, 0644 },   { "077", -1, 0600 },   { "002", -1, 0664 },   { "022", 0600, 0600 },
        { "077", 0755, 0755 }, { "022", 0640, 0640 }, { "022", 04755, 0755 }, { "002", 02770, 0770 },
        { "022", 01666, 0666 },
    };
    for (const auto &c : commands) {
        for (const auto &m : modes) {
            const std::string name = std::string(c.name) + ", umask " + m.umask + ", "
                                     + (m.existing < 0 ? "a new output" : "an output of mode " + octal(m.existing));
            unlink(out.c_str());
            if (m.existing >= 0) {
                spit(out, "an earlier output");
                chmod(out.c_str(), (mode_t)m.existing);
            }
            tool_result r = run(c.args, "umask " + std::string(m.umask) + "; ");
            ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0) << name;
            EXPECT_EQ(octal((int)(st.st_mode & 07777)), octal((int)m.expected)) << name;
            EXPECT_NE(slurp(out), "an earlier output") << name << ": the output was written";
        }
    }
}

// Outputs: whole or not at all, never through a link or over an input

TEST_F(kvnupd, outputs_never_write_through_or_over_what_is_there)
{
    spit(path("src.txt"), "A=B\n");
    spit(path("victim"), "precious");
    ASSERT_EQ(symlink(path("victim").c_str(), path("out.stf.tmp").c_str()), 0);
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(path("victim")), "precious") << "a link where a temporary file might go";
    EXPECT_EQ(slurp(path("out.stf")).substr(0, 6), "{STF2}");
    char link_target[64] = {};
    EXPECT_GT(readlink(path("out.stf.tmp").c_str(), link_target, sizeof link_target), 0) << "the user's file stays";

    // A link as the output: the file it leads to is replaced; the link stays.
    spit(path("real.stf"), "old");
    ASSERT_EQ(symlink("real.stf", path("link.stf").c_str()), 0);
    r = run({ "stf", "build", path("src.txt"), "-o", path("link.stf") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(path("link.stf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(path("real.stf")).substr(0, 6), "{STF2}");

    // A pipe (like /dev/stdout) is not replaced by a plain file.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    r = run({ "stf", "build", path("src.txt"), "-o", path("fifo") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("fifo: is not a regular file; \"-o -\" writes to standard output"), std::string::npos) << r.err;
    ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(path("fifo").c_str());

    // The user's own x.stf.tmp is neither used nor removed.
    spit(path("x.stf.tmp"), "mine");
    EXPECT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("x.stf") }).exit_code, 0);
    EXPECT_EQ(slurp(path("x.stf.tmp")), "mine");
}

// /dev/stdout onto a pipe is the pipe, reached through a link: not a file
// to replace, and the message says how standard output is written.
TEST_F(kvnupd, dev_stdout_onto_a_pipe_is_named_as_no_regular_file)
{
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    std::string cmd = "{ " + sh_quote(tool_path()) + " stf build " + sh_quote(path("src.txt"))
                      + " -o /dev/stdout 2>" + sh_quote(path("err.txt")) + "; echo $? >" + sh_quote(path("code.txt"))
                      + "; } | cat >" + sh_quote(path("piped.txt"));
    ASSERT_EQ(std::system(("sh -c " + sh_quote(cmd)).c_str()), 0);
    EXPECT_EQ(slurp(path("code.txt")), "1\n");
    EXPECT_EQ(slurp(path("err.txt")), "kvnupd: /dev/stdout: is not a regular file; \"-o -\" writes to standard output\n");
    EXPECT_EQ(slurp(path("piped.txt")), "");
}

// An empty path (an unset variable) is refused wherever a path goes, as
// a usage error that names the argument.
TEST_F(command_line, an_empty_path_is_refused_everywhere)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    ASSERT_EQ(here({ "stf", "build", "src.txt", "-o", "a.stf" }).exit_code, 0);
    struct { std::vector<std::string> args; const char *first_line; } cases[] = {
        { { "stf", "build", "", "-o", "b.stf" }, "kvnupd: stf build: SOURCE: an empty path" },
        { { "stf", "build", "src.txt", "-o", "" }, "kvnupd: stf build: --output: an empty path" },
        { { "stf", "dump", "" }, "kvnupd: stf dump: FILE: an empty path" },
        { { "stf", "dump", "a.stf", "-o", "" }, "kvnupd: stf dump: --output: an empty path" },
        { { "pack", "", "-o", "b.exe" }, "kvnupd: pack: IMAGE: an empty path" },
        { { "pack", "image.exe", "-o", "" }, "kvnupd: pack: --output: an empty path" },
        { { "inspect", "" }, "kvnupd: inspect: IMAGE: an empty path" },
        { { "inspect", "image.exe", "-o", "" }, "kvnupd: inspect: --output: an empty path" },
        { { "preview", "", "--install-dir", "C:\\K" }, "kvnupd: preview: IMAGE: an empty path" },
        { { "preview", "image.exe", "--install-dir", "C:\\K", "--stf", "" }, "kvnupd: preview: --stf: an empty path" },
        { { "preview", "image.exe", "--install-dir", "C:\\K", "-o", "" }, "kvnupd: preview: --output: an empty path" },
    };
    for (const auto &c : cases) {
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.first_line;
        std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(lines[1].rfind("kvnupd: usage: ", 0), 0u) << lines[1];
        EXPECT_EQ(r.out, "") << c.first_line;
    }
    EXPECT_FALSE(exists(path("b.stf")) || exists(path("b.exe")));
}

TEST_F(kvnupd, an_output_that_is_an_input_is_refused)
{
    fake_image(6001);
    spit(path("g.txt"), "A=B\n");
    ASSERT_EQ(symlink("g.txt", path("g-link.txt").c_str()), 0);
    ASSERT_EQ(link(path("image.exe").c_str(), path("image-hard.exe").c_str()), 0);
    ASSERT_EQ(run({ "stf", "build", path("g.txt"), "-o", path("g.stf") }).exit_code, 0);
    struct { const char *name; std::vector<std::string> args; std::string kept; } cases[] = {
        { "stf build onto its source", { "stf", "build", path("g.txt"), "-o", path("g.txt") }, "g.txt" },
        { "through a link", { "stf", "build", path("g-link.txt"), "-o", path("g.txt") }, "g.txt" },
        { "stf dump onto its file", { "stf", "dump", path("g.stf"), "-o", path("g.stf") }, "g.stf" },
        { "pack onto its image", { "pack", path("image.exe"), "-o", path("image-hard.exe") }, "image.exe" },
        { "inspect onto its image", { "inspect", path("image.exe"), "-o", path("image.exe") }, "image.exe" },
        { "preview onto --stf", { "preview", path("image.exe"), "--install-dir", "C:\\K", "--stf", path("g.stf"), "-o", path("g.stf") }, "g.stf" },
    };
    for (const auto &c : cases) {
        std::string before = slurp(path(c.kept));
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(slurp(path(c.kept)), before) << c.name;
    }
}

TEST_F(kvnupd, standard_input_and_output)
{
    spit(path("src.txt"), "#@id=EN\nA=B\n");
    tool_result r = run({ "stf", "build", "-", "-o", "-" }, "", path("src.txt"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("{STF2}\x15\0\0\0\0\x42\0\x41" "EN" "A\0B\0\0", 21));
    spit(path("a.stf"), r.out);
    r = run({ "stf", "dump", "-" }, "", path("a.stf"));
    EXPECT_EQ(r.out, "#@id=EN\nA=B\n");
    // Text outputs to a file, through the same safe writing.
    fake_image(6001);
    for (std::vector<std::string> args : { std::vector<std::string>{ "stf", "dump", path("a.stf"), "-o", path("out.file") },
                                           { "inspect", path("image.exe"), "-o", path("out.file") },
                                           { "preview", path("image.exe"), "--install-dir", "C:\\K", "-o", path("out.file") } }) {
        unlink(path("out.file").c_str());
        r = run(args);
        EXPECT_TRUE(r.out.empty()) << args[0];
        EXPECT_FALSE(slurp(path("out.file")).empty()) << args[0];
    }
}

TEST_F(kvnupd, errors_name_the_path_the_user_gave)
{
    spit(path("src.txt"), "A=B\n");
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("no-such-folder/x.stf") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(path("no-such-folder/x.stf") + ":"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("XXXXXX"), std::string::npos) << r.err;
}

// A failed write is a failure, and leaves nothing behind

TEST_F(kvnupd, writes_that_fail_exit_non_zero)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--setting", "A=1" }).exit_code, 0);
    spit(path("src.txt"), "A=B\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("a.stf") }).exit_code, 0);
    std::vector<std::vector<std::string>> commands = {
        { "stf", "dump", path("a.stf") },
        { "inspect", path("u.exe") },
        { "preview", path("u.exe"), "--install-dir", "C:\\K" },
        { "stf", "build", path("src.txt"), "-o", "-" },
        { "pack", path("image.exe"), "-o", "-" },
    };
    for (const auto &args : commands) {
        tool_result r = run(args, "", "", "/dev/full");
        EXPECT_NE(r.exit_code, 0) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("standard output: No space left on device"), std::string::npos) << r.err;
    }
}

// --help and --version are the command's output like any other: when it
// cannot be written, the exit code says so.
TEST_F(kvnupd, help_and_version_that_cannot_be_written_fail)
{
    for (std::vector<std::string> args : { std::vector<std::string>{ "--help" }, { "--version" }, { "stf", "--help" },
                                           { "stf", "build", "--help" }, { "preview", "--help" } }) {
        tool_result r = run(args, "", "", "/dev/full");
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args.back();
        EXPECT_EQ(r.err, "kvnupd: standard output: No space left on device\n") << args[0] << " " << args.back();
    }
}

TEST_F(kvnupd, a_file_size_limit_leaves_no_partial_file)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 200; i++)
        pairs.push_back({ "STR_" + std::to_string(i), std::string(40, 'v') });
    spit(path("big.stf"), stf_file('E', 'N', pairs));
    std::vector<std::string> before = listing();
    // A limit of 4 KiB; with SIGXFSZ ignored (as many shells and Python
    // leave it) the write fails instead of killing the process.
    const std::string limit = "ulimit -f 8; trap '' XFSZ; ";
    struct { const char *name; std::vector<std::string> args; const char *file; } cases[] = {
        { "preview -o", { "preview", path("u.exe"), "--install-dir", "C:\\K", "--stf", path("big.stf"), "-o", path("p.reg") }, "p.reg" },
        { "stf dump -o", { "stf", "dump", path("big.stf"), "-o", path("d.txt") }, "d.txt" },
        { "pack -o", { "pack", path("u.exe"), "-o", path("big.exe") }, "big.exe" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args, limit);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(std::string(c.file) + ": File too large"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(listing(), before) << c.name << ": nothing left behind";
    }
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\K", "--stf", path("big.stf") }, limit, "",
                        path("shell.reg"));
    EXPECT_NE(r.exit_code, 0) << "a .reg cut by the limit";
    EXPECT_NE(r.err.find("standard output: File too large"), std::string::npos) << r.err;
}

// Ctrl-C, kill and a closed terminal while an output is open: the
// temporary file goes, the old output stays, and the process ends by the
// signal. kvnupd stf build makes its output before it reads standard
// input, where it waits here on a pipe that stays open.
TEST_F(kvnupd, a_signal_removes_the_temporary_file)
{
    ASSERT_EQ(mkfifo(path("source.fifo").c_str(), 0600), 0);
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGABRT }) {
        const std::string name = strsignal(sig);
        spit(path("out.stf"), "old output");
        std::vector<std::string> before = listing();
        int source = open(path("source.fifo").c_str(), O_RDWR | O_CLOEXEC); // a writer that never closes
        ASSERT_GE(source, 0);
        ASSERT_EQ(write(source, "#@id=DE\nA=", 10), 10);
        // The temporary file appears beside out.stf; then the signal.
        pid_t pid = -1;
        bool made = start_reading_build(source, sig, SIG_DFL, pid);
        ASSERT_GE(pid, 0) << name;
        EXPECT_TRUE(made) << name << ": no temporary file while reading";
        kill(pid, made ? sig : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(source);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << name << ": status " << status;
        EXPECT_EQ(listing(), before) << name << ": nothing left behind";
        EXPECT_EQ(slurp(path("out.stf")), "old output") << name;
    }
}

// A signal that whoever started kvnupd ignores stays ignored: nohup
// ignores SIGHUP, a shell's background job SIGINT and SIGQUIT. Sent while
// the output is open, it changes nothing: kvnupd reads on to the end of
// its input and writes the output as ever.
TEST_F(kvnupd, a_signal_ignored_at_start_stays_ignored)
{
    for (int sig : { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE }) {
        const std::string name = strsignal(sig);
        spit(path("out.stf"), "old output");
        std::vector<std::string> before = listing();
        int source[2];
        ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);
        ASSERT_EQ(write(source[1], "#@id=DE\nA=", 10), 10);
        pid_t pid = -1;
        bool made = start_reading_build(source[0], sig, SIG_IGN, pid);
        close(source[0]);
        ASSERT_GE(pid, 0) << name;
        EXPECT_TRUE(made) << name << ": no temporary file while reading";
        // A handler would run as the signal arrives, before kvnupd reads on.
        EXPECT_EQ(kill(pid, sig), 0) << name;
        EXPECT_EQ(write(source[1], "1\n", 2), 2) << name;
        close(source[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": ignored at start, yet " << (WIFSIGNALED(status) ? "ended by " + std::string(strsignal(WTERMSIG(status)))
                                                                          : "exit " + std::to_string(WEXITSTATUS(status)))
            << "; " << slurp(path("err.txt"));
        EXPECT_EQ(slurp(path("out.stf")), stf_file('D', 'E', { { "A", "1" } })) << name;
        EXPECT_EQ(listing(), before) << name << ": nothing left behind";
    }
}

// The reader of stderr gone ("2>&1 | head -n1"): kvnupd ends by SIGPIPE
// while it warns, as a program in a pipe does, and leaves no temporary
// file beside its output. The warnings are more than a pipe holds, so
// the end comes while they are written.
TEST_F(kvnupd, a_closed_message_pipe_leaves_no_temporary_file)
{
    std::string source = "#@id=DE\n";
    for (int i = 0; i < 20000; i++)
        source += "STR_" + std::to_string(i) + " =x\n";
    spit(path("src.txt"), source);
    std::vector<std::string> before = listing();
    std::string cmd = "cd " + sh_quote(dir) + " && " + sh_quote(tool_path())
                      + " stf build - -o out.stf <src.txt 2>&1 >/dev/null | head -n1 >first.txt;"
                        " echo ${PIPESTATUS[0]} >status.txt";
    ASSERT_EQ(std::system(("bash -c " + sh_quote(cmd)).c_str()), 0);
    EXPECT_EQ(slurp(path("status.txt")), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(slurp(path("first.txt")).rfind("kvnupd: warning: standard input: line 2: the name \"STR_0 \"", 0), 0u)
        << slurp(path("first.txt"));
    std::vector<std::string> after = listing();
    after.erase(std::remove(after.begin(), after.end(), "first.txt"), after.end());
    after.erase(std::remove(after.begin(), after.end(), "status.txt"), after.end());
    EXPECT_EQ(after, before) << "no .out.stf.XXXXXX, and no out.stf";
}

// Running out of memory under a real limit, on inputs without end: a
// message and exit 1, never an abort, and nothing left behind.
TEST_F(kvnupd, running_out_of_memory_is_a_refusal)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    fake_image(6001);
    std::vector<std::string> before = listing();
    const std::string limit = "ulimit -v 262144; "; // 256 MiB
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string stdin_file;
    } cases[] = {
        { "stf dump of a device", { "stf", "dump", "/dev/zero" }, "" },
        { "stf build of a stream", { "stf", "build", "-", "-o", path("x.stf") }, "/dev/zero" },
        { "preview of a stream", { "preview", path("image.exe"), "--install-dir", "C:\\K", "--stf", "-", "-o",
                                   path("x.reg") }, "/dev/zero" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args, limit, c.stdin_file);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "kvnupd: out of memory: the input is too large for the memory this process may use\n")
            << c.name;
        EXPECT_EQ(listing(), before) << c.name << ": nothing left behind";
    }
}


TEST_F(kvnupd, a_folder_as_input_is_refused)
{
    fake_image(6001);
    mkdir(path("folder").c_str(), 0700);
    std::string f = path("folder");
    std::vector<std::vector<std::string>> commands = {
        { "stf", "build", f, "-o", path("x.stf") },
        { "stf", "dump", f },
        { "pack", f, "-o", path("x.exe") },
        { "inspect", f },
        { "preview", f, "--install-dir", "C:\\K" },
        { "preview", path("image.exe"), "--install-dir", "C:\\K", "--stf", f },
    };
    for (const auto &args : commands) {
        tool_result r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find(f + ": is a folder, not a file"), std::string::npos) << r.err;
    }
}

// A file that cannot be read is refused with its cause alone: the size
// limit is named only when the size is the cause.
TEST_F(command_line, read_errors_name_their_cause_alone)
{
    fake_image(6001);
    mkdir(path("folder").c_str(), 0700);
    spit(path("locked.txt"), "A=B\n");
    chmod(path("locked.txt").c_str(), 0);
    const bool root = access(path("locked.txt").c_str(), R_OK) == 0; // root reads it all the same
    struct { const char *name; std::vector<std::string> args; std::string err; } cases[] = {
        { "stf dump, a missing file", { "stf", "dump", "nosuch.stf" }, "kvnupd: nosuch.stf: No such file or directory\n" },
        { "stf build, a missing file", { "stf", "build", "nosuch.txt", "-o", "x.stf" },
          "kvnupd: nosuch.txt: No such file or directory\n" },
        { "stf dump, a folder", { "stf", "dump", "folder" }, "kvnupd: folder: is a folder, not a file\n" },
        { "stf build, a folder", { "stf", "build", "folder", "-o", "x.stf" }, "kvnupd: folder: is a folder, not a file\n" },
        { "preview, a missing update.stf", { "preview", "image.exe", "--install-dir", "C:\\K", "--stf", "nosuch.stf" },
          "kvnupd: nosuch.stf: No such file or directory\n" },
        { "pack, a missing image", { "pack", "nosuch.exe", "-o", "x.exe" }, "kvnupd: nosuch.exe: No such file or directory\n" },
        { "inspect, a missing image", { "inspect", "nosuch.exe" }, "kvnupd: nosuch.exe: No such file or directory\n" },
        { "stf build, a file it may not read", { "stf", "build", "locked.txt", "-o", "x.stf" },
          root ? "" : "kvnupd: locked.txt: Permission denied\n" },
    };
    for (const auto &c : cases) {
        if (c.err.empty())
            continue;
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

} // namespace
