// kvnupd as a release engineer runs it: the real binary, real files, its
// output, messages and exit codes. The logic behind them (the escapes, the
// SOURCE parser, the code pages, the suggestions) has unit tests beside it
// in tools/kvnupd; the cases here are what only the binary shows, a file
// per command beside this fixture.
#pragma once
#include <gtest/gtest.h>

// What the tests of every command use, included once here.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file_builders.h"
#include "format/bytes.h"
#include "format/stf.h"
#include "format/trailer.h"
#include "regedit4_reader.h"
#include "registry_exports.h"

struct tool_result {
    int exit_code;
    std::string out, err;
};

// Text quoted for sh -c.
std::string sh_quote(const std::string &s);
std::string slurp(const std::string &path);
void spit(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);
// The binary under test; KVNUPD_UNDER_TEST runs the tests against another
// build (an older one, to see a test fail).
std::string tool_path();
// A file's mode as chmod takes it ("644"); "none" for no file (-1).
std::string octal(int mode);
std::vector<std::string> lines_of(const std::string &text);
// Line n of the text (from 0; -1 the last), or "(no line N)" when it has
// fewer: a check of a missing line fails on its words, not by a crash.
std::string line_of(const std::string &text, int n);
// The start of text as long as want, to compare with it.
std::string opening(const std::string &text, const std::string &want);

// A fresh folder for each test, removed after it, and kvnupd run in it.
class kvnupd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Runs kvnupd with the arguments; shell text may go before it (limits,
    // traps) and stdin may come from a file. A process killed by a signal
    // gives 128 + the signal, as a shell reports it.
    tool_result run(const std::vector<std::string> &args, const std::string &before = "",
                    const std::string &stdin_file = "", const std::string &stdout_file = "");

    // An image the tool treats like update.exe, written to image.exe: PE
    // headers, then bytes that hold no marker.
    std::string fake_image(size_t size = 6001);

    // Runs kvnupd on a terminal (a pseudo-terminal for its standard input,
    // output and error): what it showed there (line ends as LF) and its exit
    // code.
    tool_result on_terminal(const std::vector<std::string> &args);

    // Starts "kvnupd stf build - -o out.stf" with standard input from input
    // and the signal's disposition set to how (no core dump), and waits for
    // its temporary file beside out.stf, where it reads its input. False
    // when the file does not appear.
    bool start_reading_build(int input, int sig, void (*how)(int), pid_t &pid);

    // The files in the test's folder, for "nothing left behind".
    std::vector<std::string> listing();

    std::string dir;
};

// The command line as people meet it: commands run in the test's folder,
// so that the messages name the files as given.
class command_line : public kvnupd {
protected:
    tool_result here(const std::vector<std::string> &args) { return run(args, "cd " + sh_quote(dir) + " && "); }
};
