// kvnupd as a release manager runs it: the real binary, real files, its
// output, messages and exit codes. The logic behind them (the escapes, the
// SOURCE parser, the code pages, the suggestions) has unit tests beside it
// in tools/kvnupd; the cases here are what only the binary shows.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/stf.h"
#include "format/trailer.h"
#include "regedit4_reader.h"

namespace {

// What one run left behind. exit_code is -1 when the process did not end by an exit, out stays
// empty when the caller sent standard output to a file, and err stays empty for a run on a
// terminal, where both streams arrive as one.
struct tool_result {
    int exit_code;
    std::string out, err;
};

// Inside single quotes the shell takes every character as it stands except the single quote, so
// that one closes the quotes, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
// This lets arguments with backslashes, dollar signs and line feeds reach kvnupd unchanged.
std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that must
// tell the two apart ask exists() as well, and an_image_cut_short_is_refused_everywhere uses it to
// find out whether the release image is there.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Binary mode keeps CR, LF and NUL as given. The stream is a temporary, so it is closed at the end
// of the statement and the bytes are in the file before the next run reads it. A file already
// there is emptied and keeps its mode, which the tests of output modes build on.
void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// access follows links, so a link whose target is gone counts as not there.
bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The binary under test; KVNUPD_UNDER_TEST runs the tests against another
// build (an older one, to see a test fail).
std::string tool_path()
{
    // Read again at each call, so a test can change the binary in the middle of its run with
    // setenv, as takes_the_bare_image_beside_kvnupd does. A variable that is set but empty counts
    // as not set.
    const char *other = getenv("KVNUPD_UNDER_TEST");
    return other && *other ? other : KVNUPD_PATH;
}

// The headers of a 64-bit PE image (what pack checks), then filler up to
// size bytes. Neither holds a marker.
std::string minimal_pe(size_t size)
{
    // The offsets add up as the PE format lays them out: the PE signature at 64, 4 bytes of
    // signature and 20 of file header put the optional header at 88, and its 240 bytes end at 328.
    // A size below 328 is raised to that, so the headers are always whole.
    const size_t nt = 0x40, optional = nt + 4 + 20, optional_size = 240;
    std::string b(std::max(size, optional + optional_size), 'x');
    // The header area is zeroed before single fields are set. Fields not named below are therefore
    // 0: no sections, and a certificate entry of offset 0 and size 0, which means an image without
    // a signature.
    b.replace(0, optional + optional_size, optional + optional_size, '\0');
    // The field at 0x3C holds where the PE signature stands. It is four bytes wide, and 0x40 fits
    // into the first, with the zero fill supplying the other three.
    b[0] = 'M', b[1] = 'Z', b[0x3C] = (char)nt;
    b.replace(nt, 4, std::string("PE\0\0", 4));
    b[nt + 4] = 0x64, b[nt + 5] = (char)0x86;                          // machine: x86-64
    // 240 fits into one byte; its high byte is already 0. Should the size grow past 255, the
    // second byte has to be written too.
    b[nt + 4 + 16] = (char)optional_size;                              // SizeOfOptionalHeader
    b[optional] = 0x0B, b[optional + 1] = 0x02;                        // PE32+
    b[optional + 108] = 16;                                            // NumberOfRvaAndSizes
    return b;
}

// The image with a certificate table of n bytes appended and named in its
// directory, as a signing tool leaves it.
std::string with_certificate(std::string image, size_t n)
{
    // Where the fifth data directory entry stands: 64 + 24 to the optional header, 112 more to the
    // first directory, and four entries of 8 bytes before it, which gives 232. Both images built
    // with this slot need the optional header of minimal_pe.
    const size_t directory = 0x40 + 4 + 20 + 112 + 8 * 4;
    unsigned char entry[8];
    // The entry names a file offset, and the table is appended, so that offset is the image's size
    // before the append. For 6000 bytes of image and 1024 of table it holds 6000 and 1024, and the
    // file ends at 7024.
    write_le32(entry, (uint32_t)image.size());
    write_le32(entry + 4, (uint32_t)n);
    image.replace(directory, 8, std::string((const char *)entry, 8));
    return image + std::string(n, '\x5A');
}

// The image with its certificate directory entry set, and nothing added.
std::string certificate_entry(std::string image, uint32_t at, uint32_t size)
{
    // Unlike with_certificate, this may name a table that contradicts the file: one that lies over
    // the headers or runs past the end. The tests of --strip-signature need such entries.
    const size_t directory = 0x40 + 4 + 20 + 112 + 8 * 4;
    write_le32((unsigned char *)&image[directory], at);
    write_le32((unsigned char *)&image[directory + 4], size);
    return image;
}

// A valid {STF2} file for the identifier bytes, pairs and tail.
std::string stf_file(unsigned char id0, unsigned char id1, const std::vector<std::pair<std::string, std::string>> &pairs,
                     const std::string &tail = "")
{
    // The body is each name and each value with a NUL behind it, one more NUL that ends the list,
    // then the tail. Without pairs it is that single NUL. Names and values are not checked, so a
    // test can put bytes in that stf build would refuse.
    std::string body;
    for (const auto &p : pairs)
        body += p.first + '\0' + p.second + '\0';
    body += '\0';
    body += tail;
    // Eight zeros keep the room for the length and the checksum, which can only be filled in once
    // the whole file is put together. With the 6 bytes of the marker and 2 of identifier the
    // header has 16 bytes.
    std::string file = "{STF2}" + std::string(8, '\0') + (char)id0 + (char)id1 + body;
    // The length counts the header too: for the identifier EN and the pair A, B it is 16 + 5 = 21.
    // The checksum covers only what follows byte 16, so a changed identifier does not alter it.
    write_le32((unsigned char *)&file[6], (uint32_t)file.size());
    write_le32((unsigned char *)&file[10], (uint32_t)stf_checksum((const unsigned char *)file.data() + 16, (long)body.size()));
    return file;
}

std::string hex_of(const std::string &bytes)
{
    // Comparing hex instead of the raw bytes makes a failed test print something readable,
    // whatever the code page. The loop variable is unsigned because a plain char such as 0xF6 may
    // be negative and would print as more than two digits.
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// A file's mode as chmod takes it ("644"); "none" for no file (-1).
std::string octal(int mode)
{
    char buf[16];
    // Made for failure messages: 0644 reads as "644" and not as the decimal 420.
    snprintf(buf, sizeof buf, "%o", (unsigned)mode);
    return mode < 0 ? "none" : buf;
}

// "61,62,00", as REGEDIT4 lists bytes.
std::string hex_list(const std::string &bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        // The comma belongs to every byte but the first, which an empty out tells. Three
        // characters and the NUL fill the buffer of 4 exactly.
        snprintf(buf, sizeof buf, out.empty() ? "%02x" : ",%02x", c);
        out += buf;
    }
    return out;
}

// The key most of the expected values lie under; tests add "\Translation", "\Settings" or
// "\DefSettings" to it.
const std::string version_key = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";

std::vector<std::string> lines_of(const std::string &text)
{
    // An empty text gives no lines, an empty line in the middle gives an empty string, and a last
    // line without LF still counts. A CR before the LF stays on the line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fixture for the tests below: each gets a folder of its own, runs the binary through the
// shell and reads what it left there. run() keeps its captures in out.txt and err.txt in that
// folder, each run overwrites them, and listing() leaves them out, so a test sees only the files
// it or kvnupd made.
class kvnupd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, which is why it is no string constant. A
        // new name for each test lets several tests run at the same time.
        char tmpl[] = "/tmp/kvnupd-test.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // Removes whatever a test left, folders, links and pipes included, also after a failed
        // ASSERT. The path is quoted like any other argument.
        std::system(("rm -rf " + sh_quote(dir)).c_str());
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Runs kvnupd with the arguments; shell text may go before it (limits,
    // traps) and stdin may come from a file. A process killed by a signal
    // gives 128 + the signal, as a shell reports it.
    tool_result run(const std::vector<std::string> &args, const std::string &before = "",
                    const std::string &stdin_file = "", const std::string &stdout_file = "")
    {
        // Each argument is quoted on its own, so an empty string stays an argument and a line feed
        // inside one does not split the command.
        std::string cmd = sh_quote(tool_path());
        for (const std::string &a : args)
            cmd += " " + sh_quote(a);
        // Standard output goes to a file of the caller's choice when one is given. With /dev/full
        // that makes writing fail, and reading it back as a result would make no sense, so out
        // then stays empty.
        std::string out = stdout_file.empty() ? path("out.txt") : stdout_file;
        cmd += " >" + sh_quote(out) + " 2>" + sh_quote(path("err.txt"));
        if (!stdin_file.empty())
            cmd += " <" + sh_quote(stdin_file);
        // The text in before is put in unquoted and must end with what joins it to a command, such
        // as "; " or " && ". The redirections stand after it and apply to kvnupd alone.
        cmd = before + cmd;
        // The closing "exit $?" keeps a shell waiting behind kvnupd. That shell turns a death by
        // signal into a number, such as 141 for SIGPIPE (128 + 13), where the bare process would
        // have no exit code to give.
        int status = std::system(("sh -c " + sh_quote(cmd + "; exit $?")).c_str());
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return { code, stdout_file.empty() ? slurp(out) : std::string(), slurp(path("err.txt")) };
    }

    // An image the tool treats like update.exe: PE headers, then bytes that
    // hold no marker.
    std::string fake_image(size_t size = 6001)
    {
        // The default of 6001 is no multiple of 8 on purpose: a trailer begins on an 8-byte
        // boundary, so pack has to add 7 zero bytes and begin it at 6008. Tests also use the
        // returned bytes to build variants of the file.
        std::string image = minimal_pe(size);
        spit(path("image.exe"), image);
        return image;
    }

    // Runs kvnupd on a terminal (a pseudo-terminal for its standard input,
    // output and error): what it showed there (line ends as LF) and its exit
    // code.
    tool_result on_terminal(const std::vector<std::string> &args)
    {
        // No shell is involved here. The child gets the pseudo-terminal as its three standard
        // streams, which is what makes kvnupd take its output for a terminal; run() always gives
        // it files.
        int terminal = -1;
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            // The pointers lead into args, which lives on in the child until execv replaces the
            // program. execv needs the null pointer at the end.
            std::vector<char *> argv = { (char *)"kvnupd" };
            for (const std::string &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(tool_path().c_str(), argv.data());
            // Reached only when execv failed. _exit ends the child at once, so that it does not go
            // on as a second copy of the test program.
            _exit(127);
        }
        tool_result r = { -1, "", "" };
        if (pid < 0)
            return r;
        char buf[4096];
        // The output is read to its end before the wait. The other way round, a program that
        // writes more than the terminal buffers would block for ever while the test waits for it.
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
        // The terminal writes each LF as CR LF. All CRs are dropped, so expected texts can be
        // written with plain line feeds.
        r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
        return r;
    }

    // Starts "kvnupd stf build - -o out.stf" with standard input from input
    // and the signal's disposition set to how (no core dump), and waits for
    // its temporary file beside out.stf, where it reads its input. False
    // when the file does not appear.
    bool start_reading_build(int input, int sig, void (*how)(int), pid_t &pid)
    {
        // pid is handed back through the reference, also when the function returns false: the
        // caller has to end and wait for the child in either case. A fork that fails leaves -1
        // there, and the loop below is not entered.
        pid = fork();
        if (pid == 0) {
            int err = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = open("/dev/null", O_WRONLY);
            // dup2 makes copies that stay open across exec, even when input itself was opened with
            // O_CLOEXEC. The parent's own descriptors for that input close by themselves in the
            // child.
            dup2(input, 0), dup2(null, 1), dup2(err, 2);
            // A disposition of ignore or default outlives exec, unlike a handler. That is how
            // nohup hands its ignored SIGHUP on, and how the test puts kvnupd into the same state.
            signal(sig, how);
            // SIGQUIT and SIGABRT would otherwise leave a core file, perhaps in the folder whose
            // listing is compared afterwards.
            struct rlimit no_core = { 0, 0 };
            setrlimit(RLIMIT_CORE, &no_core);
            execl(tool_path().c_str(), "kvnupd", "stf", "build", "-", "-o", path("out.stf").c_str(), (char *)nullptr);
            _exit(127);
        }
        // Looks every 5 ms, at most 2000 times, so it gives up after ten seconds or a little more.
        // Waiting for the file and not for a fixed time makes sure the signal comes while the
        // output is open.
        for (int i = 0; pid > 0 && i < 2000; i++) {
            for (const std::string &f : listing())
                if (f.rfind(".out.stf.", 0) == 0)
                    return true;
            usleep(5000);
        }
        return false;
    }

    // The files in the test's folder, for "nothing left behind".
    std::vector<std::string> listing()
    {
        // The option -A shows hidden names too, which matters because temporary outputs begin with
        // a dot. The list is written into the same folder and leaves itself out along with the two
        // captures of run(). Its order is that of ls, so a test that compares with a fixed list
        // sorts it first.
        std::string ls = path("ls.txt");
        std::system(("ls -A " + sh_quote(dir) + " >" + sh_quote(ls)).c_str());
        std::vector<std::string> names;
        std::istringstream in(slurp(ls));
        for (std::string name; std::getline(in, name);)
            if (name != "ls.txt" && name != "out.txt" && name != "err.txt")
                names.push_back(name);
        return names;
    }

    // Set by SetUp and absolute, so the paths made from it still hold after a "cd" in the shell
    // text of a run.
    std::string dir;
};

TEST_F(kvnupd, stf_build_writes_the_example_file)
{
    spit(path("src.txt"), "# the example\nA=B\n");
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("a.stf"), "--id", "EN" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The 21 bytes in full: marker, length 0x15, checksum, the identifier, then A, NUL, B, NUL and
    // the NUL that ends the list. The size is given because the text holds NULs, and the literal
    // is split before "EN" because E would be read as one more digit of \x41.
    EXPECT_EQ(slurp(path("a.stf")),
              std::string("{STF2}\x15\0\0\0\0\x42\0\x41" "EN" "A\0B\0\0", 21));
}

TEST_F(kvnupd, stf_dump_and_build_round_trip)
{
    // Each line tests one rule: a name that begins with # is written \x23, an escaped = belongs to
    // the name while the first plain one ends it, later ones belong to the value, and \x81 and
    // \x8D are bytes to which code page 1252 gives no character.
    const std::string source =
        "#@id=DE\n"
        "STR_1=Größe, café\n"
        "EXTRA_STR_DEFCAPTION=Selbst-extrahierendes Archiv\n"
        "\\x23not a comment=x\n"
        "A\\=B=x=y\\tz\\r\\n\\\\\n"
        "UNDEFINED=\\x81\\x8D\n"
        "EMPTY=\n";
    spit(path("src.txt"), source);
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("a.stf") }).exit_code, 0);
    tool_result dump = run({ "stf", "dump", path("a.stf") });
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    spit(path("dump.txt"), dump.out);
    ASSERT_EQ(run({ "stf", "build", path("dump.txt"), "-o", path("b.stf") }).exit_code, 0);
    // Comparing the two built files, not the two sources, allows the dump to choose other escapes
    // or drop comments as long as the same bytes come out.
    EXPECT_EQ(slurp(path("a.stf")), slurp(path("b.stf")));
    EXPECT_NE(dump.out.find("STR_1=Größe, café\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("#@id=DE\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("UNDEFINED=\\x81\\x8D\n"), std::string::npos) << dump.out;
    // The bytes in the file are Windows-1252.
    EXPECT_NE(slurp(path("a.stf")).find(std::string("Gr\xF6\xDF" "e, caf\xE9")), std::string::npos);
}

TEST_F(kvnupd, code_pages_both_ways)
{
    spit(path("src.txt"), "GREETING=Привет\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("a.stf"), "--codepage", "1251" }).exit_code, 0);
    // The six letters as code page 1251 has them, one byte each. Dumped again with the same code
    // page they come back as UTF-8.
    EXPECT_NE(slurp(path("a.stf")).find("\xCF\xF0\xE8\xE2\xE5\xF2"), std::string::npos);
    tool_result dump = run({ "stf", "dump", path("a.stf"), "--codepage", "1251" });
    EXPECT_NE(dump.out.find("GREETING=Привет\n"), std::string::npos) << dump.out;

    // The same source without --codepage is taken as 1252, which has no Cyrillic, so the build
    // fails on the first line and leaves no output.
    tool_result refused = run({ "stf", "build", path("src.txt"), "-o", path("b.stf") });
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("line 1"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("code page 1252 cannot hold"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(path("b.stf")));
}

// Each kind of fault the parser names (tools/kvnupd/source_parser_test.cpp
// has them all): exit code 1, the message after the file's name, no file.
TEST_F(kvnupd, stf_build_refuses_bad_lines_and_writes_no_file)
{
    struct { std::string source; const char *message; } cases[] = {
        { "OK=1\nno equals sign\n", "line 2: no '=' between name and value" },
        { "=value\n", "line 1: an empty name" },
        { std::string("OK=1\nA=x\0y\n", 11), "line 2, column 4: value: a NUL byte" },
        { "A=\\q\n", "line 1, column 3: value: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
        { "#@id=ABC\n", "line 1: the identifier has more than two bytes" },
        { "#@id=A\n#@byte15=\\x41\n",
          "#@byte15 is for a file whose identifier is empty; byte 15 is part of this one's identifier" },
        { "#@tail=\\q\n", "line 1, column 8: #@tail: unknown escape \\q; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" },
    };
    // The whole of stderr is compared, so each fault gives one line and nothing besides. In the
    // row with the NUL the length 11 is spelled out, as the literal would otherwise end there; the
    // NUL is the fourth character of "A=x", hence column 4.
    for (auto &c : cases) {
        spit(path("src.txt"), c.source);
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_EQ(r.err, "kvnupd: " + path("src.txt") + ": " + c.message + "\n");
        EXPECT_FALSE(exists(path("out.stf"))) << c.message;
    }
}

TEST_F(kvnupd, stf_dump_names_the_failing_check)
{
    spit(path("src.txt"), "A=B\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("good.stf") }).exit_code, 0);
    const std::string good = slurp(path("good.stf"));
    // Each file breaks one check and keeps what comes before it. Appending a byte makes 22 bytes
    // against a stated 21; changing byte 16, the first of the body, leaves the length right and
    // only the checksum wrong; 10 bytes are too few for a header.
    struct { const char *name; std::string file; const char *message; } cases[] = {
        { "marker", "{stf2}" + good.substr(6), "not \"{STF2}\"" },
        { "length", good + std::string(1, '\0'), "total length 21 differs from the file's size 22" },
        { "checksum", good.substr(0, 16) + "C" + good.substr(17), "stored checksum 0x41004200" },
        { "short", good.substr(0, 10), "shorter than the 16-byte header" },
    };
    for (const auto &c : cases) {
        spit(path("bad.stf"), c.file);
        tool_result r = run({ "stf", "dump", path("bad.stf") });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // A dump that fails a check prints nothing of the content, so a script that reads standard
        // output never gets half a dump.
        EXPECT_TRUE(r.out.empty()) << c.name;
    }
}

TEST_F(kvnupd, pack_places_entries_in_order_and_inspect_reads_them)
{
    fake_image(6001);
    // Settings and defaults are given in turn to show that the trailer keeps one list in command
    // line order and does not group the entries by kind.
    tool_result r = run({ "pack", path("image.exe"), "-o", path("out.exe"), "--import-translation",
                          "--default", "Def_WndCaption=Selbst-extrahierendes Archiv", "--setting", "Colour=blau",
                          "--default", "Def_Language=2", "--setting", "Größe=groß" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = slurp(path("out.exe"));
    // substr throws when its start lies behind the end, so the size is checked first with an
    // ASSERT.
    ASSERT_GT(out.size(), 6008u);
    EXPECT_EQ(out.substr(0, 6001), minimal_pe(6001));
    // 6001 is followed by seven zeros up to 6008, the next multiple of 8. The image before them is
    // untouched.
    EXPECT_EQ(out.substr(6001, 7), std::string(7, '\0'));
    // Eight bytes of marker with its closing NUL, then the import flag 1, the settings flag 1 and
    // the number of entries, 4.
    EXPECT_EQ(out.substr(6008, 11), std::string("\xDCKVNUpd\0\x01\x01\x04", 11));
    EXPECT_NE(out.find("\x00Gr\xF6\xDF" "e\ngro\xDF\n", 6008), std::string::npos) << "converted to 1252";

    tool_result i = run({ "inspect", path("out.exe") });
    EXPECT_EQ(i.exit_code, 0) << i.err;
    EXPECT_EQ(i.out, path("out.exe") + ": trailer at offset 6008 (0x1778)\n"
                     "import flag: 1 (update.stf is imported when it is in the install folder)\n"
                     "settings flag: 1\n"
                     "entries: 4\n"
                     "  1. kind 1 -> DefSettings: Def_WndCaption = Selbst-extrahierendes Archiv\n"
                     "  2. kind 0 -> Settings: Colour = blau\n"
                     "  3. kind 1 -> DefSettings: Def_Language = 2\n"
                     "  4. kind 0 -> Settings: Größe = groß\n"
                     "then: the zipdll.dll probe writes NoKVNArc to Settings\n");
}

TEST_F(kvnupd, pack_replaces_a_trailer_in_place)
{
    // 4000 bytes end before 5000, the lowest offset at which the updater looks, so the trailer
    // goes to 5000 and the gap is filled.
    fake_image(4000);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("once.exe"), "--setting", "A=1" }).exit_code, 0);
    ASSERT_EQ(run({ "pack", path("once.exe"), "-o", path("twice.exe"), "--no-settings" }).exit_code, 0);
    std::string twice = slurp(path("twice.exe"));
    // 5014 bytes in all: 8 of marker, the two flags and four zeros. With the settings flag at 0
    // there is no count and no entry, and the old trailer's setting A is gone.
    EXPECT_EQ(twice.size(), 5000u + 8 + 2 + 4) << "the trailer goes to 5000 and replaces the old one";
    EXPECT_EQ(twice.substr(5008, 2), std::string("\0\0", 2));
    tool_result i = run({ "inspect", path("twice.exe") });
    EXPECT_NE(i.out.find("settings flag: 0 (no entries, no zipdll.dll probe)"), std::string::npos) << i.out;
}

TEST_F(kvnupd, pack_refuses_what_the_updater_could_not_read)
{
    std::string image = fake_image(6001);
    std::string with_group = image;
    // 5008 is a multiple of 8 above 5000, so the updater's scan would stop at this group before it
    // came to a trailer at the end of the file.
    with_group.replace(5008, 7, "\xDCKVNUpd");
    spit(path("group.exe"), with_group);
    std::vector<std::string> many = { "pack", path("image.exe"), "-o", path("out.exe") };
    // One more than the trailer's one-byte count can hold. The numbered names keep the entries
    // distinct.
    for (int i = 0; i < 256; i++) {
        many.push_back("--setting");
        many.push_back("N" + std::to_string(i) + "=v");
    }
    struct { const char *name; std::vector<std::string> args; const char *message; } cases[] = {
        { "LF in a value", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=x\ny" }, "line feed" },
        { "value of 255 bytes", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=" + std::string(255, 'v') }, "has 255 bytes; a line holds at most 254" },
        { "name of 255 bytes once converted", { "pack", path("image.exe"), "-o", path("out.exe"), "--default", std::string(128, 'a') + std::string(127, 'b') + "é=v" }, "has 256 bytes" },
        { "no NAME=VALUE", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "novalue" }, "an entry is NAME=VALUE" },
        { "256 entries", many, "at most 255 entries, not 256" },
        { "marker group before the trailer", { "pack", path("group.exe"), "-o", path("out.exe") }, "offset 5008 begins with the marker" },
        { "entries with --no-settings", { "pack", path("image.exe"), "-o", path("out.exe"), "--no-settings", "--setting", "A=1" }, "--no-settings writes no entries" },
        { "unmappable", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=日本" }, "cannot hold" },
    };
    // Every row names out.exe as its output and none may create it, so the check at the end of
    // each turn needs no clean-up between rows. The name made of 128 a, 127 b and one é has 257
    // bytes in UTF-8 but 256 in code page 1252: the limit is applied after the conversion.
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
    }
    // Leaves out the last "--setting" and its value, which makes 255 entries, the most that fit.
    // It has to stand after the loop, since it is the first run that writes out.exe.
    std::vector<std::string> most(many.begin(), many.end() - 2);
    EXPECT_EQ(run(most).exit_code, 0) << "255 entries fit";
}

TEST_F(kvnupd, inspect_says_why_no_trailer_is_found)
{
    std::string image = fake_image(6001);
    spit(path("plain.exe"), image);
    // Appended at 6001, which is not a multiple of 8: a whole marker that the updater's scan steps
    // over.
    std::string unaligned = image + std::string("\xDCKVNUpd\0\0\0", 10);
    spit(path("unaligned.exe"), unaligned);
    // The group at 5008 has the first seven bytes of the marker and an X in place of its NUL. The
    // scan compares only those seven, so it stops there and finds no trailer behind.
    std::string seventh = image.substr(0, 5008) + std::string("\xDCKVNUpdX\0\0\0", 11);
    spit(path("seventh.exe"), seventh);
    spit(path("cut-marker.exe"), image.substr(0, 5008) + "\xDCKVNUpd");
    struct { const char *file; const char *why; } cases[] = {
        { "plain.exe", "no 8-byte group at an offset of 5000 or more" },
        { "unaligned.exe", "a marker record at offset 6001 is not on an 8-byte boundary" },
        { "seventh.exe", "offset 5008 begins with 0xDC and \"KVNUpd\" and stops the scan, but its seventh marker byte is not NUL" },
        { "cut-marker.exe", "offset 5008 begins with 0xDC and \"KVNUpd\" and stops the scan, but the file ends before "
                            "its seventh marker byte, the NUL" },
    };
    for (const auto &c : cases) {
        tool_result r = run({ "inspect", path(c.file) });
        EXPECT_EQ(r.exit_code, 1) << c.file;
        // The verdict goes to standard output and the reason to stderr, so a report sent to a file
        // still says how the check ended.
        EXPECT_EQ(r.out, path(c.file) + ": no trailer would be found\n");
        // rfind with start 0 can match only at the beginning, which makes it a test of how the
        // text starts. The tests below use the same form.
        EXPECT_EQ(r.err.rfind("kvnupd: " + path(c.file) + ": no trailer would be found: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.file << ": " << r.err;
    }
    // A file that is no Windows program is named as that, first.
    spit(path("update.stf"), stf_file('D', 'E', { { "A", "B" } }));
    // 200 bytes end inside the optional header, which reaches from 88 to 328.
    spit(path("cut.exe"), image.substr(0, 200));
    struct { const char *file; const char *err; } others[] = {
        { "update.stf", ": not a Windows program (no \"MZ\" header); inspect reads the trailer of update.exe\n" },
        { "cut.exe", ": not a whole Windows program (its optional header is cut short); inspect reads the trailer of update.exe\n" },
    };
    for (const auto &c : others) {
        tool_result r = run({ "inspect", path(c.file) });
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.out, path(c.file) + ": no trailer would be found\n");
        EXPECT_EQ(r.err, "kvnupd: " + path(c.file) + c.err) << c.file;
    }
}

TEST_F(kvnupd, preview_lists_the_writes_in_order)
{
    fake_image(6001);
    // The entry NoKVNArc is set to "mine" so that the probe, which writes the same name later, has
    // something to replace.
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation",
                    "--default", "Def_Language=2", "--setting", "NoKVNArc=mine" }).exit_code, 0);
    spit(path("src.txt"), "#@id=DE\nSTR_1=Hallo\nextra_str_defcaption=Archiv\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("update.stf") }).exit_code, 0);

    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Program Files\\Kelvane",
                          "--stf", path("update.stf"), "--zipdll", "present" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string &reg = r.out;
    EXPECT_EQ(reg.substr(0, 9), "REGEDIT4\n");
    // The order is that of the run: the fixed values, the translation with its identifier first,
    // the caption it brings to DefSettings, the trailer's entries, and the files deleted at the
    // end. Rows that hold a key line and the values under it also show that nothing stands between
    // them.
    const char *in_order[] = {
        "\"Installed\"=dword:00000001",
        "\"InstallPath\"=\"C:\\\\Program Files\\\\Kelvane\"",
        "[HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Open\\Command]\n@=\"\\\"C:\\\\Program Files\\\\Kelvane\\\\kelvane.exe\\\" \\\"%1\\\"\"",
        "\"FileName\"=\"template.kvn\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\n\"_ID\"=\"DE\"\n\"STR_1\"=\"Hallo\"\n\"extra_str_defcaption\"=\"Archiv\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\n\"Def_WndCaption\"=\"Archiv\"",
        "\"Def_Language\"=\"2\"",
        // One value: the probe's write replaces the entry's.
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\n\"NoKVNArc\"=\"0\"\n",
        "; deleted: C:\\Program Files\\Kelvane\\update.stf",
        "; deleted: C:\\Program Files\\Kelvane\\update.inf (when it is there)",
    };
    size_t at = 0;
    // Each search begins where the last one was found, so a line that comes too early is not
    // found. ASSERT ends the loop there, because the later searches would have no starting point.
    for (const char *line : in_order) {
        size_t found = reg.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << reg;
        at = found;
    }
}

TEST_F(kvnupd, preview_tells_what_a_bad_translation_does)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--setting", "A=1" }).exit_code, 0);
    // A marker in small letters with 15 zeros behind it, 21 bytes in all, so the file is long
    // enough for a header and fails on its marker.
    spit(path("update.stf"), "{stf2}" + std::string(15, '\0'));
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane", "--stf", path("update.stf") });
    // The trailer was found and the translation refused, which is a run that goes on without its
    // payload: 4 and not 1, and the preview is still printed.
    ASSERT_EQ(r.exit_code, 4) << "the payload is not applied";
    EXPECT_NE(r.out.find("\"Invalid STF translation file, kvnupd.stf\"; the payload stage ends here and the file stays"),
              std::string::npos) << r.out;
    // The updater stops at the refused file, so the entries that follow in the trailer must not
    // appear, and neither may the line that says update.stf is deleted.
    EXPECT_EQ(r.out.find("\"A\"="), std::string::npos) << "no entries after a rejected file";
    EXPECT_EQ(r.out.find("deleted: C:\\Kelvane\\update.stf"), std::string::npos);
}

// Every subcommand's --help: a usage line, a description of every
// positional argument, none of the parser's own placeholders ("TEXT"), and
// every exit code.
TEST_F(kvnupd, every_subcommand_has_help)
{
    for (std::vector<std::string> args : { std::vector<std::string>{ "--help" }, { "stf", "build", "--help" },
                                           { "stf", "dump", "--help" }, { "pack", "--help" },
                                           { "inspect", "--help" }, { "preview", "--help" } }) {
        tool_result r = run(args);
        // Gives "stf build" for three words and the first word for fewer, to name the row in a
        // failure.
        const std::string name = args[0] + (args.size() > 2 ? " " + args[1] : "");
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("TEXT"), std::string::npos) << name << ": " << r.out;
        bool positionals = false;
        for (const std::string &line : lines_of(r.out)) {
            // A line that begins at the margin is a heading: it opens the list of positional
            // arguments or closes it. Indented lines count only while that list is open.
            if (!line.empty() && line[0] != ' ')
                positionals = line == "Positionals:";
            else if (positionals && !line.empty()) {
                // Looks for the gap of two spaces behind the argument's name, from column 2 on to
                // skip the indent, then for the first character after it. A line without such a
                // gap gives npos and fails, and so does a description that starts at column 20 or
                // before.
                size_t description = line.find_first_not_of(' ', line.find("  ", 2));
                EXPECT_TRUE(description != std::string::npos && description > 20) << name << ": no description: " << line;
            }
        }
        // The loose texts "0 " and "1 " only ask that the codes are listed; the usage error has
        // its words checked too.
        for (const char *code : { "0 ", "1 ", "2 a usage error" })
            EXPECT_NE(r.out.find(code), std::string::npos) << name << ": exit code " << code;
    }
    tool_result inspect = run({ "inspect", "--help" });
    EXPECT_NE(inspect.out.find("1 no trailer would be found, or the trailer is cut short (the report is still written, "
                               "the reason on stderr), or an input is refused"), std::string::npos) << inspect.out;
    EXPECT_NE(run({}).exit_code, 0) << "a subcommand is required";
}

// ---------------------------------------------------------------------------
// The command line as people meet it: exit codes, and messages that name
// the mistake and the fix. Commands run in the test's folder, so that the
// messages name the files as given.

class command_line : public kvnupd {
protected:
    // Goes into the test's folder first, so messages name a file as "src.txt" and not by its full
    // path. The captures still land there, since their paths are absolute. A relative
    // KVNUPD_UNDER_TEST would be looked up from that folder too.
    tool_result here(const std::vector<std::string> &args) { return run(args, "cd " + sh_quote(dir) + " && "); }
};

TEST_F(command_line, exit_codes_say_what_happened)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    spit(path("bad.txt"), "no equals sign\n");
    // Sixteen bytes, a whole header with zeros for length and checksum, so the marker passes and
    // the length of 0 does not.
    spit(path("broken.stf"), "{STF2}" + std::string(10, '\0'));
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe" }).exit_code, 0);
    // The groups follow the meaning of the codes: 1 for an input that was refused, 2 for a command
    // line that cannot be understood, 3 when the previewed run itself fails and 4 when it succeeds
    // without its whole payload. A warning alone keeps the code at 0.
    struct { const char *name; std::vector<std::string> args; int code; } cases[] = {
        { "success", { "stf", "build", "src.txt", "-o", "a.stf" }, 0 },
        { "success with a warning", { "pack", "image.exe", "-o", "w.exe", "--setting", "A =1" }, 0 },
        { "refused input", { "stf", "build", "bad.txt", "-o", "b.stf" }, 1 },
        { "failed check", { "stf", "dump", "broken.stf" }, 1 },
        { "no trailer found", { "inspect", "image.exe" }, 1 },
        { "a missing file", { "pack", "missing.exe", "-o", "c.exe" }, 1 },
        { "usage: nothing", {}, 2 },
        { "usage: unknown subcommand", { "stf", "biuld", "src.txt" }, 2 },
        { "usage: unknown option", { "stf", "build", "src.txt", "--ouput", "d.stf" }, 2 },
        { "usage: missing option", { "stf", "build", "src.txt" }, 2 },
        { "usage: missing argument", { "pack", "-o", "e.exe" }, 2 },
        { "usage: not a number", { "inspect", "u.exe", "--codepage", "abc" }, 2 },
        { "usage: not one of the values", { "preview", "u.exe", "--install-dir", "C:\\K", "--zipdll", "maybe" }, 2 },
        { "usage: one argument too many", { "inspect", "u.exe", "u.exe" }, 2 },
        { "preview: the run fails", { "preview", "u.exe", "--install-dir", "C:\\" + std::string(250, 'k') }, 3 },
        { "preview: payload not applied whole", { "preview", "image.exe", "--install-dir", "C:\\K" }, 4 },
        { "help", { "stf", "build", "--help" }, 0 },
        { "version", { "--version" }, 0 },
    };
    for (const auto &c : cases) {
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        // Every message is on stderr and starts with "kvnupd:"; a usage
        // error's help text (kvnupd alone) is the one exception.
        if (!c.args.empty()) {
            for (const std::string &line : lines_of(r.err))
                EXPECT_EQ(line.rfind("kvnupd: ", 0), 0u) << c.name << ": " << line;
        }
        // Silence with a code of 1 or 2 would leave the user without a reason, so something must
        // be on stderr. Codes 3 and 4 are looked at in the tests of preview.
        if (c.code == 1 || c.code == 2) {
            EXPECT_NE(r.err, "") << c.name;
        }
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << c.name << ": a usage error writes nothing to standard output";
        }
    }
    // The outputs named in rows that are refused. None of them may have been created, not even
    // empty.
    for (const char *file : { "b.stf", "c.exe", "d.stf", "e.exe" })
        EXPECT_FALSE(exists(path(file))) << file;
}

TEST_F(command_line, usage_errors_name_the_mistake_and_the_usage_line)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    // The usage lines are compared word for word, so a new option has to be added here as well as
    // in the tool.
    const std::string build_usage = "kvnupd: usage: kvnupd stf build SOURCE -o FILE [--id XX] [--codepage N] [--warnings-as-errors]";
    const std::string top_usage = "kvnupd: usage: kvnupd [--version] stf|pack|inspect|preview|verify|make|init ...";
    const std::string pack_usage = "kvnupd: usage: kvnupd pack IMAGE -o FILE [--import-translation] [--setting NAME=VALUE]... "
                                   "[--default NAME=VALUE]... [--no-settings] [--codepage N] [--strip-signature] [--warnings-as-errors]";
    // Each row has the complete stderr: the mistake with a suggestion where a near name exists,
    // then the usage line of the command that was meant. With "--codpage=1250" the part from the =
    // on is left out of the name, and "frobnicate" is near to nothing and gets no suggestion.
    struct { std::vector<std::string> args; std::vector<std::string> err; } cases[] = {
        { { "stf", "biuld" }, { "kvnupd: stf: unknown subcommand \"biuld\"; did you mean \"build\"?",
                                "kvnupd: usage: kvnupd stf build|dump ..." } },
        { { "biuld", "src.txt" }, { "kvnupd: unknown subcommand \"biuld\"; did you mean \"stf build\"?", top_usage } },
        { { "pakc", "image.exe" }, { "kvnupd: unknown subcommand \"pakc\"; did you mean \"pack\"?", top_usage } },
        { { "help" }, { "kvnupd: unknown subcommand \"help\"; did you mean \"--help\"?", top_usage } },
        { { "frobnicate" }, { "kvnupd: unknown subcommand \"frobnicate\"", top_usage } },
        { { "stf" }, { "kvnupd: stf: a subcommand is required: build or dump", "kvnupd: usage: kvnupd stf build|dump ..." } },
        { { "stf", "build", "src.txt", "--ouput", "a.stf" },
          { "kvnupd: stf build: unknown option \"--ouput\"; did you mean \"--output\"?", build_usage } },
        { { "stf", "build", "src.txt", "-o", "a.stf", "--codpage", "1250" },
          { "kvnupd: stf build: unknown option \"--codpage\"; did you mean \"--codepage\"?", build_usage } },
        { { "stf", "build", "src.txt", "-o", "a.stf", "--codpage=1250" },
          { "kvnupd: stf build: unknown option \"--codpage\"; did you mean \"--codepage\"?", build_usage } },
        { { "pack", "image.exe", "-o", "a.exe", "--import" },
          { "kvnupd: pack: unknown option \"--import\"; did you mean \"--import-translation\"?",
            "kvnupd: usage: kvnupd pack IMAGE -o FILE [--import-translation] [--setting NAME=VALUE]... "
            "[--default NAME=VALUE]... [--no-settings] [--codepage N] [--strip-signature] [--warnings-as-errors]" } },
        { { "inspect", "image.exe", "--stf", "a.stf" },
          { "kvnupd: inspect: unknown option \"--stf\"", "kvnupd: usage: kvnupd inspect IMAGE [--codepage N] [--project FILE] [-o FILE] [--warnings-as-errors]" } },
        { { "stf", "build", "src.txt" }, { "kvnupd: stf build: --output is required", build_usage } },
        { { "stf", "build", "src.txt", "-o", "a.stf", "extra" }, { "kvnupd: stf build: unexpected argument \"extra\"", build_usage } },
        { { "pack", "image.exe", "-o", "a.exe", "--setting", "A=1", "B=2" },
          { "kvnupd: pack: unexpected argument \"B=2\"; --setting takes one NAME=VALUE: give it again for each, as in "
            "\"--setting B=2\"", pack_usage } },
        { { "pack", "image.exe", "--default", "A=1", "B=2", "-o", "a.exe" },
          { "kvnupd: pack: unexpected argument \"B=2\"; --default takes one NAME=VALUE: give it again for each, as in "
            "\"--default B=2\"", pack_usage } },
        { { "pack", "image.exe", "a.exe" }, { "kvnupd: pack: unexpected argument \"a.exe\"; did you mean \"-o a.exe\"?", pack_usage } },
        { { "pack", "image.exe", "a.exe", "--setting", "A=1" },
          { "kvnupd: pack: unexpected argument \"a.exe\"; did you mean \"-o a.exe\"?", pack_usage } },
        { { "preview", "image.exe", "--install-dir", "C:\\K", "--zipdll", "maybe" },
          { "kvnupd: preview: --zipdll: maybe not in {present,absent}",
            "kvnupd: usage: kvnupd preview IMAGE --install-dir FOLDER [--codepage N] [--project FILE] [-o FILE] [--stf FILE] "
            "[--zipdll {present,absent}] [--warnings-as-errors]" } },
    };
    for (const auto &c : cases) {
        tool_result r = here(c.args);
        // Rebuilds the command as typed, only to name the row in a failure.
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        EXPECT_EQ(r.exit_code, 2) << "kvnupd" << line;
        EXPECT_EQ(lines_of(r.err), c.err) << "kvnupd" << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << "kvnupd" << line;
        // The rows use a.stf and a.exe as outputs, and a usage error is found before any of them
        // is opened.
        EXPECT_FALSE(exists(path("a.stf")) || exists(path("a.exe"))) << "kvnupd" << line;
    }

    // kvnupd alone: the help, on stderr; --help and --version on stdout.
    tool_result alone = here({});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find("Usage: kvnupd [--version] stf|pack|inspect|preview|verify|make|init ..."), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("Subcommands:"), std::string::npos) << alone.err;
    tool_result help = here({ "--help" });
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit codes: 0 success; 1 an input refused or a check failed (the reason on stderr); "
                            "2 a usage error; preview and make also 3 and 4"), std::string::npos) << help.out;
    // Help asked for is the command's result: it goes to standard output with code 0, whereas
    // kvnupd without arguments prints it on stderr with 2.
    for (std::vector<std::string> sub : { std::vector<std::string>{ "stf", "build" }, { "stf", "dump" }, { "pack" },
                                          { "inspect" }, { "preview" }, { "verify" }, { "make" }, { "init" } }) {
        sub.push_back("--help");
        tool_result r = here(sub);
        EXPECT_EQ(r.exit_code, 0) << sub[0];
        EXPECT_NE(r.out.find("2 a usage error"), std::string::npos) << sub[0] << ": " << r.out;
    }
    tool_result version = here({ "--version" });
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kvnupd 1.0 (for the Kelvane 2.5 updater of 21 May 2001)\n");
    EXPECT_EQ(version.err, "");
}

// Each --setting and --default takes one NAME=VALUE, wherever it stands:
// an option never takes IMAGE.
TEST_F(command_line, options_take_one_value_and_never_the_image)
{
    // The risk here is an option that takes as many values as follow it: "--setting A=1 image.exe"
    // would then lose the image. inspect reads the packed file back to show that each entry
    // arrived with its kind and in the order given.
    fake_image(6001);
    struct { const char *name; std::vector<std::string> args; const char *listed; } cases[] = {
        { "--setting before IMAGE", { "pack", "--setting", "A=1", "image.exe", "-o", "a.exe" },
          "  1. kind 0 -> Settings: A = 1\n" },
        { "--default before IMAGE", { "pack", "--default", "A=1", "image.exe", "-o", "a.exe" },
          "  1. kind 1 -> DefSettings: A = 1\n" },
        { "repeated, around IMAGE", { "pack", "--setting", "A=1", "image.exe", "--default", "B=2", "-o", "a.exe", "--setting", "C=3" },
          "  1. kind 0 -> Settings: A = 1\n  2. kind 1 -> DefSettings: B = 2\n  3. kind 0 -> Settings: C = 3\n" },
    };
    for (const auto &c : cases) {
        // Removes the last row's file, so that inspect cannot read an older result.
        unlink(path("a.exe").c_str());
        tool_result r = here(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        tool_result i = here({ "inspect", "a.exe" });
        EXPECT_NE(i.out.find(c.listed), std::string::npos) << c.name << ": " << i.out;
    }
}

TEST_F(command_line, messages_lead_to_the_fix)
{
    fake_image(6001);
    // This trailer is what the row about replacing a trailer lists again. "=leer" has an empty
    // name, which the list shows as "(default)", and the folder has doubled backslashes because
    // the entry itself goes through the escapes.
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe", "--import-translation", "--default", "Def_Language=2",
                     "--setting", "Folder=C:\\\\Kelvane", "--setting", "=leer" }).exit_code, 0);
    // Columns count characters, not bytes. In the first row "STR_SAVE=" takes 9 and "Zapisz jako –
    // " takes 14, so the letter that code page 1252 does not have stands at column 24, although
    // the dash before it is three bytes long in UTF-8.
    struct {
        const char *name;
        std::string source; // written to src.txt
        std::vector<std::string> args;
        // 0 stands with every row whose messages are only warnings or notes. For those the output
        // must be there too.
        int code;
        std::vector<std::string> err;
    } cases[] = {
        // Each message as the binary puts it together; tools/kvnupd's unit
        // tests have the texts' every variant.
        // A character the code page cannot hold: which, where, and the code pages that hold the line.
        { "Polish in 1252", "#@id=PL\nA=1\nB=2\nSTR_SAVE=Zapisz jako – źdźbło ŁÓDŹ\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 1,
          { "kvnupd: src.txt: line 4, column 24: value: \"ź\" (U+017A) is a character that code page 1252 cannot hold; "
            "code pages 1250 (Central European) and 1257 (Baltic) hold the whole file: use --codepage with the one of the Windows that runs the "
            "update (1250 or 1257)" } },
        { "pack entry", "", { "pack", "image.exe", "-o", "out.exe", "--setting", "Stadt=Łódź" }, 1,
          { "kvnupd: --setting \"Stadt=Łódź\": column 7: value: \"Ł\" (U+0141) is a character that code page 1252 "
            "cannot hold; code pages 1250 (Central European) and 1257 (Baltic) hold the entry: use --codepage with the one of the Windows "
            "that runs the update (1250 or 1257)" } },
        // Advice from the whole input: a code page that holds all of it, or
        // none, and which parts need which.
        { "pack entries for two Windows", "", { "pack", "image.exe", "-o", "out.exe", "--codepage", "932", "--setting",
                                                "Owner=Michał 表", "--setting", "Stadt=Łódź" }, 1,
          { "kvnupd: --setting \"Owner=Michał 表\": column 12: value: \"ł\" (U+0142) is a character that code page 932 "
            "cannot hold; no code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds every entry: "
            "--setting \"Owner=Michał 表\" needs 949 (Korean); --setting \"Stadt=Łódź\" needs 1250 (Central European) "
            "or 1257 (Baltic); an update is for one code page: leave out what the Windows it is for cannot show" } },
        { "a pack entry only another language's code page holds", "", { "pack", "image.exe", "-o", "out.exe", "--codepage", "932",
                                                                      "--setting", "Owner=Michał 表" }, 1,
          { "kvnupd: --setting \"Owner=Michał 表\": column 12: value: \"ł\" (U+0142) is a character that code page 932 "
            "cannot hold; code page 949 (Korean) holds the entry: use --codepage 949 if the update is for Korean Windows" } },
        { "a source for two Windows", "#@id=JA\nA=日本語\nB=Łódź\nC=źle\n", { "stf", "build", "src.txt", "-o", "out.stf", "--codepage", "1250" }, 1,
          { "kvnupd: src.txt: line 2, column 3: value: \"日\" (U+65E5) is a character that code page 1250 cannot hold; no "
            "code page kvnupd knows (874, 932, 936, 949, 950 and 1250 to 1258) holds the whole file: line 2 needs 932 "
            "(Japanese), 936 (Simplified Chinese), 949 (Korean) or 950 (Traditional Chinese); lines 3 and 4 need 1250 "
            "(Central European) or 1257 (Baltic); an update is for one code page: leave out what the Windows it is for "
            "cannot show" } },
        { "--id", "A=B\n", { "stf", "build", "src.txt", "-o", "out.stf", "--id", "Ж" }, 1,
          { "kvnupd: --id Ж: column 1: identifier: \"Ж\" (U+0416) is a character that code page 1252 cannot hold; "
            "code page 1251 (Cyrillic) holds the identifier and the file: use --codepage 1251 if the update is for "
            "Cyrillic Windows" } },

        // Windows paths: loud where escapes would change them.
        { "a path's \\n and \\r", "#@id=DE\nSTR_PATH=C:\\new\\readme.txt\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: line 2, column 12: value: \\n makes a line feed, though it reads like part of a "
            "Windows path (and 1 more such escape in it); write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x0A if a line feed is meant" } },
        { "an unknown escape in a pack entry", "", { "pack", "image.exe", "-o", "out.exe", "--default", "Path=C:\\Temp" }, 1,
          { "kvnupd: --default \"Path=C:\\Temp\": column 8: value: unknown escape \\T; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane)" } },
        { "a path's \\t in a pack entry", "", { "pack", "image.exe", "-o", "out.exe", "--setting", "Folder=C:\\temp" }, 0,
          { "kvnupd: warning: --setting \"Folder=C:\\temp\": column 10: value: \\t makes a tab, though it reads like part "
            "of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or \\x09 if a tab is meant" } },

        { "a byte after a drive in a pack entry", "", { "pack", "image.exe", "-o", "out.exe", "--setting", "Dir=C:\\x86", "--codepage", "1252" }, 0,
          { "kvnupd: warning: --setting \"Dir=C:\\x86\": column 7: value: \\x86 makes the byte 0x86, though it reads "
            "like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or the character itself if that byte is meant" } },
        { "a byte after a share's name", "", { "pack", "image.exe", "-o", "out.exe", "--setting", "T=\\\\srv\\x64tools" }, 0,
          { "kvnupd: warning: --setting \"T=\\\\srv\\x64tools\": column 8: value: \\x64 makes the byte 0x64, though it "
            "reads like part of a Windows path; write \\\\ for a backslash (a shell's double quotes take one away: \"C:\\\\Kelvane\" reaches kvnupd as C:\\Kelvane), or the character itself if that byte is meant" } },
        { "lines ended by a carriage return alone", "#@id=DE\rA=1\rB=2\r", { "stf", "build", "src.txt", "-o", "out.stf" }, 1,
          { "kvnupd: src.txt: line 1, column 8: a carriage return that no line feed follows; end lines with LF or "
            "CRLF, and write \\r for a carriage return in a text" } },

        // Likely mistakes the format allows: warned of, built.
        { "a space after =", "#@id=PL\nSTR_SIZE= Rozmiar\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: line 2: the value begins with a space, which stays part of the value: write "
            "NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant" } },
        { "spaces around =", "#@id=DE\nSTR_OPEN = Öffnen\n", { "stf", "build", "src.txt", "-o", "out.stf", "--codepage", "1252" }, 0,
          { "kvnupd: warning: src.txt: line 2: the name \"STR_OPEN \" ends with a space, which stays part of the name "
            "(the value, too, begins with one): write NAME=VALUE without spaces around \"=\", or \\x20 for a space that is meant" } },
        { "a name twice", "#@id=DE\nA=1\nB=2\nA=3\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: line 4: the name \"A\" was given on line 2 already: the registry keeps one value, "
            "with the text of line 4" } },
        { "a name twice in other case", "#@id=DE\nSTR_Größe=1\nstr_GRÖSSE=2\nSTR_GRÖßE=3\n", { "stf", "build", "src.txt", "-o", "out.stf", "--codepage", "1252" }, 0,
          { "kvnupd: warning: src.txt: line 4: the name \"STR_GRÖßE\" is the name \"STR_Größe\" of line 2 to the registry, "
            "which ignores case: it keeps one value, named as on line 2, with the text of line 4" } },
        // The first of the two on line 1, where no line before it counts.
        { "a name twice, the first on line 1", "A=1\nB=2\nA=3\n", { "stf", "build", "src.txt", "-o", "out.stf", "--id", "DE" }, 0,
          { "kvnupd: warning: src.txt: line 3: the name \"A\" was given on line 1 already: the registry keeps one value, "
            "with the text of line 3" } },
        { "a name twice in other case, the first on line 1", "Colour=1\n\n# blue\ncolour=2\n",
          { "stf", "build", "src.txt", "-o", "out.stf", "--id", "DE" }, 0,
          { "kvnupd: warning: src.txt: line 4: the name \"colour\" is the name \"Colour\" of line 1 to the registry, "
            "which ignores case: it keeps one value, named as on line 1, with the text of line 4" } },
        { "a pair that replaces the identifier", "#@id=DE\nA=1\n_iD=XX\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: line 3, column 1: name: \"_iD\" is the identifier's value _ID to the registry: "
            "the updater writes the identifier (\"DE\") first and then this text over it" } },
        { "a name the registry refuses", "#@id=DE\n" + std::string(16384, 'N') + "=x\nB=2\n",
          { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: line 2, column 1: name: 16384 characters, more than the 16383 the registry takes "
            "for a value name: the updater's write of it fails, and no value is written for it" } },
        { "a name of 16383 two-byte characters", "#@id=JA\n" + [] { std::string s; for (int i = 0; i < 16383; i++) s += "表"; return s; }()
                                                 + "=x\n", { "stf", "build", "src.txt", "-o", "out.stf", "--codepage", "932" }, 0, {} },
        { "an empty source", "", { "stf", "build", "-", "-o", "out.stf", "--id", "DE" }, 0,
          { "kvnupd: warning: standard input: no NAME=VALUE lines: the file holds no strings" } },
        { "no identifier", "A=B\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0,
          { "kvnupd: warning: src.txt: no identifier: the updater writes an empty _ID; add a line \"#@id=XX\" (such as "
            "\"#@id=DE\") or give --id XX, or \"#@id=\" for an empty one" } },
        { "an empty identifier on purpose", "#@id=\nA=B\n", { "stf", "build", "src.txt", "-o", "out.stf" }, 0, {} },
        { "a name twice in one key", "", { "pack", "image.exe", "-o", "out.exe", "--setting", "Colour=blau",
                                           "--default", "Colour=rot", "--setting", "colour=grün", "--codepage", "1252" }, 0,
          { "kvnupd: warning: --setting \"colour=grün\": the name \"colour\" is \"Colour\" of --setting \"Colour=blau\" to "
            "the registry, which ignores case: Settings keeps one value, named as there, with the text written last" } },
        { "pack with spaces around =", "", { "pack", "image.exe", "-o", "out.exe", "--default", "Def_Language = 2" }, 0,
          { "kvnupd: warning: --default \"Def_Language = 2\": the name \"Def_Language \" ends with a space, which stays "
            "part of the name (the value, too, begins with one): write NAME=VALUE without spaces around \"=\", or \\x20 "
            "for a space that is meant" } },
        { "pack replaces a trailer", "", { "pack", "u.exe", "-o", "out.exe", "--setting", "A=1" }, 0,
          { "kvnupd: u.exe: replaces its trailer at offset 6008 (import flag 1, 3 entries):",
            "kvnupd:   1. kind 1 -> DefSettings: Def_Language = 2",
            "kvnupd:   2. kind 0 -> Settings: Folder = C:\\\\Kelvane",
            "kvnupd:   3. kind 0 -> Settings: (default) = leer" } },
        { "inspect finds nothing", "", { "inspect", "image.exe" }, 1,
          { "kvnupd: image.exe: no trailer would be found: no 8-byte group at an offset of 5000 or more that is a "
            "multiple of 8 begins with 0xDC and \"KVNUpd\"" } },
    };
    // stderr is compared as a whole list of lines, so a second message for the same mistake fails
    // a row as much as a wrong word does.
    for (const auto &c : cases) {
        // Both outputs go before each row, because the last check asks whether either is there.
        // src.txt is written even for rows with an empty source, which also clears the text of the
        // row before.
        unlink(path("out.stf").c_str());
        unlink(path("out.exe").c_str());
        spit(path("src.txt"), c.source);
        std::string cmd = "cd " + sh_quote(dir) + " && ";
        // A lone "-" among the arguments means standard input, and the source is then fed in
        // through it. For other rows no input is redirected.
        bool from_stdin = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
        tool_result r = run(c.args, cmd, from_stdin ? path("src.txt") : "");
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(lines_of(r.err), c.err) << c.name << ":\n" << r.err;
        // Ties the two results together: code 0 exactly when an output exists.
        EXPECT_EQ(exists(path("out.stf")) || exists(path("out.exe")), c.code == 0) << c.name;
    }
}

// --warnings-as-errors: a command that warns exits with 1 and writes
// nothing; without the option, or without a warning, it writes as ever.
TEST_F(command_line, warnings_as_errors_stop_the_output)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nSTR_OPEN = Öffnen\n");
    spit(path("clean.txt"), "#@id=DE\nSTR_OPEN=Öffnen\n");
    // Packed with its code page given, so this preparation warns of nothing. The text beyond ASCII
    // it holds gives inspect and preview something to warn of later.
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe", "--import-translation", "--setting", "Größe=groß",
                     "--codepage", "1252" }).exit_code, 0);
    spit(path("update.stf"), stf_file('D', 'E', { { "STR_OPEN", "\xD6" "ffnen" } }));
    spit(path("id.txt"), "#@id=DE\n_ID=EN\n");
    spit(path("long.txt"), "#@id=DE\n" + std::string(16400, 'L') + "=x\n");
    // Every row is built to raise exactly one warning. For preview both the translation and the
    // image hold text beyond ASCII, and the one warning names update.stf.
    struct {
        const char *name;
        std::vector<std::string> args; // writes out.bin
        int code;                       // without the option
        const char *warning;
    } cases[] = {
        { "stf build", { "stf", "build", "src.txt", "-o", "out.bin", "--codepage", "1252" }, 0,
          "kvnupd: warning: src.txt: line 2: the name \"STR_OPEN \" ends with a space" },
        { "pack", { "pack", "image.exe", "-o", "out.bin", "--setting", "A =1" }, 0,
          "kvnupd: warning: --setting \"A =1\": the name \"A \" ends with a space" },
        // The code page is a guess without --codepage: text beyond ASCII is warned of.
        { "stf build without --codepage", { "stf", "build", "clean.txt", "-o", "out.bin" }, 0,
          "kvnupd: warning: clean.txt: text beyond ASCII is taken as code page 1252" },
        { "stf dump", { "stf", "dump", "update.stf", "-o", "out.bin" }, 0,
          "kvnupd: warning: update.stf: text beyond ASCII is taken as code page 1252" },
        { "inspect", { "inspect", "u.exe", "-o", "out.bin" }, 0,
          "kvnupd: warning: u.exe: text beyond ASCII is taken as code page 1252" },
        { "preview", { "preview", "u.exe", "--install-dir", "C:\\K", "--stf", "update.stf", "-o", "out.bin" }, 0,
          "kvnupd: warning: update.stf: text beyond ASCII is taken as code page 1252" },
        { "stf build, _ID", { "stf", "build", "id.txt", "-o", "out.bin" }, 0,
          "kvnupd: warning: id.txt: line 2, column 1: name: \"_ID\" is the identifier's value _ID" },
        { "stf build, a name too long", { "stf", "build", "long.txt", "-o", "out.bin" }, 0,
          "kvnupd: warning: long.txt: line 2, column 1: name: 16400 characters, more than the 16383" },
    };
    for (const auto &c : cases) {
        unlink(path("out.bin").c_str());
        // The run without the option comes first and proves that the command does write out.bin.
        // Without it, the missing file in the strict run could have another cause.
        tool_result plain = here(c.args);
        EXPECT_EQ(plain.exit_code, c.code) << c.name << ": " << plain.err;
        EXPECT_EQ(plain.err.rfind(c.warning, 0), 0u) << c.name << ": " << plain.err;
        EXPECT_TRUE(exists(path("out.bin"))) << c.name;

        unlink(path("out.bin").c_str());
        std::vector<std::string> strict = c.args;
        strict.push_back("--warnings-as-errors");
        tool_result r = here(strict);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        std::vector<std::string> lines = lines_of(r.err);
        // The warning keeps its wording and its "warning:"; only the closing line says that it now
        // counts as an error.
        ASSERT_EQ(lines.size(), 2u) << c.name << ": " << r.err;
        EXPECT_EQ(lines[0].rfind(c.warning, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(lines[1], "kvnupd: 1 warning, which --warnings-as-errors makes errors: nothing is written") << c.name;
        EXPECT_FALSE(exists(path("out.bin"))) << c.name;
    }
    // Nothing to warn of: the option changes nothing.
    tool_result clean = here({ "stf", "build", "clean.txt", "-o", "out.bin", "--codepage", "1252", "--warnings-as-errors" });
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_TRUE(exists(path("out.bin")));
}

// Whatever a user gives reaches the terminal as text: control bytes in
// paths, names and arguments are shown as \xHH, and every line on stderr is
// a message of its own.
TEST_F(command_line, control_bytes_never_reach_the_terminal)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=1\n");
    // An escape sequence that sets a terminal's title, and the same text with its two control
    // bytes spelled out as it has to appear.
    const std::string title = "\x1B]0;title\x07", shown = "\\x1B]0;title\\x07";
    struct {
        const char *name;
        std::vector<std::string> args;
        int code;
        std::string said;
    } cases[] = {
        { "a path", { "stf", "build", "no" + title + ".txt", "-o", "a.stf" }, 1, "kvnupd: no" + shown + ".txt: " },
        { "a name in a warning", { "pack", "image.exe", "-o", "a.exe", "--setting", "A" + title + " =1" }, 0,
          "kvnupd: warning: --setting \"A" + shown + " =1\": the name \"A" + shown + " \" ends with a space" },
        { "an option", { "stf", "build", "src.txt", "-o", "a.stf", "--x" + title }, 2,
          "kvnupd: stf build: unknown option \"--x" + shown + "\"" },
        { "a line feed that would forge a message", { "stf", "build", "src.txt", "-o", "a.stf", "--id", "x\nkvnupd: ok\\q" }, 1,
          "kvnupd: --id x\\x0Akvnupd: ok\\q: " },
        { "a C1 control", { "stf", "build", "no\xC2\x9B" "31m.txt", "-o", "a.stf" }, 1, "kvnupd: no\\xC2\\x9B31m.txt: " },
    };
    for (const auto &c : cases) {
        // The rows bring the bytes in by different ways: a path, an entry's name, an option's
        // name, the value of --id. Each way has a message of its own that must spell them out.
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        for (size_t i = 0; i < r.err.size(); i++) {
            unsigned char b = (unsigned char)r.err[i];
            // Lets through LF and everything from 0x20 on except DEL and the pair of C2 with a
            // byte below A0, which is how UTF-8 writes the controls U+0080 to U+009F. Other bytes
            // above 0x7F belong to letters and may pass. The index check keeps a C2 at the very
            // end from reading past the text.
            EXPECT_TRUE((b >= 0x20 && b != 0x7F && !(b == 0xC2 && i + 1 < r.err.size() && (unsigned char)r.err[i + 1] < 0xA0))
                        || b == '\n') << c.name << ": byte " << (int)b << " at " << i;
        }
        // The row whose identifier holds a line feed and "kvnupd: ok" shows the need for this:
        // printed raw, its second line would pass for a message of the tool.
        for (const std::string &line : lines_of(r.err))
            EXPECT_EQ(line.rfind("kvnupd: ", 0), 0u) << c.name << ": " << line;
    }
}

// No quiet 1252: every command that meets a byte or character beyond
// ASCII without --codepage says which code page it takes, once, naming
// where; --codepage (1252 too) silences it, and ASCII needs none.
TEST_F(command_line, text_beyond_ascii_without_a_code_page_is_warned_of)
{
    const std::string assumed = ": text beyond ASCII is taken as code page 1252 (Western), the default, since no "
                                "--codepage was given; give --codepage with the code page of the Windows that runs "
                                "the update (--codepage 1252 if it is that one)";
    fake_image(6001);
    spit(path("german.txt"), "#@id=DE\nSTR_OPEN=Öffnen\nSTR_SIZE=Größe\n");
    spit(path("ascii.txt"), "#@id=EN\nSTR_OPEN=Open\n");
    // The source itself is plain ASCII; the byte comes from the escape. The warning depends on
    // what is written into the file, not on how the source spells it.
    spit(path("byte.txt"), "#@id=EN\nSTR_MARK=\\x81\n");
    spit(path("tail.txt"), "#@id=EN\nSTR_OPEN=Open\n#@tail=\\xFF\n");
    spit(path("de.stf"), stf_file('D', 'E', { { "STR_OPEN", "\xD6" "ffnen" } }));
    spit(path("en.stf"), stf_file('E', 'N', { { "STR_OPEN", "Open" } }));
    // Only the identifier is beyond ASCII here, which shows that it is looked at like the strings.
    spit(path("id.stf"), stf_file('\xC4', 'E', { { "STR_OPEN", "Open" } }));
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "de.exe", "--import-translation", "--setting", "Größe=groß",
                     "--codepage", "1252" }).exit_code, 0);
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "en.exe", "--import-translation", "--setting", "Size=big" }).exit_code, 0);
    struct {
        // Together the rows cover each place such text can come from: the source, its tail, --id,
        // an entry, the trailer that pack replaces, the install folder, the translation and the
        // image. Beside them stand rows with ASCII alone, which must stay silent.
        std::vector<std::string> args; // all write out.bin
        int code;
        const char *where;             // what the warning names; "" for none
    } cases[] = {
        { { "stf", "build", "german.txt", "-o", "out.bin" }, 0, "german.txt" },
        { { "stf", "build", "byte.txt", "-o", "out.bin" }, 0, "byte.txt" },
        { { "stf", "build", "tail.txt", "-o", "out.bin" }, 0, "tail.txt" },
        { { "stf", "build", "ascii.txt", "-o", "out.bin", "--id", "Ä" }, 0, "--id Ä" },
        { { "stf", "build", "ascii.txt", "-o", "out.bin" }, 0, "" },
        { { "stf", "dump", "de.stf", "-o", "out.bin" }, 0, "de.stf" },
        { { "stf", "dump", "id.stf", "-o", "out.bin" }, 0, "id.stf" },
        { { "stf", "dump", "en.stf", "-o", "out.bin" }, 0, "" },
        { { "pack", "image.exe", "-o", "out.bin", "--setting", "Größe=groß" }, 0, "--setting \"Größe=groß\"" },
        { { "pack", "image.exe", "-o", "out.bin", "--default", "Mark=\\x81" }, 0, "--default \"Mark=\\x81\"" },
        { { "pack", "de.exe", "-o", "out.bin", "--setting", "Size=big" }, 0, "de.exe: the trailer it replaces" },
        { { "pack", "en.exe", "-o", "out.bin", "--setting", "Size=big" }, 0, "" },
        { { "inspect", "de.exe", "-o", "out.bin" }, 0, "de.exe" },
        { { "inspect", "en.exe", "-o", "out.bin" }, 0, "" },
        { { "preview", "en.exe", "--install-dir", "C:\\Kelväne", "-o", "out.bin" }, 0, "--install-dir" },
        { { "preview", "en.exe", "--install-dir", "C:\\K", "--stf", "de.stf", "-o", "out.bin" }, 0, "de.stf" },
        { { "preview", "de.exe", "--install-dir", "C:\\K", "--stf", "en.stf", "-o", "out.bin" }, 0, "de.exe" },
        { { "preview", "en.exe", "--install-dir", "C:\\K", "--stf", "en.stf", "-o", "out.bin" }, 0, "" },
    };
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += " " + a;
        unlink(path("out.bin").c_str());
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, c.code) << name << ": " << r.err;
        EXPECT_TRUE(exists(path("out.bin"))) << name;
        // Other notes may stand on stderr, such as the list of a replaced trailer, so only the
        // lines about the code page are collected. Comparing the whole list then demands that
        // there is exactly one.
        std::vector<std::string> warned;
        for (const std::string &line : lines_of(r.err))
            if (line.find("text beyond ASCII") != std::string::npos)
                warned.push_back(line);
        if (*c.where)
            EXPECT_EQ(warned, std::vector<std::string>{ "kvnupd: warning: " + std::string(c.where) + assumed }) << name;
        else
            EXPECT_TRUE(warned.empty()) << name << ": " << r.err;

        // The code page given, whichever: nothing to warn of.
        std::vector<std::string> given = c.args;
        // 1252 is also the default. Giving it changes no byte of the result, only that the choice
        // is no longer a guess.
        given.insert(given.end(), { "--codepage", "1252" });
        r = here(given);
        EXPECT_EQ(r.exit_code, c.code) << name << " --codepage 1252: " << r.err;
        EXPECT_EQ(r.err.find("text beyond ASCII"), std::string::npos) << name << " --codepage 1252: " << r.err;

        // A release script's --warnings-as-errors stops there.
        if (*c.where) {
            // Removed again, because the runs above wrote it and the strict run must not.
            unlink(path("out.bin").c_str());
            std::vector<std::string> strict = c.args;
            strict.push_back("--warnings-as-errors");
            r = here(strict);
            EXPECT_EQ(r.exit_code, 1) << name << " --warnings-as-errors: " << r.err;
            EXPECT_FALSE(exists(path("out.bin"))) << name << " --warnings-as-errors";
        }
    }
}

// An update.stf given with an image whose trailer does not import it is
// a translation that never reaches the PCs: exit 4, naming the fix.
TEST_F(command_line, preview_of_an_update_stf_that_is_not_imported_is_incomplete)
{
    fake_image(6001);
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "no-import.exe", "--setting", "A=1" }).exit_code, 0);
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "import.exe", "--setting", "A=1", "--import-translation" }).exit_code, 0);
    spit(path("update.stf"), stf_file('E', 'N', { { "STR_OPEN", "Open" } }));
    // All four combinations of importing or not and translation given or not. Only a translation
    // without the import flag gives 4: an image alone, or an import without --stf, is a complete
    // run.
    struct {
        const char *image;
        bool with_stf;
        int code;
    } cases[] = {
        { "no-import.exe", true, 4 },
        { "no-import.exe", false, 0 },
        { "import.exe", true, 0 },
        { "import.exe", false, 0 },
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = { "preview", c.image, "--install-dir", "C:\\Kelvane" };
        if (c.with_stf)
            args.insert(args.end(), { "--stf", "update.stf" });
        std::string name = std::string(c.image) + (c.with_stf ? " with update.stf" : " alone");
        tool_result r = here(args);
        EXPECT_EQ(r.exit_code, c.code) << name << ": " << r.err;
        bool unread = c.code == 4;
        // The other three combinations must say nothing at all on stderr.
        EXPECT_EQ(lines_of(r.err),
                  unread ? std::vector<std::string>{ "kvnupd: the payload is not applied whole: the trailer does not ask "
                                                     "for an import, so update.stf stays unread: no translation is "
                                                     "applied (pack with --import-translation)" }
                         : std::vector<std::string>{})
            << name;
        // The preview itself carries the note as well, as a comment line, so a saved .reg file
        // explains why it has no translation.
        EXPECT_EQ(r.out.find("; the trailer does not ask for an import: C:\\Kelvane\\update.stf stays in the folder, unread\n")
                      != std::string::npos,
                  unread)
            << name << ":\n" << r.out;
        // The identifier is the first thing written from a translation, so it shows whether the
        // file was taken in.
        EXPECT_EQ(r.out.find("\"_ID\"=\"EN\"") != std::string::npos, c.with_stf && !unread) << name;
    }
}

// One escape rule: what pack reads, inspect prints, and stf build and
// dump agree on, byte for byte.
TEST_F(command_line, one_escape_rule_everywhere)
{
    fake_image(6001);
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe", "--setting", "Folder=C:\\\\Kelvane\\\\new",
                     "--default", "A\\=B=x\\ty", "--setting", "Byte=\\x81" }).exit_code, 0);
    std::string packed = slurp(path("u.exe"));
    // An entry in the trailer is its kind byte, the name, LF, the value, LF, which is why no name
    // or value may hold a line feed. The literals are split after \x00 and \x01 because the letter
    // that follows would be read as another hex digit.
    EXPECT_NE(packed.find(std::string("\x00" "Folder\nC:\\Kelvane\\new\n", 22)), std::string::npos) << "one backslash each";
    EXPECT_NE(packed.find(std::string("\x01" "A=B\nx\ty\n", 9)), std::string::npos);
    EXPECT_NE(packed.find(std::string("\x00" "Byte\n\x81\n", 8)), std::string::npos);
    tool_result i = here({ "inspect", "u.exe" });
    EXPECT_NE(i.out.find("  1. kind 0 -> Settings: Folder = C:\\\\Kelvane\\\\new\n"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("  2. kind 1 -> DefSettings: A\\=B = x\\ty\n"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("  3. kind 0 -> Settings: Byte = \\x81\n"), std::string::npos) << i.out;

    // stf build reads the same escapes; dump writes a drive's colon as
    // \x3A where an escape after it would read as part of a path, and
    // spaces at a name's ends and a value's start as \x20, and building
    // the dump gives back the same bytes.
    spit(path("src.txt"), "#@id=DE\nSTR_PATH=C:\\new\\readme.txt\nSTR_OPEN = Öffnen\nD=C:\\\\Kelvane\nHINT=eins\\nzwei\n");
    ASSERT_EQ(here({ "stf", "build", "src.txt", "-o", "a.stf", "--codepage", "1252" }).exit_code, 0);
    EXPECT_NE(slurp(path("a.stf")).find(std::string("STR_PATH\0C:\new\readme.txt\0STR_OPEN \0 \xD6" "ffnen\0D\0C:\\Kelvane\0", 43)),
              std::string::npos);
    tool_result dump = here({ "stf", "dump", "a.stf", "--codepage", "1252" });
    EXPECT_EQ(dump.out, "#@id=DE\nSTR_PATH=C\\x3A\\new\\readme.txt\nSTR_OPEN\\x20=\\x20Öffnen\nD=C:\\\\Kelvane\nHINT=eins\\nzwei\n");
    spit(path("dump.txt"), dump.out);
    tool_result again = here({ "stf", "build", "dump.txt", "-o", "b.stf", "--codepage", "1252" });
    EXPECT_EQ(again.exit_code, 0);
    // The first build warned of the path and of the spaces around the equals sign. The dump spells
    // those same bytes in ways that can only be meant, so the second build is silent and gives an
    // identical file.
    EXPECT_EQ(again.err, "") << "a dump reads as nothing to warn of";
    EXPECT_EQ(slurp(path("b.stf")), slurp(path("a.stf")));
}

// ---------------------------------------------------------------------------
// preview: equal to the real run, value for value

class preview_values : public kvnupd {
protected:
    // Packs a trailer that imports update.stf, writes the stf file, runs a
    // preview and reads its output back with the strict reader.
    tool_result preview(const std::string &stf, std::vector<regedit4_value> &values,
                        std::vector<std::string> extra = {}, const std::string &folder = "C:\\Kelvane")
    {
        fake_image(6001);
        // EXPECT and not ASSERT, since ASSERT needs a function without a result. A failure here
        // goes on and shows up again in what follows. The image has no entries, so Translation
        // holds only what comes from stf.
        EXPECT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
        spit(path("update.stf"), stf);
        std::vector<std::string> args = { "preview", path("u.exe"), "--install-dir", folder, "--stf", path("update.stf") };
        // Further options go at the end, behind the fixed ones. The code is returned unchecked,
        // because several callers expect 3 or 4.
        args.insert(args.end(), extra.begin(), extra.end());
        tool_result r = run(args);
        // Read in the preview's code page, as Windows reads the file.
        int codepage = 1252;
        // Takes the number behind --codepage from the options, so the reader always decodes with
        // the page the preview was written in. Without one both use 1252.
        for (size_t i = 0; i + 1 < extra.size(); i++)
            if (extra[i] == "--codepage")
                codepage = atoi(extra[i + 1].c_str());
        std::string error;
        // The reader is part of the test: a line it cannot take as REGEDIT4 fails here, whatever
        // the caller goes on to look for.
        EXPECT_TRUE(read_regedit4(r.out, values, error, codepage)) << error;
        return r;
    }

    static std::vector<const regedit4_value *> named(const std::vector<regedit4_value> &values,
                                                     const std::string &key, const std::string &name)
    {
        // Compares the name byte for byte, case included, and leaves out a key's default value, so
        // a value truly named "@" is not mixed up with it. Callers check the size to see that
        // there is exactly one. The pointers lead into values and hold only until it changes.
        std::vector<const regedit4_value *> found;
        for (const regedit4_value &v : values)
            if (v.key == key && !v.is_default && v.name == name)
                found.push_back(&v);
        return found;
    }
};

// A folder written with slashes or more than one backslash at its end is
// mended, and stderr says how it was taken.
TEST_F(kvnupd, preview_says_how_it_mended_the_install_folder)
{
    fake_image(6001);
    struct { const char *folder; const char *err; } cases[] = {
        { "C:/Kelvane", "kvnupd: --install-dir \"C:/Kelvane\": taken as \"C:\\Kelvane\" (forward slashes written as "
                        "backslashes), as Windows names the folder\n" },
        { "C:\\Kelvane\\\\", "kvnupd: --install-dir \"C:\\Kelvane\\\\\": taken as \"C:\\Kelvane\" (the backslashes "
                                "at its end dropped), as Windows names the folder\n" },
        { "C:\\Kelvane\\", "" },
        { "C:\\Kelvane.", "kvnupd: --install-dir \"C:\\Kelvane.\": taken as \"C:\\Kelvane\" (the dots and spaces "
                           "at the end of a name dropped), as Windows names the folder\n" },
        { "C:\\Kelvane ", "kvnupd: --install-dir \"C:\\Kelvane \": taken as \"C:\\Kelvane\" (the dots and spaces "
                           "at the end of a name dropped), as Windows names the folder\n" },
    };
    // The bare image has no trailer, so each run gives 4 and says so on stderr. That message is
    // cut off before the comparison, and what is left must be the note about the folder or
    // nothing.
    for (const auto &c : cases) {
        tool_result r = run({ "preview", path("image.exe"), "--install-dir", c.folder });
        EXPECT_EQ(r.exit_code, 4) << c.folder << ": no trailer, as it should";
        EXPECT_EQ(r.err.substr(0, r.err.find("kvnupd: the payload")), c.err) << c.folder;
        // Five spellings lead to the same stored path. A single backslash at the end is the usual
        // way to write a folder and is dropped without a word.
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\Kelvane\"\n"), std::string::npos) << c.folder << ": " << r.out;
    }
    // Folders no run can have: refused, nothing written.
    for (const char *folder : { "C:\\K*?", "C:\\K|x", "C:\\K\"x", "C:\\K\x01x", "C:\\K:x" }) {
        tool_result r = run({ "preview", path("image.exe"), "--install-dir", folder });
        EXPECT_EQ(r.exit_code, 1) << folder;
        EXPECT_NE(r.err.find("which no Windows folder name holds"), std::string::npos) << folder << ": " << r.err;
        EXPECT_EQ(r.out, "") << folder;
    }
}

TEST_F(preview_values, install_folder_in_the_target_code_page)
{
    // bytes is what the registry must hold, without the closing NUL. The rows with 表 end in the
    // byte 0x5C, which looks like a backslash when the text is read byte by byte; dropping it
    // would leave half a character.
    struct {
        const char *folder;
        const char *codepage;
        std::string bytes; // as the registry holds InstallPath
    } cases[] = {
        { "C:\\Prögramme Ä", "1252", "C:\\Pr\xF6gramme \xC4" },
        { "C:\\Prögramme Ä\\", "1252", "C:\\Pr\xF6gramme \xC4" },
        { "D:\\Программы", "1251", "D:\\\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB" },
        { "C:\\日本", "932", "C:\\\x93\xFA\x96\x7B" },
        // 表 is 0x95 0x5C in 932: its second byte is no backslash to drop.
        { "C:\\一覧表", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:\\一覧表\\", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:\\一覧表\\\\", "932", "C:\\\x88\xEA\x97\x97\x95\x5C" },
        { "C:/Program Files/Kelvane", "1252", "C:\\Program Files\\Kelvane" },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('E', 'N', {}), values, { "--codepage", c.codepage }, c.folder);
        EXPECT_EQ(r.exit_code, 0) << c.folder << ": " << r.err;
        // The folder goes into four values under three keys, and a mistake in the conversion could
        // be in one of them only.
        for (const char *name : { "InstallPath", "Location", "zip2exe", "Path" }) {
            // Picks the key in which each of the four names stands; the two that are not singled
            // out lie under version_key.
            std::string key = std::string(name) == "Path" ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe"
                              : std::string(name) == "zip2exe" ? "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs"
                              : version_key;
            auto found = named(values, key, name);
            ASSERT_EQ(found.size(), 1u) << c.folder << " " << name;
            // Two of the values are the program's path and have its file name behind the folder,
            // the other two are the folder alone. For "D:\Программы" that is 12 bytes, or 24 with
            // "\kelvane.exe".
            std::string want = std::string(name) == "Location" || std::string(name) == "zip2exe"
                                   ? c.bytes + "\\kelvane.exe" : c.bytes;
            EXPECT_EQ(hex_of(found[0]->data), hex_of(want + '\0')) << c.folder << " " << name;
        }
    }
}

// In 932, 936 and 950 the second byte of a character can be 0x5C, the
// backslash: it is part of the character, never escaped, and the file reads
// back whole in its code page. Text that ends in half a character cannot be
// quoted (its last byte would take the closing quote) and goes into hex.
TEST_F(preview_values, double_byte_characters_are_never_split)
{
    // A first byte alone at a text's end is no character: Windows stores the
    // value's as its default character (it takes the NUL after it as the
    // second byte), a name's as U+0000 (measured under Wine: the preview
    // shows what the registry holds, the test under Wine compares them).
    struct {
        const char *codepage;
        const char *folder;        // UTF-8
        std::string folder_bytes;  // in the code page
        std::string list;          // a value that ends in a character whose second byte is 0x5C
        std::string line;          // how the preview writes that value
        std::string half_stored;   // what the registry holds for "ab" and a first byte alone
    } cases[] = {
        { "932", "C:\\表示", "C:\\\x95\x5C\x8E\xA6", "\x88\xEA\x97\x97\x95\x5C",
          "\"STR_LIST\"=\"\x88\xEA\x97\x97\x95\x5C\"\n", "ab\x81\x45" },
        { "936", "C:\\乗客", "C:\\\x81\x5C\xBF\xCD", "\xD6\xD0\xCE\xC4\x87\x5C",
          "\"STR_LIST\"=\"\xD6\xD0\xCE\xC4\x87\x5C\"\n", "ab?" },
        { "950", "C:\\功能", "C:\\\xA5\x5C\xAF\xE0", "\xA6\xA8\xA5\x5C",
          "\"STR_LIST\"=\"\xA6\xA8\xA5\x5C\"\n", "ab?" },
    };
    for (const auto &c : cases) {
        // The byte after "C:\", the first half of the folder's first character: 0x95 in 932, 0x81
        // in 936 and 0xA5 in 950. Put at the end of a text it has no second half.
        const std::string lead = std::string(1, c.folder_bytes[3]);
        std::vector<regedit4_value> values;
        // The pairs cover a value and a name that end in such a character, a value and a name cut
        // in the middle of one, and a value with a real quote in front and a real backslash
        // behind, which do need escapes.
        tool_result r = preview(stf_file('J', 'A', { { "STR_LIST", c.list },
                                                     { c.list, "name" },
                                                     { "STR_HALF", "ab" + lead },
                                                     { "half" + lead, "1" },
                                                     { "STR_QUOTE", "\"" + c.list + "\\" } }),
                                values, { "--codepage", c.codepage }, c.folder);
        EXPECT_EQ(r.exit_code, 0) << c.codepage << ": " << r.err;
        // One backslash is doubled, the one after the drive. The 0x5C inside the character is
        // written once; doubled, it would add a backslash to the path.
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\" + c.folder_bytes.substr(3) + "\"\n"), std::string::npos)
            << c.codepage << ": only the separator is escaped\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.codepage << "\n" << r.out;
        // Stored without its NUL: the first byte took it.
        EXPECT_NE(r.out.find("\"STR_HALF\"=hex(1):" + hex_list(c.half_stored) + "\n"), std::string::npos)
            << c.codepage << ": half a character at the end\n" << r.out;
        // A name cannot be given in hex by REGEDIT4, so it stands in a comment that the strict
        // reader understands. 68,61,6c,66 is "half" and 00 is what became of the lone byte.
        EXPECT_NE(r.out.find(";name in hex: 68,61,6c,66,00 = \"1\"\n"), std::string::npos) << c.codepage << "\n" << r.out;
        const std::string translation = version_key + "\\Translation";
        // Lengths are given where a text has to include its NUL: 5 for "name" and for the name
        // "half", 2 for "1". STR_HALF is the one without a NUL of its own.
        const std::pair<std::string, std::string> expected[] = {
            { "STR_LIST", c.list + '\0' }, { c.list, std::string("name", 5) }, { "STR_HALF", c.half_stored },
            { std::string("half", 5), std::string("1", 2) }, { "STR_QUOTE", "\"" + c.list + "\\" + '\0' } };
        for (const auto &e : expected) {
            auto found = named(values, translation, e.first);
            ASSERT_EQ(found.size(), 1u) << c.codepage << " " << hex_of(e.first) << "\n" << r.out;
            EXPECT_EQ(hex_of(found[0]->data), hex_of(e.second)) << c.codepage << " " << hex_of(e.first);
        }
        // The two counted are STR_HALF and the name that begins with "half". The warning names the
        // first in the order of writing.
        EXPECT_NE(r.err.find("kvnupd: warning: 2 values hold bytes that are no character of code page "
                             + std::string(c.codepage) + " (or a second spelling of one), which Windows stores "
                             "otherwise: the preview shows what the registry will hold, not the bytes given; the first "
                             "is \"STR_HALF\" in " + version_key + "\\Translation\n"), std::string::npos)
            << c.codepage << ": " << r.err;
        // The folder is read back through the same reader, which shows that the unescaped 0x5C is
        // understood and not only printed.
        auto install = named(values, version_key, "InstallPath");
        ASSERT_EQ(install.size(), 1u) << c.codepage;
        EXPECT_EQ(hex_of(install[0]->data), hex_of(c.folder_bytes + '\0')) << c.codepage;
    }
}

// A byte without a character is no lead byte unless Windows says so: the
// quote or backslash after 932's 0xA0 or 0xFD, or after 0xFF in 936, 949
// and 950, is a character of its own and is escaped.
TEST_F(preview_values, bytes_outside_the_lead_byte_ranges_take_no_second_byte)
{
    // Each value is one suspicious byte and a quote or a backslash. If the byte were taken for the
    // first half of a character, the second would stay unescaped and, in the case of the quote,
    // end the text early. stored has the length 3, for the two bytes and the NUL.
    struct { const char *codepage; std::string value; std::string line; std::string stored; } cases[] = {
        { "932", "\xA0\"", "\"STR_X\"=\"\xA0\\\"\"\n", std::string("\xA0\"", 3) },
        { "932", "\xFD\\", "\"STR_X\"=\"\xFD\\\\\"\n", std::string("\xFD\\", 3) },
        { "936", "\xFF\\", "\"STR_X\"=\"\xFF\\\\\"\n", std::string("\xFF\\", 3) },
        { "949", "\xFF\"", "\"STR_X\"=\"\xFF\\\"\"\n", std::string("\xFF\"", 3) },
        { "950", "\xFF\\", "\"STR_X\"=\"\xFF\\\\\"\n", std::string("\xFF\\", 3) },
        // The bytes just before a range: 0x80 in each, and 932's 0xDF, the
        // last one-byte katakana before 0xE0.
        { "932", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        { "932", "\xDF\\", "\"STR_X\"=\"\xDF\\\\\"\n", std::string("\xDF\\", 3) },
        { "936", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        { "949", "\x80\"", "\"STR_X\"=\"\x80\\\"\"\n", std::string("\x80\"", 3) },
        { "950", "\x80\\", "\"STR_X\"=\"\x80\\\\\"\n", std::string("\x80\\", 3) },
        // ...while 932's 0x85 is a lead byte, though no pair of it is a
        // character: the pair is stored as the default character.
        { "932", "\x85\\", "\"STR_X\"=\"\x81\x45\"\n", std::string("\x81\x45", 3) },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('J', 'A', { { "STR_X", c.value } }), values, { "--codepage", c.codepage });
        EXPECT_EQ(r.exit_code, 0) << c.codepage << ": " << r.err;
        // The line is checked as text and the value as read back. The first shows where the
        // escapes stand, the second that they lead to the right bytes.
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.codepage << " " << hex_of(c.value) << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", "STR_X");
        ASSERT_EQ(found.size(), 1u) << c.codepage << " " << hex_of(c.value);
        EXPECT_EQ(hex_of(found[0]->data), hex_of(c.stored)) << c.codepage;
    }
}

// The first and the last lead byte of every range take the byte after
// them, 0x5C included: in a folder and in a value the pair is one
// character, written unescaped, and the folder's path stays as it is. A
// pair without a character is stored as the default character, both bytes
// taken (949 has no character whose second byte is 0x5C).
TEST_F(preview_values, lead_bytes_at_both_ends_of_their_ranges_take_a_second_byte)
{
    // The x behind the pair shows how many bytes were taken: it must still be there after the
    // character, or after the default character where the pair has none. In 949 that gives "?x",
    // in 932 for 0xFC the bytes 81 45 and the x.
    struct {
        const char *codepage;
        unsigned char lead;
        const char *folder; // ends in the character lead, 0x5C; nullptr: the code page has none
        std::string stored; // what the registry holds for the bytes lead, 0x5C, "x"
    } cases[] = {
        { "932", 0x81, "C:\\―", "\x81\x5Cx" },   { "932", 0x9F, "C:\\歃", "\x9F\x5Cx" },
        { "932", 0xE0, "C:\\濬", "\xE0\x5Cx" },   { "932", 0xFC, nullptr, "\x81\x45x" },
        { "936", 0x81, "C:\\乗", "\x81\x5Cx" },   { "936", 0xFE, "C:\\\uE821", "\xFE\x5Cx" },
        { "949", 0x81, nullptr, "?x" },             { "949", 0xFE, nullptr, "?x" },
        { "950", 0x81, "C:\\\uEED4", "\x81\x5Cx" }, { "950", 0xFE, "C:\\\uE290", "\xFE\x5Cx" },
    };
    for (const auto &c : cases) {
        // The lead byte in hex names the row, since the character itself may be one that no font
        // shows.
        const std::string what = std::string(c.codepage) + ", lead byte 0x" + hex_of(std::string(1, (char)c.lead));
        const std::string pair = std::string(1, (char)c.lead) + "\x5C";
        std::vector<regedit4_value> values;
        // Where the code page has no character for the pair there is no folder to give, and a
        // plain one keeps the run valid so that the value can still be looked at.
        tool_result r = preview(stf_file('J', 'A', { { "STR_X", pair + "x" } }), values, { "--codepage", c.codepage },
                                c.folder ? c.folder : "C:\\Kelvane");
        EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
        EXPECT_NE(r.out.find("\"STR_X\"=\"" + c.stored + "\"\n"), std::string::npos) << what << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", "STR_X");
        ASSERT_EQ(found.size(), 1u) << what << "\n" << r.out;
        EXPECT_EQ(hex_of(found[0]->data), hex_of(c.stored + '\0')) << what;
        // Without a folder of its own the row ends with the value.
        if (!c.folder)
            continue;
        EXPECT_NE(r.out.find("\"InstallPath\"=\"C:\\\\" + pair + "\"\n"), std::string::npos)
            << what << ": only the separator is escaped\n" << r.out;
        // Location has the file name behind the folder. A 0x5C at the folder's end taken for a
        // separator would be merged with the one that follows, and this value would show it.
        for (const char *name : { "InstallPath", "Location" }) {
            auto path = named(values, version_key, name);
            ASSERT_EQ(path.size(), 1u) << what << " " << name;
            EXPECT_EQ(hex_of(path[0]->data),
                      hex_of("C:\\" + pair + (std::string(name) == "Location" ? "\\kelvane.exe" : "") + '\0'))
                << what << " " << name;
        }
    }
}

TEST_F(preview_values, a_folder_the_code_page_cannot_hold_fails_the_run)
{
    // The folder's fault, and which code pages hold it.
    struct { const char *folder; const char *codepage; const char *why; const char *holding; } cases[] = {
        { "C:\\日本", "1252", "U+65E5 (日) is a character that code page 1252 cannot hold",
          "; the updater refuses such a folder; code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and "
          "950 (Traditional Chinese) hold the folder: use --codepage with the one of the Windows that runs the update "
          "(932, 936, 949 or 950)\n" },
        { "C:\\Prögramme", "1251", "U+00F6 (ö) is a character that code page 1251 cannot hold",
          "; the updater refuses such a folder; code pages 1250 (Central European), 1252 (Western), 1254 (Turkish), "
          "1257 (Baltic) and 1258 (Vietnamese) hold the folder: use --codepage with the one of the Windows that runs "
          "the update (1250, 1252, 1254, 1257 or 1258)\n" },
        // Windows would write a best fit "A": not the folder.
        { "C:\\Ā", "1252", "U+0100 (Ā) is a character that code page 1252 cannot hold", "; the updater refuses such a folder; code page 1257 (Baltic) holds the folder: "
                                      "use --codepage 1257 if the update is for Baltic Windows\n" },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('E', 'N', {}), values, { "--codepage", c.codepage }, c.folder);
        // The code page is known and the command line is right; it is the previewed run that would
        // fail, hence 3. The output is still written and says so.
        EXPECT_EQ(r.exit_code, 3) << c.folder;
        // The next line covers this one too. On its own it tells a wrong reason from a wrong list
        // of code pages.
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(c.why) + c.holding), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the run fails"), std::string::npos) << r.err;
        // The reader accepts the output and finds no value, so what is there consists of comments
        // only and would change nothing if it were imported.
        EXPECT_TRUE(values.empty()) << c.folder << ": the run writes nothing\n" << r.out;
        EXPECT_NE(r.out.find("fails before it writes anything"), std::string::npos) << r.out;
    }
}

// Names from a translation file that REGEDIT4 cannot carry on a line of
// their own: every line still is what it claims, and each value reads back
// with its exact name and data.
TEST_F(preview_values, names_never_change_the_files_structure)
{
    // The first name would, written as it stands, end its line, open a key of its own and begin a
    // default value there. The others bring each character that has a meaning in the format:
    // quote, backslash, bracket, at sign and equals sign, and the control characters that cannot
    // stand on a line.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        { "x\n[HKEY_CURRENT_USER]\n@", "Titel" },
        { "RedTeamEvil", "C:\\\\evil.exe" },
        { "cr\rname", "v1" },
        { "crlf\r\n", "v2" },
        { "tab\tname", "v3" },
        { "del\x7Fname", "v4" },
        { "quote\"name", "say \"hi\"" },
        { "back\\slash\\", "C:\\dir\\" },
        { "]bracket[", "=" },
        { "@", "at" },
        { "value with breaks", "line 1\r\nline 2\n" },
        { "\"\\\"", "\\\"" },
    };
    std::vector<regedit4_value> values;
    tool_result r = preview(stf_file('D', 'E', pairs), values);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Five names hold a control character: the first, the two with CR, the one with a tab and the
    // one with DEL. The value with line breaks is not counted, since data can be written in hex.
    EXPECT_NE(r.err.find("warning: 5 value names hold a line break or another control character"), std::string::npos) << r.err;
    // A value under the bare root could come only from a name that had broken out of its line.
    for (const regedit4_value &v : values)
        EXPECT_NE(v.key, "HKEY_CURRENT_USER") << "line " << v.line << " writes at the root";
    for (const auto &p : pairs) {
        // Names are printed in hex in failures, as some of them would break up the message.
        auto found = named(values, version_key + "\\Translation", p.first);
        ASSERT_EQ(found.size(), 1u) << hex_of(p.first) << "\n" << r.out;
        EXPECT_EQ(found[0]->type, 1u) << hex_of(p.first);
        EXPECT_EQ(hex_of(found[0]->data), hex_of(p.second + '\0')) << hex_of(p.first);
    }
    // 78,0a,5b is the x, the line feed and the bracket of the first name, followed by HKEY. The
    // line feed before the semicolon shows that the comment begins a line.
    EXPECT_NE(r.out.find("\n;name in hex: 78,0a,5b,48,4b,45,59"), std::string::npos) << r.out;
}

TEST_F(preview_values, names_the_registry_refuses_are_shown_with_their_trace)
{
    // The limit is 16383 characters, so these two stand on either side of it.
    const std::string refused(16384, 'A'), longest(16383, 'B');
    // In code page 932 two bytes make one character: 16,384 bytes are
    // 8,192 characters, which the registry takes.
    std::string wide_refused, wide_taken;
    // 8192 characters of two bytes are 16384 bytes. A check that counted bytes would refuse this
    // name, which the registry takes.
    for (int i = 0; i < 8192; i++)
        wide_taken += "\x82\xA0";
    for (int i = 0; i < 16384; i++)
        wide_refused += "\x82\xA0";
    struct { const char *name; std::string stf_name; const char *codepage; bool taken; } cases[] = {
        { "16,384 characters", refused, "1252", false },
        { "16,383 characters", longest, "1252", true },
        { "8,192 double-byte characters", wide_taken, "932", true },
        { "16,384 double-byte characters", wide_refused, "932", false },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        // One name before and one behind the long one: a refused name costs only its own value,
        // and the updater goes on with the next.
        tool_result r = preview(stf_file('E', 'N', { { "before", "1" }, { c.stf_name, "long" }, { "after", "2" } }),
                                values, { "--codepage", c.codepage });
        EXPECT_EQ(named(values, version_key + "\\Translation", c.stf_name).size(), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(named(values, version_key + "\\Translation", "after").size(), 1u) << c.name << ": the walk goes on";
        if (c.taken) {
            // A name that is taken leaves nothing to report. The checks of the trace are for the
            // refused ones.
            EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 4) << c.name;
        EXPECT_NE(r.err.find("refuses a value name of 16384 characters"), std::string::npos) << r.err;
        // The trace line as trace_printf cuts it: 4,095 characters.
        std::string trace = ("Could not set setting " + c.stf_name + " to long").substr(0, 4095);
        EXPECT_NE(r.out.find("; not written: the registry refuses a value name of 16384 characters (at most 16383); "
                             "the run traces \"" + trace + "\" and \"RegSetValueEx failed @ update (310)\"\n"),
                  std::string::npos) << c.name;
    }
}

// The comment a preview writes where a name is given again in other case:
// the spelling the registry keeps, and the one given.
std::string spelled_again(const std::string &first, const std::string &again)
{
    // The whole comment, with its line feed. Tests put a key line in front or several of these in
    // a row to check where it stands as well as what it says.
    return "; sets \"" + first + "\" again, as \"" + again + "\": the registry keeps the first spelling, and the line "
           "of \"" + first + "\" above shows the last text written\n";
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // Goes on one byte after each hit and not behind it, so overlapping hits count too. The texts
    // it is used for do not overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(preview_values, names_that_differ_in_case_are_one_value)
{
    // kept is the spelling that came first and data the text that came last. In the row of four,
    // "Str" comes again as the last spelling and is not in again: repeating the first spelling
    // needs no comment.
    struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string kept;
        std::string data;
        std::vector<std::string> again; // the other spellings, each said in a comment
    } cases[] = {
        { "ASCII", { { "Str", "a" }, { "STR", "b" }, { "str", "c" }, { "Str", "d" } }, "Str", "d", { "STR", "str" } },
        { "Latin-1 letters", { { "Gr\xD6\xDF" "e", "1" }, { "gr\xF6\xDF" "E", "2" } }, "Gr\xD6\xDF" "e", "2",
          { "gr\xF6\xDF" "E" } },
        { "y with diaeresis", { { "\xFF", "1" }, { "\x9F", "2" } }, "\xFF", "2", { "\x9F" } },
        { "the identifier", { { "_id", "XX" } }, "_ID", "XX", { "_id" } },
    };
    for (const auto &c : cases) {
        std::vector<regedit4_value> values;
        tool_result r = preview(stf_file('D', 'E', c.pairs), values);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        // Counts what is under Translation, the identifier included. That makes 2, the identifier
        // and the one name left, and 1 where the pair is the identifier itself in small letters.
        int in_key = 0;
        for (const regedit4_value &v : values)
            in_key += v.key == version_key + "\\Translation" ? 1 : 0;
        EXPECT_EQ(in_key, c.name == std::string("the identifier") ? 1 : 2) << c.name << "\n" << r.out;
        auto found = named(values, version_key + "\\Translation", c.kept);
        ASSERT_EQ(found.size(), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(found[0]->data, c.data + '\0') << c.name;
        for (const std::string &again : c.again)
            EXPECT_EQ(count_of(r.out, spelled_again(c.kept, again)), 1u) << c.name << ": " << again << "\n" << r.out;
        // The total keeps a comment from appearing for a repeat in the same spelling, which the
        // checks by name would not notice.
        EXPECT_EQ(count_of(r.out, "; sets "), c.again.size()) << c.name << ": the same spelling again is no news\n" << r.out;
    }
    // Sharp s and the micro sign stay apart from the capitals they
    // upper-case to; the registry keeps them apart too.
    std::vector<regedit4_value> values;
    // The sign B5 has its capital outside Latin-1, and DF becomes SS only in some upper-casings.
    // All three names must come out as values of their own.
    preview(stf_file('D', 'E', { { "\xB5", "micro" }, { "\xDF", "sharp" }, { "SS", "ss" } }), values);
    EXPECT_EQ(named(values, version_key + "\\Translation", "\xB5").size(), 1u);
    EXPECT_EQ(named(values, version_key + "\\Translation", "\xDF").size(), 1u);
    EXPECT_EQ(named(values, version_key + "\\Translation", "SS").size(), 1u);

    // The default caption given twice, with other names between: its text
    // in DefSettings too is the last one written.
    values.clear();
    // The caption is a name that is acted on as it is read: its text also goes to Def_WndCaption.
    // Given twice, in different case and with another name between, the second text has to arrive
    // there too.
    preview(stf_file('D', 'E', { { "EXTRA_STR_DEFCAPTION", "one" }, { "A", "1" }, { "extra_str_defcaption", "two" },
                                 { "a", "2" } }),
            values);
    auto caption = named(values, version_key + "\\DefSettings", "Def_WndCaption");
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_EQ(caption[0]->data, std::string("two\0", 4));
    auto a = named(values, version_key + "\\Translation", "A");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->data, std::string("2\0", 2));

    // Repeats right after the caption's write to DefSettings: their
    // comments stand under Translation, not under DefSettings.
    values.clear();
    // After the write to DefSettings the preview is under another key. The comments belong to
    // Translation, so its key line has to be written again before them.
    tool_result r = preview(stf_file('D', 'E', { { "A", "1" }, { "EXTRA_STR_DEFCAPTION", "one" }, { "a", "2" },
                                                 { "extra_str_defcaption", "two" } }),
                            values);
    EXPECT_NE(r.out.find("\"Def_WndCaption\"=\"two\"\n\n[" + version_key + "\\Translation]\n" + spelled_again("A", "a")
                         + spelled_again("EXTRA_STR_DEFCAPTION", "extra_str_defcaption")),
              std::string::npos) << "repeats right after the caption's write to DefSettings\n" << r.out;
}

// Trailer entries given again in other case: one value, as first spelt,
// with the last text, and a comment under its own key where the repeat is
// written, whatever was written between.
TEST_F(kvnupd, preview_says_which_spelling_a_repeated_entry_keeps)
{
    fake_image(6001);
    // Colour comes three times and Def_Language twice, in turn, so each repeat follows a write to
    // the other key.
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--setting", "Colour=blau", "--default",
                    "Def_Language=2", "--setting", "colour=rot", "--default", "DEF_LANGUAGE=3", "--setting",
                    "Colour=gelb" }).exit_code, 0);
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane" });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<regedit4_value> values;
    std::string error;
    ASSERT_TRUE(read_regedit4(r.out, values, error, 1252)) << error;
    struct { const char *key; const char *name; const char *data; const char *again; } cases[] = {
        { "Settings", "Colour", "gelb", "colour" },
        { "DefSettings", "Def_Language", "3", "DEF_LANGUAGE" },
    };
    for (const auto &c : cases) {
        const std::string key = version_key + "\\" + c.key;
        std::vector<const regedit4_value *> found;
        // Compares without regard to case, unlike named(): a second value under another spelling
        // would be found here and make the size 2.
        for (const regedit4_value &v : values)
            if (v.key == key && strcasecmp(v.name.c_str(), c.name) == 0)
                found.push_back(&v);
        ASSERT_EQ(found.size(), 1u) << c.name << "\n" << r.out;
        // The first spelling has to be kept exactly, which the search above does not show.
        EXPECT_EQ(found[0]->name, c.name);
        EXPECT_EQ(found[0]->data, std::string(c.data) + '\0') << c.name;
        // The key line, then directly the comment. Somewhere else in the file the same comment
        // would not be counted.
        EXPECT_EQ(count_of(r.out, "\n[" + key + "]\n" + spelled_again(c.name, c.again)), 1u) << c.name << "\n" << r.out;
    }
    EXPECT_EQ(count_of(r.out, "; sets "), 2u) << "Colour given again as Colour is no news\n" << r.out;
}

TEST_F(kvnupd, preview_exit_codes_say_what_the_run_does)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    spit(path("good.stf"), stf_file('E', 'N', { { "A", "B" } }));
    spit(path("bad.stf"), "{stf2}" + std::string(15, '\0'));
    // Three characters of drive and 240 letters. 243 is the longest folder accepted and the row
    // with one k more gives 244, so the two rows stand on either side of the limit.
    const std::string long_folder = "C:\\" + std::string(240, 'k'); // 243 characters
    // output tells whether something is printed: with 3 and 4 a preview still appears and
    // describes the run, with 1 there is nothing to describe.
    struct { const char *name; std::vector<std::string> args; int code; const char *err; bool output; } cases[] = {
        { "all applied", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("good.stf") }, 0, "", true },
        { "--stf missing", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("missing.stf") }, 1, "missing.stf: No such file or directory", false },
        { "image missing", { path("missing.exe"), "--install-dir", "C:\\K" }, 1, "missing.exe: No such file or directory", false },
        { "folder of 244", { path("u.exe"), "--install-dir", long_folder + "k" }, 3, "the run fails: the install folder has 244 bytes", true },
        { "folder of 243", { path("u.exe"), "--install-dir", long_folder }, 0, "", true },
        { "no trailer", { path("image.exe"), "--install-dir", "C:\\K" }, 4, "has no payload trailer the updater finds", true },
        { "rejected update.stf", { path("u.exe"), "--install-dir", "C:\\K", "--stf", path("bad.stf") }, 4, "bad.stf is rejected by the updater", true },
        { "unknown code page", { path("u.exe"), "--install-dir", "C:\\K", "--codepage", "1234" }, 1, "code page 1234 is unknown", false },
        { "an empty folder", { path("u.exe"), "--install-dir", "" }, 1,
          "kvnupd: --install-dir \"\": not an absolute Windows folder; give the absolute folder update.exe runs from, on "
          "a drive (C:\\Kelvane) or a share (\\\\server\\share\\Kelvane)\n", false },
        { "a name", { path("u.exe"), "--install-dir", "Kelvane" }, 1, "kvnupd: --install-dir \"Kelvane\": not an absolute Windows folder; ", false },
        { "a relative folder", { path("u.exe"), "--install-dir", "..\\Kelvane" }, 1,
          "kvnupd: --install-dir \"..\\Kelvane\": not an absolute Windows folder; ", false },
        { "a space", { path("u.exe"), "--install-dir", " " }, 1, "kvnupd: --install-dir \" \": not an absolute Windows folder; ", false },
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = { "preview" };
        // The rows leave out the subcommand, which is the same for all.
        args.insert(args.end(), c.args.begin(), c.args.end());
        tool_result r = run(args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(!r.out.empty(), c.output) << c.name;
        // Rows with code 0 have an empty err, and an empty text is found in anything, so silence
        // needs a check of its own.
        if (c.code == 0) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// A preview is text in the update's code page, for regedit: a terminal is
// shown it as characters (in 932 a second byte 0x5C before the closing
// quote would read as an escaped quote), with a note where the file's
// bytes are; a file or a pipe gets the bytes.
TEST_F(kvnupd, preview_to_a_terminal_is_shown_as_characters)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation" }).exit_code, 0);
    // One value and one name that end in the byte 5C. On a terminal they would be followed by a
    // quote and look escaped.
    spit(path("update.stf"), stf_file('J', 'A', { { "STR_LIST", "\x88\xEA\x97\x97\x95\x5C" }, { "\x95\x5C", "x" } }));
    const std::vector<std::string> args = { "preview", path("u.exe"), "--install-dir", "C:\\表示", "--stf",
                                            path("update.stf"), "--codepage", "932" };
    // The same arguments run twice, once on a terminal and once into a file. Any difference comes
    // from where the output goes.
    tool_result shown = on_terminal(args);
    EXPECT_EQ(shown.exit_code, 0) << shown.out;
    for (const char *line : { "\"STR_LIST\"=\"一覧表\"\n", "\"表\"=\"x\"\n", "\"InstallPath\"=\"C:\\\\表示\"\n",
                              "kvnupd: standard output is a terminal: the preview is shown as text; as a file (-o FILE, "
                              "or through a pipe) it is in code page 932, as regedit reads it\n" })
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    // 0x95 is the first byte of 表 in 932 and occurs in no character of the expected lines in
    // UTF-8.
    EXPECT_EQ(shown.out.find('\x95'), std::string::npos) << "no byte of code page 932 reaches the terminal";

    tool_result piped = run(args);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_NE(piped.out.find("\"STR_LIST\"=\"\x88\xEA\x97\x97\x95\x5C\"\n"), std::string::npos) << piped.out;
    // The note belongs to the terminal only. In a script it would be noise on stderr.
    EXPECT_EQ(piped.err, "");
    // A dump is UTF-8 to a terminal and to a pipe alike.
    tool_result dump = on_terminal({ "stf", "dump", path("update.stf"), "--codepage", "932" });
    EXPECT_EQ(dump.out, "#@id=JA\nSTR_LIST=一覧表\n表=x\n");
}

// ---------------------------------------------------------------------------
// pack: never cuts an image

TEST_F(kvnupd, pack_replaces_only_a_whole_trailer_that_ends_the_file)
{
    // The images are built around a marker record on an 8-byte boundary: 8000 lies inside the
    // larger one, and 6000 bytes with eight zeros put it at 6008 in the others. What follows the
    // record decides whether pack may take it for a trailer to replace.
    std::string image = minimal_pe(20000);
    std::string record("\xDCKVNUpd\0", 8);
    // The record and its three bytes end at 8011, and 20000 - 8011 = 11989 bytes of the image
    // follow. Replacing the trailer and what is behind it would lose them.
    std::string whole = image.substr(0, 8000) + record + std::string("\x00\x01\x00", 3) + image.substr(8011);
    // The file ends right after the marker, at 6016, where the two flags should stand.
    std::string cut_short = minimal_pe(6000) + std::string(8, '\0') + record;
    // Two flags of 0 make a trailer without a count, so the nine bytes of "more data" begin at
    // once behind it.
    std::string behind = minimal_pe(6000) + std::string(8, '\0') + record + std::string("\x00\x00", 2) + "more data";
    std::string seventh = minimal_pe(20000);
    seventh.replace(8000, 8, "\xDCKVNUpdX");
    std::string text(6000, 't');
    // The file ends inside the marker record, before its NUL: the group
    // still stops the updater's scan.
    std::string cut_in_marker = minimal_pe(6000) + std::string(8, '\0') + record.substr(0, 7);
    // Four zeros and at most seven of padding end a trailer; a twelfth
    // zero, or a byte that is no zero, is more than that.
    std::string flags = std::string("\x01\x00", 2);
    std::string twelve = minimal_pe(6000) + std::string(8, '\0') + record + flags + std::string(12, '\0');
    // Eleven bytes would be allowed if all were zeros. The last one is not, so the number in the
    // message is the same as for a good ending and only the content differs.
    std::string not_zero = minimal_pe(6000) + std::string(8, '\0') + record + flags + std::string(10, '\0') + "\x01";
    struct { const char *name; std::string image; const char *message; } cases[] = {
        { "a record inside the image", whole, "the trailer at offset 8000 is followed by 11989 more bytes" },
        { "a record cut short", cut_short, "the trailer at offset 6008 is cut short" },
        { "a record cut inside its marker", cut_in_marker,
          "the 8-byte group at offset 6008 begins with the marker, and the file ends inside it" },
        { "a trailer with data behind it", behind, "the trailer at offset 6008 is followed by 9 more bytes" },
        { "twelve zeros behind a trailer", twelve, "the trailer at offset 6008 is followed by 12 more bytes" },
        { "a byte behind ten zeros", not_zero, "the trailer at offset 6008 is followed by 11 more bytes" },
        { "a group with the marker", seventh, "the 8-byte group at offset 8000 begins with the marker" },
        { "not a PE image", text, "not a Windows program (no \"MZ\" header)" },
        { "an MZ header without PE", "MZ" + std::string(100, '\0'), "no PE header where the MZ header points" },
        { "signed", with_certificate(minimal_pe(6000), 1024), "carries an Authenticode signature (a certificate table of 1024 bytes at offset 6000)" },
    };
    for (const auto &c : cases) {
        // in.exe is written anew for each row and compared at the end: a refusal must leave the
        // input alone.
        spit(path("in.exe"), c.image);
        unlink(path("out.exe").c_str()); // one written by a row that failed
        tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--setting", "A=1" });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
        EXPECT_EQ(slurp(path("in.exe")), c.image) << c.name;
    }
    // Four zeros and a signing tool's padding behind a trailer are its end.
    std::string padded = minimal_pe(6000) + std::string(8, '\0') + record + std::string("\x01\x00", 2)
                         + std::string(11, '\0');
    // Eleven zeros, the four of the trailer and seven of padding, are the most that count as its
    // end.
    spit(path("in.exe"), padded);
    EXPECT_EQ(run({ "pack", path("in.exe"), "-o", path("out.exe"), "--no-settings" }).exit_code, 0);
    // The new trailer stands where the old one stood, at 6008, and the eleven zeros are gone with
    // it: 6022 bytes.
    EXPECT_EQ(slurp(path("out.exe")).size(), 6008u + 8 + 2 + 4);

    // Cut one byte earlier, the marker stops no scan: the bytes are the
    // image's, and the trailer goes behind them.
    std::string six = minimal_pe(6000) + std::string(8, '\0') + record.substr(0, 6);
    spit(path("in.exe"), six);
    unlink(path("out.exe").c_str());
    tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--no-settings" });
    EXPECT_EQ(r.exit_code, 0) << "the marker's first six bytes at the end: " << r.err;
    // The six bytes end at 6014, two zeros follow, and 6016 is the next multiple of 8. EXPECT_TRUE
    // on a comparison keeps a failure from printing thousands of bytes.
    EXPECT_TRUE(slurp(path("out.exe")) == six + std::string(2, '\0') + record + std::string(2 + 4, '\0'))
        << "the marker's first six bytes at the end: kept, and the trailer at 6016";
    EXPECT_NE(run({ "inspect", path("out.exe") }).out.find("trailer at offset 6016"), std::string::npos)
        << "the marker's first six bytes at the end";
}

// minimal_pe with one section whose raw data lies from 0x200 up to end.
std::string with_section(size_t end)
{
    // The section header stands behind the optional header, at 328, and takes 40 bytes to 368, so
    // the raw data from 512 on does not touch it. end has to be above 512, since the size is end -
    // 512 in an unsigned field.
    const size_t nt = 0x40, optional = nt + 4 + 20, table = optional + 240;
    std::string b = minimal_pe(end);
    b[nt + 4 + 2] = 1; // NumberOfSections
    b.replace(table, 5, ".data");
    // The two fields say together that the data ends at end. Cutting the file afterwards leaves
    // them as they are, and that is how a short image is told from a whole one.
    write_le32((unsigned char *)&b[table + 16], (uint32_t)(end - 0x200)); // SizeOfRawData
    write_le32((unsigned char *)&b[table + 20], 0x200);                   // PointerToRawData
    return b;
}

// An image cut short (a download that stopped) is no update: pack,
// inspect and preview say where it is cut, exit with 1 and write nothing.
TEST_F(kvnupd, an_image_cut_short_is_refused_everywhere)
{
    std::vector<std::pair<std::string, std::string>> images = {
        { "a section cut short", with_section(12288).substr(0, 9000) },
    };
    // The release image itself, as "head -c 9000 update-bare.exe" leaves it.
    std::string bare = slurp(BARE_IMAGE_PATH);
    if (!bare.empty())
        images.push_back({ "update-bare.exe cut at 9000", bare.substr(0, 9000) });
    for (const auto &image : images) {
        spit(path("cut.exe"), image.second);
        // 12288 - 9000 = 3288. The first part is the same for each command and only the advice
        // behind it differs.
        const std::string said = "kvnupd: " + path("cut.exe") + ": the image is cut short: its headers and sections "
                                 "end at offset 12288, the file at 9000 (3288 bytes missing); ";
        struct { const char *name; std::vector<std::string> args; std::string err; } cases[] = {
            { "pack", { "pack", path("cut.exe"), "-o", path("out.exe"), "--import-translation", "--setting", "A=1" },
              said + "pack a whole image (update-bare.exe as released)\n" },
            { "inspect", { "inspect", path("cut.exe"), "-o", path("out.exe") }, said + "no Windows starts it\n" },
            { "preview", { "preview", path("cut.exe"), "--install-dir", "C:\\K", "-o", path("out.exe") },
              said + "no Windows starts it, so no run can be previewed\n" },
            { "inspect to standard output", { "inspect", path("cut.exe") }, said + "no Windows starts it\n" },
        };
        for (const auto &c : cases) {
            // inspect is run with and without -o: the report that it writes when no trailer is
            // found must not appear for an image that is cut.
            tool_result r = run(c.args);
            EXPECT_EQ(r.exit_code, 1) << image.first << ", " << c.name;
            EXPECT_EQ(r.err, c.err) << image.first << ", " << c.name;
            EXPECT_EQ(r.out, "") << image.first << ", " << c.name;
            EXPECT_FALSE(exists(path("out.exe"))) << image.first << ", " << c.name;
        }
    }
    // A whole one is packed; a trailer that lies inside the image's own
    // data is never cut away with it.
    spit(path("whole.exe"), with_section(12288));
    EXPECT_EQ(run({ "pack", path("whole.exe"), "-o", path("out.exe"), "--setting", "A=1" }).exit_code, 0);
    // The section ends at 8010, and the marker with its two flags fills the last ten bytes of it.
    // Ten zeros follow, a proper ending for a trailer, so only the section table tells that these
    // bytes belong to the image.
    std::string inside = with_section(8010);
    inside.replace(8000, 10, std::string("\xDCKVNUpd\0\0\0", 10));
    inside += std::string(10, '\0');
    spit(path("inside.exe"), inside);
    tool_result r = run({ "pack", path("inside.exe"), "-o", path("out2.exe") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + path("inside.exe") + ": the trailer at offset 8000 lies inside the image's own data, "
                     "which ends at offset 8010; replacing it would cut the image\n");
    EXPECT_FALSE(exists(path("out2.exe")));
}

TEST_F(kvnupd, pack_strips_a_signature_only_when_asked)
{
    std::string image = minimal_pe(6000);
    spit(path("signed.exe"), with_certificate(image, 1024));
    tool_result r = run({ "pack", path("signed.exe"), "-o", path("out.exe"), "--strip-signature", "--setting", "A=1" });
    // The table is removed first and the trailer added behind what is left. 6000 is a multiple of
    // 8, so the marker follows without padding.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = slurp(path("out.exe"));
    // The plain image has zeros in the directory entry, so equality shows that the entry was
    // cleared and not only the table cut off.
    EXPECT_EQ(out.substr(0, 6000), image) << "the certificate table and its directory entry are gone";
    EXPECT_EQ(out.substr(6000, 8), std::string("\xDCKVNUpd\0", 8));

    // A table named anywhere but behind the image's own data (its headers
    // end at 328 here), ending the file, is refused: never cut, never a crash.
    struct { const char *name; std::string image; const char *message; } cases[] = {
        { "data behind the table", with_certificate(image, 1024) + "after",
          "its certificate table (offset 6000, 1024 bytes) does not end the file (7029 bytes)" },
        { "at offset 0", certificate_entry(image, 0, 6000),
          "its certificate table (offset 0, 6000 bytes) lies inside the image's own data, which ends at offset 328" },
        { "at offset 0x40", certificate_entry(image, 0x40, 6000 - 0x40),
          "its certificate table (offset 64, 5936 bytes) lies inside the image's own data, which ends at offset 328" },
        { "a size past the end", certificate_entry(image, 6000, 0xFFFFFFFF),
          "its certificate table (offset 6000, 4294967295 bytes) does not end the file (6000 bytes)" },
    };
    for (const auto &c : cases) {
        spit(path("bad.exe"), c.image);
        r = run({ "pack", path("bad.exe"), "-o", path("out2.exe"), "--strip-signature" });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        // The beginning is compared, with room for further advice after the reason.
        EXPECT_EQ(r.err.rfind("kvnupd: " + path("bad.exe") + ": cannot remove the signature: " + c.message, 0), 0u)
            << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out2.exe"))) << c.name;
        EXPECT_EQ(slurp(path("bad.exe")), c.image) << c.name;
    }
}

// The certificate table is the fifth data directory: an image that lists
// four (NumberOfRvaAndSizes) carries no signature, whatever bytes stand
// where the fifth entry would be, and they are packed as they are. With
// five listed it is signed.
TEST_F(kvnupd, an_image_without_a_certificate_entry_carries_no_signature)
{
    // 88, as in minimal_pe. The byte 108 further on is the number of directories listed.
    const size_t optional = 0x40 + 4 + 20;
    // 6000 bytes of image and 1024 of table. All three rows have the same entry and the same table
    // and differ in the one number that says whether the entry counts.
    const std::string listed = with_certificate(minimal_pe(6000), 1024);
    struct { const char *name; std::string image; bool is_signed; } cases[] = {
        { "four directories listed", [&] { std::string b = listed; b[optional + 108] = 4; return b; }(), false },
        { "five directories listed", [&] { std::string b = listed; b[optional + 108] = 5; return b; }(), true },
        { "sixteen directories listed", listed, true },
    };
    for (const auto &c : cases) {
        spit(path("in.exe"), c.image);
        unlink(path("out.exe").c_str());
        tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--setting", "A=1" });
        if (c.is_signed) {
            EXPECT_EQ(r.exit_code, 1) << c.name;
            EXPECT_NE(r.err.find("carries an Authenticode signature (a certificate table of 1024 bytes at offset 6000)"),
                      std::string::npos) << c.name << ": " << r.err;
            EXPECT_FALSE(exists(path("out.exe"))) << c.name;
            // A refused image has no output to look at.
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        std::string out = slurp(path("out.exe"));
        // 7024 is a multiple of 8, so the trailer begins right behind the former table. The size
        // is checked in the same condition because the comparison alone would hold for a file
        // without a trailer.
        EXPECT_TRUE(out.size() > 7024 && out.compare(0, c.image.size(), c.image) == 0) << c.name << ": every byte kept";
        // min keeps the start inside the file, since substr would throw if the output were shorter
        // and end the test without its message.
        EXPECT_EQ(out.substr(std::min(out.size(), (size_t)7024), 8), std::string("\xDCKVNUpd\0", 8))
            << c.name << ": the trailer behind them";
    }
}

// A real signature from osslsigncode, with a key made for the test: packing
// comes first, signing second, and the trailer is still where the updater
// looks (a test under Wine runs such an image).
TEST_F(kvnupd, a_packed_image_signed_afterwards_keeps_its_trailer)
{
    // Both tools have to be on the path; otherwise the test is skipped and does not fail.
    if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
        GTEST_SKIP() << "osslsigncode or openssl missing (scripts/setup.sh installs them)";
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--setting", "Colour=blau" }).exit_code, 0);
    // The steps are joined by &&, so the first that fails ends the chain. The certificate is its
    // own authority, which is why the check at the end is given the same file as the one it has to
    // accept.
    std::string sign = "cd " + sh_quote(dir) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                       " -days 1 -subj '/CN=kvnupd test' >/dev/null 2>&1"
                       " && osslsigncode sign -certs cert.pem -key key.pem -in u.exe -out signed.exe >/dev/null 2>&1"
                       " && osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << slurp(path("verify.txt"));
    // The signature goes behind the trailer, and the scan runs from the front, so it meets the
    // trailer at 6008 as before.
    tool_result i = run({ "inspect", path("signed.exe") });
    EXPECT_EQ(i.exit_code, 0) << i.out;
    EXPECT_NE(i.out.find("trailer at offset 6008"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("kind 0 -> Settings: Colour = blau"), std::string::npos) << i.out;
    // Packing a signed image would make its signature wrong, so it is refused until
    // --strip-signature says that it may go.
    tool_result again = run({ "pack", path("signed.exe"), "-o", path("again.exe") });
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("Authenticode signature"), std::string::npos) << again.err;
    // With the signature gone the old trailer ends the file again and is replaced by the new one.
    again = run({ "pack", path("signed.exe"), "-o", path("again.exe"), "--strip-signature", "--setting", "Colour=rot" });
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(run({ "inspect", path("again.exe") }).out.find("Colour = rot"), std::string::npos);
}

// The output's permissions never come from IMAGE (one unpacked from a zip
// may be 0600): a new output gets those of any new file, 0666 less the
// umask, and an output that is there already keeps its own, as cp does.
TEST_F(kvnupd, pack_output_takes_the_mode_of_a_new_file_or_keeps_its_own)
{
    // The first four rows have no output yet, so the result follows from the umask alone: 0666
    // less 022 is 0644, less 077 is 0600, less 002 is 0664. In the other three the output's own
    // mode wins over both the image and the umask.
    struct {
        mode_t image;
        const char *umask;
        int existing; // the output's mode before the run; -1: no output yet
        mode_t expected;
    } cases[] = {
        { 0600, "022", -1, 0644 },   { 0755, "022", -1, 0644 },   { 0640, "077", -1, 0600 },
        { 0600, "002", -1, 0664 },   { 0600, "022", 0755, 0755 }, { 0755, "022", 0600, 0600 },
        { 0644, "077", 0640, 0640 },
    };
    for (const auto &c : cases) {
        std::string name = "image " + std::to_string(c.image) + ", umask " + c.umask + ", output "
                           + std::to_string(c.existing);
        fake_image(6001);
        chmod(path("image.exe").c_str(), c.image);
        unlink(path("out.exe").c_str());
        if (c.existing >= 0) {
            // An output with other content, so that the size at the end tells whether it was
            // replaced.
            spit(path("out.exe"), "an earlier output");
            chmod(path("out.exe").c_str(), (mode_t)c.existing);
        }
        // The umask is set in the shell that runs kvnupd and leaves the test program's own as it
        // is.
        tool_result r = run({ "pack", path("image.exe"), "-o", path("out.exe") }, "umask " + std::string(c.umask) + "; ");
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat(path("out.exe").c_str(), &st), 0) << name;
        // 07777 keeps the set-ID and sticky bits in the comparison, not only the permissions.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << name;
        EXPECT_GT(st.st_size, 6001) << name << ": the packed image replaced the earlier output";
    }
}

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
    // 0700 is a mode no expected result has, so a mode copied from an input would be noticed in
    // every row.
    for (const char *input : { "image.exe", "u.exe", "src.txt", "update.stf", "preview.reg" })
        chmod(path(input).c_str(), 0700);
    const std::string out = path("output");
    // Each command is one that ends with 0, because the modes are looked at only after a
    // successful write. verify compares the preview with itself, which is complete by definition.
    struct { const char *name; std::vector<std::string> args; } commands[] = {
        { "stf build", { "stf", "build", path("src.txt"), "-o", out } },
        { "stf dump", { "stf", "dump", path("update.stf"), "-o", out } },
        { "pack", { "pack", path("image.exe"), "-o", out } },
        { "inspect", { "inspect", path("u.exe"), "-o", out } },
        { "preview", { "preview", path("u.exe"), "--install-dir", "C:\\K", "--stf", path("update.stf"), "-o", out } },
        { "verify", { "verify", path("preview.reg"), path("preview.reg"), "-o", out } },
    };
    // The last three rows begin with a special bit: 04755 becomes 0755, 02770 becomes 0770 and
    // 01666 becomes 0666.
    struct {
        const char *umask;
        int existing; // the output's mode before the run; -1: no output yet
        mode_t expected;
    } modes[] = {
        { "022", -1, 0644 },   { "077", -1, 0600 },   { "002", -1, 0664 },   { "022", 0600, 0600 },
        { "077", 0755, 0755 }, { "022", 0640, 0640 }, { "022", 04755, 0755 }, { "002", 02770, 0770 },
        { "022", 01666, 0666 },
    };
    // Six commands with nine modes each, 54 runs. The output is removed before each, so no mode is
    // carried over from the run before.
    for (const auto &c : commands) {
        for (const auto &m : modes) {
            const std::string name = std::string(c.name) + ", umask " + m.umask + ", "
                                     + (m.existing < 0 ? "a new output" : "an output of mode " + octal(m.existing));
            unlink(out.c_str());
            if (m.existing >= 0) {
                spit(out, "an earlier output");
                // chmod comes after the write, since it sets the mode exactly, whereas a new
                // file's mode depends on the umask of the test program.
                chmod(out.c_str(), (mode_t)m.existing);
            }
            tool_result r = run(c.args, "umask " + std::string(m.umask) + "; ");
            ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0) << name;
            EXPECT_EQ(octal((int)(st.st_mode & 07777)), octal((int)m.expected)) << name;
            // Without this a command that left the old file alone would pass every row with an
            // existing output.
            EXPECT_NE(slurp(out), "an earlier output") << name << ": the output was written";
        }
    }
}

// ---------------------------------------------------------------------------
// Conversion: the same on every platform, and faults named

// Text that is not UTF-8, read from a file as it is (tools/kvnupd has the
// parser's every case).
TEST_F(kvnupd, source_faults_are_named_with_line_and_byte)
{
    std::string utf16le = "\xFF\xFE" "A\0=\0B\0\n\0";
    struct { const char *name; std::string source; const char *message; } cases[] = {
        { "UTF-16LE with BOM", utf16le, "line 1, byte 1: the text is UTF-16; save it as UTF-8" },
        { "Latin-1 text", "OK=1\nA=caf\xE9\n", "line 2, byte 6: byte 0xE9 is not UTF-8; the text must be UTF-8" },
    };
    // Positions in these messages are bytes and not columns, as there are no characters to count
    // before the text is decoded. In "A=caf" and its last byte that byte is the sixth.
    for (const auto &c : cases) {
        spit(path("src.txt"), c.source);
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, "kvnupd: " + path("src.txt") + ": " + c.message + "\n") << c.name;
        EXPECT_FALSE(exists(path("out.stf"))) << c.name;
    }
}

TEST_F(kvnupd, unknown_code_pages_are_named_as_unknown)
{
    fake_image(6001);
    spit(path("src.txt"), "A=B\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("a.stf") }).exit_code, 0);
    // The numbers are well formed, so this is an input refused with 1 and not a usage error. 65001
    // is UTF-8 and 0 is Windows' name for its current code page: both mean something to Windows,
    // yet neither can be the fixed page of an update.
    for (const char *codepage : { "1234", "65001", "0" }) {
        for (std::vector<std::string> args : { std::vector<std::string>{ "stf", "build", path("src.txt"), "-o", path("b.stf") },
                                               { "stf", "dump", path("a.stf") },
                                               { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=B" },
                                               { "inspect", path("image.exe") },
                                               { "preview", path("image.exe"), "--install-dir", "C:\\K" } }) {
            // The option is added at the end of each of the five commands, so one body serves all
            // fifteen runs.
            args.push_back("--codepage");
            args.push_back(codepage);
            tool_result r = run(args);
            EXPECT_EQ(r.exit_code, 1) << args[0] << " " << codepage;
            // inspect and preview would also fail or complain for want of a trailer, so the
            // message is checked along with the code.
            EXPECT_NE(r.err.find(std::string("code page ") + codepage + " is unknown"), std::string::npos)
                << args[0] << ": " << r.err;
        }
    }
}

// A code page is a decimal number, or Windows' name for one; anything
// else is a usage error that says what to give.
TEST_F(kvnupd, code_pages_are_read_as_people_write_them)
{
    spit(path("src.txt"), "#@id=PL\nSTR=Łódź\n");
    // The plain spelling gives the file that the other four are compared with.
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("1250.stf"), "--codepage", "1250" }).exit_code, 0);
    for (const char *codepage : { "01250", "cp1250", "CP1250", "windows-1250" }) {
        // Removed each time; otherwise a run that wrote nothing would be compared by the file of
        // the spelling before.
        unlink(path("b.stf").c_str());
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("b.stf"), "--codepage", codepage });
        EXPECT_EQ(r.exit_code, 0) << codepage << ": " << r.err;
        EXPECT_EQ(slurp(path("b.stf")), slurp(path("1250.stf"))) << codepage;
    }
    // Hex, a sign, another family of names and a decimal point. A number that is read up to its
    // first odd character would let "1250.0" pass.
    for (const char *codepage : { "0x4E4", "-1", "latin2", "1250.0" }) {
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("c.stf"), "--codepage", codepage });
        EXPECT_EQ(r.exit_code, 2) << codepage;
        EXPECT_EQ(lines_of(r.err),
                  (std::vector<std::string>{ "kvnupd: stf build: --codepage: \"" + std::string(codepage)
                                                 + "\" is not a code page: give a number such as 1250 (or cp1250, windows-1250)",
                                             "kvnupd: usage: kvnupd stf build SOURCE -o FILE [--id XX] [--codepage N] [--warnings-as-errors]" }))
            << codepage;
        EXPECT_FALSE(exists(path("c.stf"))) << codepage;
    }
    // The leading zero must not switch to base 8. The Polish text cannot be held in 1252, so the
    // message shows which number was understood.
    tool_result octal = run({ "stf", "build", path("src.txt"), "-o", path("c.stf"), "--codepage", "01252" });
    EXPECT_NE(octal.err.find("code page 1252 cannot hold"), std::string::npos) << "01252 is 1252, not octal 682: " << octal.err;
}

// ---------------------------------------------------------------------------
// Outputs: whole or not at all, never through a link or over an input

TEST_F(kvnupd, outputs_never_write_through_or_over_what_is_there)
{
    spit(path("src.txt"), "A=B\n");
    spit(path("victim"), "precious");
    // A link under the name a careless writer would pick for its temporary file. Writing through
    // it would overwrite victim.
    ASSERT_EQ(symlink(path("victim").c_str(), path("out.stf.tmp").c_str()), 0);
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(path("victim")), "precious") << "a link where a temporary file might go";
    EXPECT_EQ(slurp(path("out.stf")).substr(0, 6), "{STF2}");
    char link_target[64] = {};
    // readlink succeeds only for a link, so the user's file is still the link it was and has not
    // been replaced.
    EXPECT_GT(readlink(path("out.stf.tmp").c_str(), link_target, sizeof link_target), 0) << "the user's file stays";

    // A link as the output: the file it leads to is replaced; the link stays.
    spit(path("real.stf"), "old");
    // The target is given without a folder and counts from where the link is, not from where
    // kvnupd runs.
    ASSERT_EQ(symlink("real.stf", path("link.stf").c_str()), 0);
    r = run({ "stf", "build", path("src.txt"), "-o", path("link.stf") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    // lstat looks at the link itself, where stat would describe the file behind it.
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
    // The fixture's clean-up would take it too; it goes now so that nothing later in the test can
    // block on it.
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
    // The braces keep kvnupd's own exit code: after the pipe only that of cat would be left, so it
    // is written to a file inside. run() cannot be used, since it sends standard output to a file
    // and not to a pipe.
    std::string cmd = "{ " + sh_quote(tool_path()) + " stf build " + sh_quote(path("src.txt"))
                      + " -o /dev/stdout 2>" + sh_quote(path("err.txt")) + "; echo $? >" + sh_quote(path("code.txt"))
                      + "; } | cat >" + sh_quote(path("piped.txt"));
    ASSERT_EQ(std::system(("sh -c " + sh_quote(cmd)).c_str()), 0);
    EXPECT_EQ(slurp(path("code.txt")), "1\n");
    EXPECT_EQ(slurp(path("err.txt")), "kvnupd: /dev/stdout: is not a regular file; \"-o -\" writes to standard output\n");
    // Nothing went into the pipe, not even part of the file.
    EXPECT_EQ(slurp(path("piped.txt")), "");
}

// An empty path (an unset variable) is refused wherever a path goes, as
// a usage error that names the argument.
TEST_F(command_line, an_empty_path_is_refused_everywhere)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    ASSERT_EQ(here({ "stf", "build", "src.txt", "-o", "a.stf" }).exit_code, 0);
    // The rows go through each place that takes a path, by argument and by option, with all the
    // other arguments valid. The message names the argument as the usage line does.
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
        // The mistake and the usage line. ASSERT because both are read by index below.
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
    // A symbolic link and, below it, a hard link: two further names for files that are used as
    // inputs. Comparing the paths as text would miss both.
    ASSERT_EQ(symlink("g.txt", path("g-link.txt").c_str()), 0);
    ASSERT_EQ(link(path("image.exe").c_str(), path("image-hard.exe").c_str()), 0);
    ASSERT_EQ(run({ "stf", "build", path("g.txt"), "-o", path("g.stf") }).exit_code, 0);
    // kept names the file whose content must survive, which in the rows with links is not the name
    // given as the output or the input.
    struct { const char *name; std::vector<std::string> args; std::string kept; } cases[] = {
        { "stf build onto its source", { "stf", "build", path("g.txt"), "-o", path("g.txt") }, "g.txt" },
        { "through a link", { "stf", "build", path("g-link.txt"), "-o", path("g.txt") }, "g.txt" },
        { "stf dump onto its file", { "stf", "dump", path("g.stf"), "-o", path("g.stf") }, "g.stf" },
        { "pack onto its image", { "pack", path("image.exe"), "-o", path("image-hard.exe") }, "image.exe" },
        { "inspect onto its image", { "inspect", path("image.exe"), "-o", path("image.exe") }, "image.exe" },
        { "preview onto --stf", { "preview", path("image.exe"), "--install-dir", "C:\\K", "--stf", path("g.stf"), "-o", path("g.stf") }, "g.stf" },
    };
    for (const auto &c : cases) {
        // Read before each run, so the row compares the file with itself and needs no copy of its
        // own.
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
    // Both ends are "-". The result is the same 21 bytes as from a file, NULs included, so nothing
    // on the way treats it as text.
    tool_result r = run({ "stf", "build", "-", "-o", "-" }, "", path("src.txt"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("{STF2}\x15\0\0\0\0\x42\0\x41" "EN" "A\0B\0\0", 21));
    spit(path("a.stf"), r.out);
    // The dump takes its input from the same option, and the round trip ends with the source it
    // began with.
    r = run({ "stf", "dump", "-" }, "", path("a.stf"));
    EXPECT_EQ(r.out, "#@id=EN\nA=B\n");
    // Text outputs to a file, through the same safe writing.
    fake_image(6001);
    // No exit code is checked here: inspect and preview find no trailer in the bare image and give
    // 1 and 4, yet both write their report.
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
    // The folder is not there, so making the temporary file fails first. The message has to speak
    // of the output the user named and not of that file.
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("no-such-folder/x.stf") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(path("no-such-folder/x.stf") + ":"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("XXXXXX"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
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
        // Every write to /dev/full fails for want of space. Output held back in a buffer reports
        // this only when it is flushed, so a command that does not check its last flush would end
        // with 0 here.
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
        // Help is printed by other code than the commands' results, and it has to pass through the
        // same check at the end.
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
    // 200 strings of 40 bytes and their names come to more than 8000 bytes, well past the limit,
    // both as a dump and as a preview.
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
        // Compared with the list from before the runs: neither a cut output nor a temporary file
        // may have been added.
        EXPECT_EQ(listing(), before) << c.name << ": nothing left behind";
    }
    // Here the shell opened the file, so kvnupd cannot remove it. What it can do is say so and not
    // end with 0.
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
    // A named pipe serves as an input that never comes to an end, so the build stays at its
    // reading until the signal.
    ASSERT_EQ(mkfifo(path("source.fifo").c_str(), 0600), 0);
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGABRT }) {
        // The name is copied at once, as strsignal may use the same buffer for its next call.
        const std::string name = strsignal(sig);
        spit(path("out.stf"), "old output");
        std::vector<std::string> before = listing();
        // Opened for reading and writing, which does not wait for a partner, and keeps a writer
        // there so that the reader never meets the end.
        int source = open(path("source.fifo").c_str(), O_RDWR | O_CLOEXEC); // a writer that never closes
        ASSERT_GE(source, 0);
        // Ten bytes: the identifier's line with its LF, and the beginning of a pair without its
        // end. kvnupd has to wait for the rest.
        ASSERT_EQ(write(source, "#@id=DE\nA=", 10), 10);
        // The temporary file appears beside out.stf; then the signal.
        pid_t pid = -1;
        bool made = start_reading_build(source, sig, SIG_DFL, pid);
        ASSERT_GE(pid, 0) << name;
        EXPECT_TRUE(made) << name << ": no temporary file while reading";
        // When the temporary file did not appear, the child is killed outright, so that the wait
        // below returns. The check of the signal then fails as well.
        kill(pid, made ? sig : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(source);
        // kvnupd has to end by the signal itself and not by an exit with some code, because a
        // shell decides by that whether to stop a script on Ctrl-C.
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
        // A plain pipe this time, because the input has to end: closing the writing side tells the
        // reader so. O_CLOEXEC keeps the child from holding a copy of that side, with which the
        // end would never come.
        ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);
        ASSERT_EQ(write(source[1], "#@id=DE\nA=", 10), 10);
        pid_t pid = -1;
        bool made = start_reading_build(source[0], sig, SIG_IGN, pid);
        // The child has its own copy of the reading side as standard input, and the parent's is no
        // longer needed.
        close(source[0]);
        ASSERT_GE(pid, 0) << name;
        EXPECT_TRUE(made) << name << ": no temporary file while reading";
        // A handler would run as the signal arrives, before kvnupd reads on.
        EXPECT_EQ(kill(pid, sig), 0) << name;
        // Completes "A=" to "A=1" and its line, after the signal. The result can be right only if
        // kvnupd lived on and read this.
        EXPECT_EQ(write(source[1], "1\n", 2), 2) << name;
        close(source[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The message says which way it went wrong, ended by a signal or by a code, since the two
        // point to different causes.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": ignored at start, yet " << (WIFSIGNALED(status) ? "ended by " + std::string(strsignal(WTERMSIG(status)))
                                                                          : "exit " + std::to_string(WEXITSTATUS(status)))
            << "; " << slurp(path("err.txt"));
        // stf_file builds the expected file by itself and does not depend on another run of
        // kvnupd.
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
    // The space before each equals sign gives one warning a line, 20000 in all.
    for (int i = 0; i < 20000; i++)
        source += "STR_" + std::to_string(i) + " =x\n";
    spit(path("src.txt"), source);
    std::vector<std::string> before = listing();
    // The order of the redirections counts: stderr goes to the pipe first, and only then is
    // standard output sent away. bash is needed for PIPESTATUS, which has the code of kvnupd and
    // not that of head.
    std::string cmd = "cd " + sh_quote(dir) + " && " + sh_quote(tool_path())
                      + " stf build - -o out.stf <src.txt 2>&1 >/dev/null | head -n1 >first.txt;"
                        " echo ${PIPESTATUS[0]} >status.txt";
    ASSERT_EQ(std::system(("bash -c " + sh_quote(cmd)).c_str()), 0);
    EXPECT_EQ(slurp(path("status.txt")), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(slurp(path("first.txt")).rfind("kvnupd: warning: standard input: line 2: the name \"STR_0 \"", 0), 0u)
        << slurp(path("first.txt"));
    std::vector<std::string> after = listing();
    // The two files are made by the command line of the test itself and leave the list before it
    // is compared.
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
    // The limit is on address space and counts in KiB. /dev/zero never ends, so any reader that
    // keeps its input in memory comes to the limit in time.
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
        // One fixed message for all three. It is compared whole, so neither a name nor the text of
        // an exception may slip in.
        EXPECT_EQ(r.err, "kvnupd: out of memory: the input is too large for the memory this process may use\n")
            << c.name;
        EXPECT_EQ(listing(), before) << c.name << ": nothing left behind";
    }
}

// ---------------------------------------------------------------------------

TEST_F(kvnupd, a_folder_as_input_is_refused)
{
    fake_image(6001);
    mkdir(path("folder").c_str(), 0700);
    std::string f = path("folder");
    // Each argument that names an input gets the folder once, both of preview included. A folder
    // can be opened for reading, and only the read fails, which would give a message that says
    // less.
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

// ---------------------------------------------------------------------------
// verify: exports that Wine's reg export wrote after a real update run
// (tools/kvnupd/testdata), and edits of them, against kvnupd's own preview
// of that update.

std::string testdata(const std::string &name)
{
    // Gives an empty text when the file is not there. In SetUp that shows as a failed preview or
    // as exports that do not match.
    return slurp(std::string(KVNUPD_TESTDATA) + "/" + name);
}

// Text as a UTF-16LE file writes it (no mark).
std::string utf16le(const std::u16string &text)
{
    std::string out;
    // The low byte goes first: U+00F6 becomes F6 00 and U+2026 becomes 26 20. Characters above
    // U+FFFF are two units in the u16string already and need nothing more.
    for (char16_t u : text) {
        out += (char)(u & 0xFF);
        out += (char)(u >> 8);
    }
    return out;
}

std::string replaced_once(std::string text, const std::string &from, const std::string &to)
{
    // find looks at bytes, so for a UTF-16 text both from and to must have been turned into UTF-16
    // too. The two may differ in length.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The start of text as long as want, to compare with it.
std::string opening(const std::string &text, const std::string &want)
{
    return text.substr(0, want.size());
}

// The preview and the exports describe the same update: the entries packed here, and the folder
// given to preview, are the ones that the stored export was made with. Changing an argument in
// SetUp makes every comparison with testdata differ.
class verify_command : public kvnupd {
protected:
    void SetUp() override
    {
        kvnupd::SetUp();
        fake_image(6001);
        ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--default",
                        "Def_WndCaption=Selbst-extrahierendes Archiv", "--default", "Def_Language=2", "--setting",
                        "Colour=blau" }).exit_code, 0);
        spit(path("update.stf"), testdata("update.stf"));
        tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Program Files (x86)\\Kelvane", "--stf",
                              path("update.stf"), "-o", path("preview.reg") });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        tree = testdata("wine-export-tree.reg");
        spit(path("a.reg"), tree);
    }
    // The product tree of a PC never updated: release 2.4 alone.
    std::string never_updated() const
    {
        // The mark is added by hand, since utf16le writes none, and verify tells a UTF-16 export
        // by it.
        return "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                    u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane]\r\n"
                                    u"\"Installed\"=dword:00000001\r\n\"Version\"=\"2.4\"\r\n\r\n");
    }
    std::string tree;
};

TEST_F(verify_command, a_line_for_each_export_and_exit_code_3_when_one_is_not_complete)
{
    // Only one place is changed, so any other difference in the line for b.reg would come from the
    // comparison itself.
    spit(path("b.reg"), replaced_once(tree, utf16le(u"\"Größe\""), utf16le(u"\"Grösse\"")));
    spit(path("c.reg"), never_updated());
    // The same tree as regedit writes a REGEDIT4 export: code page 1252, CR LF.
    std::string r4 = "REGEDIT4";
    for (size_t i = 2 + 2 * 36; i + 1 < tree.size(); i += 2) {
        char16_t u = (char16_t)((unsigned char)tree[i] | (unsigned char)tree[i + 1] << 8);
        // An ASSERT, because a character that has no place in the conversion would leave a file
        // that fails later for no visible reason.
        ASSERT_TRUE(u < 0x100 || u == 0x2026) << u;
        r4 += u == 0x2026 ? '\x85' : (char)u;
    }
    spit(path("d.reg"), r4);
    spit(path("e.reg"), testdata("wine-export-one-key.reg"));
    // Five exports in one run, each with another outcome or another format. The lines come in the
    // order of the arguments and not by result.
    tool_result r = run({ "verify", path("preview.reg"), path("a.reg"), path("b.reg"), path("c.reg"), path("d.reg"),
                          path("e.reg") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const std::string version = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";
    // The ten keys lie outside the part of the registry that was exported. They are named so that
    // "complete" is not taken for more than was looked at, and they do not change the exit code.
    const std::string rest = "; not checked, outside this export: 10 keys (HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\"
                             "WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe, HKEY_CURRENT_USER\\Software\\Nico Mak "
                             "Computing\\WinZip\\Programs, HKEY_CLASSES_ROOT\\.kvn, HKEY_CLASSES_ROOT\\KelvaneProject and "
                             "the keys below them)";
    EXPECT_EQ(lines[0], path("a.reg") + ": complete: 15 values as in the preview" + rest);
    EXPECT_EQ(lines[1], path("b.reg") + ": partial: 1 of 15 values differs or is missing: " + version
                            + "\\Translation \"STR_SIZE\" differs" + rest);
    // Three differences are spelled out and the rest counted: 3 and 11 make the 14. The missing
    // 2.5 key is what turns "partial" into "not updated".
    EXPECT_EQ(lines[2], path("c.reg") + ": not updated: no key " + version + "; 14 of 15 values differ or are missing: "
                            "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane \"Version\" differs, " + version
                            + " (default) missing, " + version + " \"InstallPath\" missing and 11 more" + rest);
    EXPECT_EQ(lines[3], path("d.reg") + ": complete: 15 values as in the preview" + rest);
    EXPECT_EQ(opening(lines[4], path("e.reg") + ": complete: 5 values as in the preview;"), path("e.reg") + ": complete: 5 values as in the preview;");
    EXPECT_EQ(r.err, "kvnupd: 5 exports: 3 complete, 1 partial, 1 not updated\n");

    // With complete exports alone the code is 0, although the keys outside them stay unchecked.
    r = run({ "verify", path("preview.reg"), path("a.reg"), path("d.reg") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 2u);
}

TEST_F(verify_command, a_file_it_cannot_read_is_named_and_the_others_are_checked)
{
    spit(path("c.reg"), never_updated());
    spit(path("text.reg"), "not a registry file\n");
    mkdir(path("old.reg").c_str(), 0755); // a folder: its .reg files, none here
    // The bad files stand between good ones, so a run that stopped at the first error would give
    // fewer lines.
    tool_result r = run({ "verify", path("preview.reg"), path("missing.reg"), path("a.reg"), path("text.reg"),
                          path("c.reg"), path("old.reg") });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], path("missing.reg") + ": unreadable: No such file or directory");
    EXPECT_EQ(opening(lines[1], path("a.reg") + ": complete:"), path("a.reg") + ": complete:");
    EXPECT_EQ(lines[2], path("text.reg") + ": unreadable: not a registry export: its first line is not \"REGEDIT4\"");
    EXPECT_EQ(opening(lines[3], path("c.reg") + ": not updated:"), path("c.reg") + ": not updated:");
    // The reasons are repeated on stderr for a script that throws the report away. The last line
    // counts only the four files and not the folder.
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{ "kvnupd: warning: " + path("old.reg") + ": a folder without .reg files",
                                         "kvnupd: " + path("missing.reg") + ": No such file or directory",
                                         "kvnupd: " + path("text.reg")
                                             + ": not a registry export: its first line is not \"REGEDIT4\"",
                                         "kvnupd: 4 exports: 1 complete, 1 not updated, 2 unreadable" }));
    // A preview that cannot be read: nothing is checked.
    r = run({ "verify", path("text.reg"), path("a.reg") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvnupd: " + path("text.reg") + ": not a registry export: its first line is not \"REGEDIT4\"\n");
}

TEST_F(verify_command, a_folder_is_its_reg_files_in_name_order)
{
    ASSERT_EQ(mkdir(path("share").c_str(), 0755), 0);
    // A folder whose name ends in .reg. Taken for a file it would give a fourth line,
    // "unreadable".
    ASSERT_EQ(mkdir(path("share/old.reg").c_str(), 0755), 0); // not a file: left out
    spit(path("share/PC2-bob.reg"), never_updated());
    spit(path("share/PC1-alice.reg"), tree);
    spit(path("share/PC3-carol.REG"), tree);
    spit(path("share/PC1-alice.txt"), "0\r\n");
    tool_result r = run({ "verify", path("preview.reg"), path("share") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // The lines name the files by the folder as given and their name, so a report over many
    // machines can be traced back.
    EXPECT_EQ(opening(lines[0], path("share/PC1-alice.reg") + ": complete:"), path("share/PC1-alice.reg") + ": complete:");
    EXPECT_EQ(opening(lines[1], path("share/PC2-bob.reg") + ": not updated:"), path("share/PC2-bob.reg") + ": not updated:");
    EXPECT_EQ(opening(lines[2], path("share/PC3-carol.REG") + ": complete:"), path("share/PC3-carol.REG") + ": complete:");
    // An empty folder and nothing else: nothing to check.
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    r = run({ "verify", path("preview.reg"), path("empty") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: warning: " + path("empty") + ": a folder without .reg files\nkvnupd: no export to check\n");
}

TEST_F(verify_command, csv_for_a_spreadsheet_written_whole_or_not_at_all)
{
    spit(path("c.reg"), never_updated());
    // Both the format and the output are given: the table goes to the file alone and standard
    // output stays empty.
    tool_result r = run({ "verify", path("preview.reg"), path("a.reg"), path("c.reg"), "--format", "csv", "-o",
                          path("rollout.csv") });
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> rows = lines_of(slurp(path("rollout.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "export,result,values_checked,values_differing,values_missing,first_differences,"
                       "keys_not_checked,first_keys_not_checked,error\r");
    const std::string keys = ",10,HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe; "
                             "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs; HKEY_CLASSES_ROOT\\.kvn; "
                             "HKEY_CLASSES_ROOT\\KelvaneProject,\r";
    EXPECT_EQ(rows[1], path("a.reg") + ",complete,15,0,0," + keys);
    // The field holds quotes, so it is quoted as a whole and each quote in it is doubled. The
    // counts 1 and 13 are separate columns here, where the text report gives their sum.
    EXPECT_EQ(rows[2], path("c.reg") + ",not updated,15,1,13,\"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane "
                                       "\"\"Version\"\" differs; HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5 "
                                       "(default) missing; HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5 "
                                       "\"\"InstallPath\"\" missing\"" + keys);
    // The output is none of the inputs; nothing is left behind.
    r = run({ "verify", path("preview.reg"), path("a.reg"), "-o", path("a.reg") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(slurp(path("a.reg")), tree);
    std::vector<std::string> files = listing();
    // The list from ls follows the locale, so it is sorted here before it is compared. preview.reg
    // and u.exe come from SetUp, and no temporary file may stand among them.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{ "a.reg", "c.reg", "image.exe", "preview.reg", "rollout.csv", "u.exe",
                                                "update.stf" }));
}

TEST_F(verify_command, the_code_page_comes_from_the_preview)
{
    // A preview for code page 932, of a folder whose first character's
    // second byte is 0x5C (表示 is 95 5C 8E A6), and the release's key with
    // its tree as a PC of that code page exported it.
    tool_result r = run({ "preview", path("image.exe"), "--install-dir", "C:\\表示", "--codepage", "932", "-o",
                          path("preview932.reg") });
    // The image is not packed, so the preview ends with 4 and still writes its file, which is what
    // the test needs.
    ASSERT_EQ(r.exit_code, 4) << r.err; // the bare image: no trailer
    spit(path("jp.reg"), "\xFF\xFE" + utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5]\r\n"
                                              u"@=\"Copyright (C) 2001 Mirelund\"\r\n"
                                              u"\"InstallPath\"=\"C:\\\\表示\"\r\n"
                                              u"\"Location\"=\"C:\\\\表示\\\\kelvane.exe\"\r\n"
                                              u"\"Release\"=\"21 May 2001\"\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\r\n\r\n"));
    r = run({ "verify", path("preview932.reg"), path("jp.reg") });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(opening(lines_of(r.out)[0], path("jp.reg") + ": complete: 7 values as in the preview;"), path("jp.reg") + ": complete: 7 values as in the preview;");
    // The option cannot override the preview: its bytes were written in 932 and would be misread
    // in any other code page.
    r = run({ "verify", path("preview932.reg"), path("jp.reg"), "--codepage", "1252" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + path("preview932.reg") + ": it names code page 932, and --codepage gives 1252\n");
    r = run({ "verify", path("preview932.reg"), path("jp.reg"), "--codepage", "932" });
    EXPECT_EQ(opening(lines_of(r.out)[0], path("jp.reg") + ": complete:"), path("jp.reg") + ": complete:");
}

TEST_F(verify_command, usage_errors)
{
    struct {
        const char *name;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        { "no export", { "verify", path("preview.reg") }, 2, "" },
        { "an unknown format", { "verify", path("preview.reg"), path("a.reg"), "--format", "xml" }, 2, "" },
        { "standard input twice", { "verify", "-", "-" }, 1,
          "kvnupd: only one of PREVIEW and the EXPORTs can be standard input (-)\n" },
        { "an unknown code page", { "verify", path("preview.reg"), path("a.reg"), "--codepage", "437" }, 1, "" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
    // Run again for its stderr, because the table leaves that text unchecked for the row without
    // an export.
    tool_result r = run({ "verify", path("preview.reg") });
    EXPECT_NE(r.err.find("kvnupd: usage: kvnupd verify PREVIEW EXPORT... [--codepage N] [--format {text,csv}] [-o FILE]"),
              std::string::npos) << r.err;
    // An export on standard input.
    r = run({ "verify", path("preview.reg"), "-" }, "", path("a.reg"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(opening(r.out, "-: complete:"), "-: complete:");
}

// A file that cannot be read is refused with its cause alone: the size
// limit is named only when the size is the cause.
TEST_F(command_line, read_errors_name_their_cause_alone)
{
    fake_image(6001);
    mkdir(path("folder").c_str(), 0700);
    spit(path("locked.txt"), "A=B\n");
    chmod(path("locked.txt").c_str(), 0);
    // root may read a file of mode 0, and the row would then succeed. Asking access is surer than
    // asking for the user's number, since it tests what matters.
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
        // Skips the row for the locked file when the tests run as root.
        if (c.err.empty())
            continue;
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        // The whole of stderr, so a hint about size behind the cause would fail the row.
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// ---------------------------------------------------------------------------
// kvnupd make: an update from its project file, byte for byte what the
// separate commands write, and all of it or nothing.

// Every file in a folder (hidden ones too) with its bytes; "absent" when
// the folder is not there.
std::map<std::string, std::string> folder_state(const std::string &folder)
{
    // A map is ordered by name and compares as a whole, so two states are equal only with the same
    // names and the same bytes. The entry "absent" keeps a folder that is gone apart from one that
    // is empty.
    std::map<std::string, std::string> files;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return { { "absent", "" } };
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            files[name] = slurp(folder + "/" + name);
    }
    closedir(d);
    return files;
}

// The issue's example: a Polish update, its strings in polish.txt.
const char polish_source[] = "#@id=PL\nSTR_OPEN=Otwórz\nSTR_SIZE=Rozmiar źółć\nEXTRA_STR_DEFCAPTION=Archiwum\n";
// The sample project of these tests. The folder stands in single quotes, where TOML takes
// backslashes as they are. Tests edit it by searching for pieces of its text, and expected
// messages name its lines, such as 3 for strings and 6 for Colour, so a new line in it moves them.
const char polish_project[] = "codepage = 1250                      # required\n"
                              "image = \"image.exe\"\n"
                              "strings = \"polish.txt\"               # given, the update imports it\n"
                              "\n"
                              "[settings]                           # Settings entries, in the order they stand\n"
                              "Colour = \"żółty\"\n"
                              "\n"
                              "[defaults]\n"
                              "Def_Language = \"17\"\n"
                              "\n"
                              "[preview]\n"
                              "install-dir = 'C:\\Program Files\\Kelvane'\n";

// The project lies in a folder of its own below the test's, so the captures of run() do not land
// among its files and folder_state sees only what make did.
class make : public kvnupd {
protected:
    void SetUp() override
    {
        kvnupd::SetUp();
        mkdir(path("proj").c_str(), 0755);
        spit(path("proj/image.exe"), minimal_pe(6001));
        spit(path("proj/polish.txt"), polish_source);
        spit(path("proj/update.toml"), polish_project);
    }
    // kvnupd run in the project's folder.
    tool_result in_project(const std::vector<std::string> &args)
    {
        // The paths of the project and of the command count from its folder, as for someone who
        // runs make there.
        return run(args, "cd " + sh_quote(path("proj")) + " && ");
    }
};

TEST_F(make, writes_what_stf_build_pack_and_preview_write)
{
    // Two projects: one with everything, and one without strings, whose update must have no import
    // flag and no update.stf beside it.
    struct {
        const char *name;
        std::string project;
        bool strings;
    } cases[] = {
        { "strings, settings and defaults", polish_project, true },
        { "no strings: no update.stf, no import flag",
          "codepage = \"cp1250\"\nimage = \"image.exe\"\n[defaults]\nDef_Language = \"17\"\n"
          "[preview]\ninstall-dir = 'C:\\Program Files\\Kelvane'\n",
          false },
    };
    for (const auto &c : cases) {
        spit(path("proj/update.toml"), c.project);
        // Both folders go before each project, so that an update.stf of the first cannot be taken
        // for one of the second.
        system(("rm -rf " + sh_quote(path("proj/out")) + " " + sh_quote(path("apart"))).c_str());
        tool_result r = in_project({ "make", "update.toml", "-o", "out" });
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;

        // The same inputs given to each command.
        mkdir(path("apart").c_str(), 0755);
        const std::string apart = "cd " + sh_quote(path("apart")) + " && ";
        // The options are those the project stands for, given by hand. The three commands run in
        // the order in which they need each other: pack only sets a flag for the translation,
        // while preview reads both files.
        std::vector<std::string> pack = { "pack", path("proj/image.exe"), "-o", "update.exe", "--codepage", "1250" };
        std::vector<std::string> preview = { "preview", "update.exe", "--codepage", "1250", "--install-dir",
                                             "C:\\Program Files\\Kelvane", "-o", "preview.reg" };
        if (c.strings) {
            ASSERT_EQ(run({ "stf", "build", path("proj/polish.txt"), "--codepage", "1250", "-o", "update.stf" }, apart)
                          .exit_code, 0);
            pack.insert(pack.end(), { "--import-translation", "--setting", "Colour=żółty", "--default",
                                      "Def_Language=17" });
            preview.insert(preview.end(), { "--stf", "update.stf" });
        } else {
            pack.insert(pack.end(), { "--default", "Def_Language=17" });
        }
        ASSERT_EQ(run(pack, apart).exit_code, 0) << c.name;
        ASSERT_EQ(run(preview, apart).exit_code, 0) << c.name;
        std::map<std::string, std::string> made = folder_state(path("proj/out")), separate = folder_state(path("apart"));
        separate.erase("out.txt"), separate.erase("err.txt");
        // The number is taken before the loop below, in which made[...] adds an empty entry for a
        // name it does not have.
        EXPECT_EQ(made.size(), c.strings ? 3u : 2u) << c.name;
        EXPECT_EQ(made.count("update.stf"), c.strings ? 1u : 0u) << c.name;
        for (const auto &file : separate)
            EXPECT_TRUE(made[file.first] == file.second) << c.name << ": " << file.first << " differs";
        // After the loop a name that only one side had shows as a difference in size or in
        // content.
        EXPECT_EQ(made.size(), separate.size()) << c.name;
    }
}

TEST_F(make, says_what_it_made)
{
    // Without arguments make takes update.toml from the folder it runs in and writes to out beside
    // it.
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "code page: 1250 (Central European)\n"
                     "strings: 3 from polish.txt, identifier \"PL\": the update imports update.stf\n"
                     "settings: 1, defaults: 1 (the trailer's entries, in the order they stand)\n"
                     "image: image.exe\n"
                     "install folder: C:\\Program Files\\Kelvane\n"
                     "a run there writes 26 values in 15 keys and deletes update.stf and update.inf\n"
                     "made: out/update.stf, out/update.exe and out/preview.reg\n");
    // From elsewhere: the project's paths start at its folder, and out
    // goes beside it.
    tool_result far = run({ "make", path("proj/update.toml") });
    ASSERT_EQ(far.exit_code, 0) << far.err;
    EXPECT_NE(far.out.find("strings: 3 from " + path("proj/polish.txt") + ","), std::string::npos) << far.out;
    EXPECT_NE(far.out.find("made: " + path("proj/out/update.stf") + ", "), std::string::npos) << far.out;
}

// On any error, or a warning that --warnings-as-errors makes one, the
// output folder is left as it was: not made when it was not there, its
// old files untouched and nothing added when it was.
TEST_F(make, leaves_the_folder_as_it_was_on_any_error)
{
    const std::string project = polish_project;
    // Gives the project with one piece exchanged, which keeps each row to the one thing that is
    // wrong. The EXPECT names the piece when the project's text has changed and it is no longer
    // there.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string text = project;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The positions follow from the project's text: in the sixth line the value's quote is at
    // column 10 and the character that does not fit is the fourth behind it, so column 14.
    struct {
        const char *name;
        std::string project;
        std::vector<std::string> extra; // more arguments
        std::string error;              // how stderr's last line begins
    } cases[] = {
        { "a misspelt key", with("strings =", "stirngs ="), {},
          "kvnupd: update.toml:3:1: unknown key \"stirngs\"; did you mean \"strings\"?" },
        { "a text outside the code page", with("żółty", "żół日ty"), {},
          "kvnupd: update.toml:6:14: settings.Colour: the value: \"日\" (U+65E5) is a character that code page 1250 "
          "cannot hold" },
        { "a missing strings file", with("polish.txt", "polnisch.txt"), {},
          "kvnupd: update.toml:3:11: strings: polnisch.txt: no such file" },
        { "a warning made an error", with("Colour", "colour = \"x\"\nColour"), { "--warnings-as-errors" },
          "kvnupd: 1 warning, which --warnings-as-errors makes errors: nothing is written" },
        { "an image that is no Windows program", with("image.exe", "polish.txt"), {}, "kvnupd: polish.txt: " },
        { "a line of the strings refused", project, {}, "kvnupd: polish.txt: line 2: " },
        { "a string outside the code page", project, {},
          "kvnupd: polish.txt: line 2, column 3: value: \"日\" (U+65E5) is a character that code page 1250 cannot "
          "hold; code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and 950 (Traditional Chinese) "
          "hold the whole file: set codepage to the one of the Windows that runs the update (932, 936, 949 or 950)" },
        { "an output that cannot be written", project, {}, "kvnupd: out/preview.reg: is a folder" },
    };
    for (const auto &c : cases) {
        // Each mistake is tried without an output folder and with earlier files in it, as leaving
        // things alone means something different in the two.
        for (bool there : { false, true }) {
            std::string name = std::string(c.name) + (there ? ", over earlier files" : ", no folder yet");
            system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
            spit(path("proj/update.toml"), c.project);
            // Two of the rows have their fault in the strings and not in the project, so the file
            // is chosen by the row's name. The others get the good one back.
            spit(path("proj/polish.txt"), std::string(c.name) == "a line of the strings refused"   ? "#@id=PL\nSTR_OPEN\n"
                                          : std::string(c.name) == "a string outside the code page" ? "#@id=PL\nA=日本\n"
                                                                                                     : polish_source);
            if (there) {
                mkdir(path("proj/out").c_str(), 0755);
                // notes.txt is not one that make writes. It shows that the folder is not emptied
                // or exchanged as a whole.
                for (const char *file : { "update.stf", "update.exe", "preview.reg", "notes.txt" })
                    spit(path("proj/out/") + file, std::string("earlier ") + file);
            }
            if (std::string(c.name) == "an output that cannot be written") {
                // A folder in the place of the last output. The other two files could be written,
                // and all three must still be held back. The folder out is needed for this, so
                // here it exists in both rounds.
                mkdir(path("proj/out").c_str(), 0755);
                unlink(path("proj/out/preview.reg").c_str());
                mkdir(path("proj/out/preview.reg").c_str(), 0755);
            }
            // Taken after all the preparation, immediately before the run.
            std::map<std::string, std::string> before = folder_state(path("proj/out"));
            std::vector<std::string> args = { "make" };
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            tool_result r = in_project(args);
            EXPECT_EQ(r.exit_code, 1) << name << ": " << r.err;
            std::vector<std::string> lines = lines_of(r.err);
            ASSERT_FALSE(lines.empty()) << name;
            // Only the last line is looked at, since warnings may come before the error.
            EXPECT_EQ(lines.back().rfind(c.error, 0), 0u) << name << ": " << r.err;
            EXPECT_EQ(folder_state(path("proj/out")), before) << name;
            EXPECT_EQ(r.out, "") << name;
        }
    }
}

// A write that fails once the folder is made and the files are being
// written (a file size limit): the folder made goes again, an earlier one
// keeps its files.
TEST_F(make, a_failed_write_takes_back_the_folder_it_made)
{
    // Larger than the limit below, while update.stf stays far under it. The first file can
    // therefore be written and the second fails, which is the case where something has to be taken
    // back.
    spit(path("proj/image.exe"), minimal_pe(20000));
    for (bool there : { false, true }) {
        system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
        if (there) {
            mkdir(path("proj/out").c_str(), 0755);
            spit(path("proj/out/update.stf"), "earlier");
        }
        std::map<std::string, std::string> before = folder_state(path("proj/out"));
        // The shell text sets no trap for the signal that goes with the limit, unlike the earlier
        // test of a file size limit. The message and the code 1 are expected all the same.
        tool_result r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && ulimit -f 10 && ");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("out/update.exe: File too large"), std::string::npos) << r.err;
        // In the first round the folder was made by this run and must be gone, in the second it
        // holds the earlier update.stf, which must not have been replaced by the new one.
        EXPECT_EQ(folder_state(path("proj/out")), before) << (there ? "over earlier files" : "no folder yet");
    }
}

// An update.stf of an earlier make that the project no longer names would
// ship with an update that does not import it: make removes it, and says so.
TEST_F(make, removes_an_update_stf_the_project_no_longer_makes)
{
    // The first run makes the three files, and the second, with a project without strings, finds
    // the update.stf of the first.
    ASSERT_EQ(in_project({ "make" }).exit_code, 0);
    spit(path("proj/update.toml"), "codepage = 1250\nimage = \"image.exe\"\n");
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Removing a file is said even though the run succeeds, as it was not asked for by name.
    EXPECT_EQ(r.err, "kvnupd: out/update.stf: removed, made earlier: this project names no strings, and its update "
                     "imports none\n");
    std::map<std::string, std::string> made = folder_state(path("proj/out"));
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(made.count("update.stf"), 0u);
}

// Without an image the project takes update-bare.exe beside kvnupd, as the
// release archive has them.
TEST_F(make, takes_the_bare_image_beside_kvnupd)
{
    if (getenv("KVNUPD_UNDER_TEST"))
        GTEST_SKIP() << "copies the build's kvnupd";
    mkdir(path("release").c_str(), 0755);
    // tool_path() is asked here, before the variable is set, and so gives the build's binary.
    ASSERT_EQ(system(("cp " + sh_quote(tool_path()) + " " + sh_quote(path("release/kvnupd"))).c_str()), 0);
    // 7001 bytes, against the 6001 of the image.exe that lies beside the project. The two cannot
    // be confused in the result, although the project names neither.
    std::string bare = minimal_pe(7001);
    spit(path("release/update-bare.exe"), bare);
    spit(path("proj/update.toml"), "codepage = 1250\n");
    // From here run() starts the copy. The variable is cleared before the first ASSERT, because a
    // test that ended early would leave it set for the tests after it in the same process.
    setenv("KVNUPD_UNDER_TEST", path("release/kvnupd").c_str(), 1);
    tool_result r = in_project({ "make" });
    unsetenv("KVNUPD_UNDER_TEST");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("image: " + path("release/update-bare.exe") + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(slurp(path("proj/out/update.exe")).compare(0, bare.size(), bare) == 0);
}

// The application's names: a string not among them is warned of, with
// the nearest one.
TEST_F(make, warns_of_strings_not_among_the_applications_names)
{
    // The list has what such files tend to have: a comment, a line that ends in CR LF, an empty
    // line and a name in small letters. None of these may cause a warning, and the name in other
    // case has to match.
    spit(path("proj/names.txt"), "# Kelvane 2.5\nSTR_OPEN\r\nSTR_SIZE\nextra_str_defcaption\n\nSTR_CLOSE\n");
    spit(path("proj/polish.txt"), "#@id=PL\nSTR_OPNE=Otwórz\nSTR_SIZE=Rozmiar\nEXTRA_STR_DEFCAPTION=Archiwum\nX=y\n");
    spit(path("proj/update.toml"), std::string(polish_project) + "names = \"names.txt\"\n");
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The swapped letters are near enough to STR_OPEN for a suggestion, while X is near to
    // nothing. A warning does not stop the update.
    EXPECT_EQ(r.err, "kvnupd: warning: polish.txt: line 2: the string \"STR_OPNE\" is not among the names in names.txt; "
                     "did you mean \"STR_OPEN\"?\n"
                     "kvnupd: warning: polish.txt: line 5: the string \"X\" is not among the names in names.txt\n");
    // Another output folder, since out is already there from the first run. It must not have been
    // made.
    r = in_project({ "make", "--warnings-as-errors", "-o", "strict" });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(folder_state(path("proj/strict")).count("absent"), 1u);
}

TEST_F(make, init_writes_a_starting_project_and_never_over_a_file)
{
    // init makes files but no folders, so the first try fails and the same command works once the
    // folder is there.
    tool_result r = in_project({ "init", "--codepage", "cp1250", "-o", "new/update.toml" });
    EXPECT_EQ(r.exit_code, 1) << "no folder new";
    mkdir(path("proj/new").c_str(), 0755);
    r = in_project({ "init", "--codepage", "cp1250", "-o", "new/update.toml" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "kvnupd: wrote new/update.toml and new/strings.txt: fill them in, then run kvnupd make\n");
    std::string project = slurp(path("proj/new/update.toml")), strings = slurp(path("proj/new/strings.txt"));
    // cp1250 was given and 1250 is written: the project has the number in one form, whatever was
    // typed. The line feeds around the text make sure that it is a line of its own and not part of
    // a comment.
    EXPECT_NE(project.find("\ncodepage = 1250\n"), std::string::npos) << project;
    EXPECT_NE(project.find("1250 (Central European)"), std::string::npos) << project;
    EXPECT_NE(project.find("\nstrings = \"strings.txt\"\n"), std::string::npos) << project;
    EXPECT_NE(strings.find("1250 (Central European)"), std::string::npos) << strings;

    // Never over a file: neither is written when one of them is there.
    spit(path("proj/new/strings.txt"), "mine");
    // Now only strings.txt is there, with text of the user's. Refusing has to come before either
    // file is written, or update.toml would appear alone.
    unlink(path("proj/new/update.toml").c_str());
    r = in_project({ "init", "-o", "new/update.toml" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: new/strings.txt: is there already; init never writes over a file (give -o another name, "
                     "or edit what is there)\n");
    EXPECT_EQ(slurp(path("proj/new/strings.txt")), "mine");
    EXPECT_FALSE(exists(path("proj/new/update.toml")));

    // The project it writes makes an update as it stands, with warnings
    // that ask for the identifier and the strings.
    spit(path("proj/new/strings.txt"), strings);
    // The 27 bytes replaced are the commented line that names the image. The test's image is given
    // in its place, as no bare image need stand beside the binary here.
    spit(path("proj/new/update.toml"), project.replace(project.find("# image = \"update-bare.exe\""), 27,
                                                        "image = \"../image.exe\""));
    r = in_project({ "make", "new/update.toml" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("kvnupd: warning: new/strings.txt: no identifier"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kvnupd: warning: new/strings.txt: no NAME=VALUE lines"), std::string::npos) << r.err;
    EXPECT_EQ(folder_state(path("proj/new/out")).size(), 3u);
}

// make and init write by the rule of every output: a new file gets 0666
// less the umask, an existing one keeps its own, never the image's; the
// folder make makes gets 0777 less the umask. init writes over no file,
// so the one there keeps its mode and its text.
TEST_F(make, outputs_take_the_mode_of_a_new_file_or_keep_their_own)
{
    // Modes that differ from every expected one of the outputs, so that a mode taken over from an
    // input would show.
    chmod(path("proj/image.exe").c_str(), 0700);
    chmod(path("proj/polish.txt").c_str(), 0600);
    // Gives -1 to octal when the file is not there, so a missing output reads "none" in a failure
    // instead of a number.
    auto mode_of = [&](const std::string &name) {
        struct stat st;
        return octal(stat(path(name).c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1);
    };
    // With 027 a file gets 0640 from 0666 and a folder 0750 from 0777. The two differ, which shows
    // that each is made with its own base.
    tool_result r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && umask 027 && ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of("proj/out"), "750") << "the folder made";
    for (const char *file : { "update.stf", "update.exe", "preview.reg" })
        EXPECT_EQ(mode_of(std::string("proj/out/") + file), "640") << "make, umask 027, new " << file;

    // Made again: each keeps its own; one made anew gets the default.
    chmod(path("proj/out/update.stf").c_str(), 0600);
    chmod(path("proj/out/update.exe").c_str(), 0755);
    // One of the three is removed, so a single run has to keep two modes and choose the third
    // anew.
    unlink(path("proj/out/preview.reg").c_str());
    r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && umask 002 && ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of("proj/out/update.stf"), "600") << "make, umask 002, update.stf of mode 600";
    EXPECT_EQ(mode_of("proj/out/update.exe"), "755") << "make, umask 002, update.exe of mode 755";
    EXPECT_EQ(mode_of("proj/out/preview.reg"), "664") << "make, umask 002, new preview.reg";

    // Two values far apart: with 077 nobody else may read the files, with 002 the group may write
    // them.
    for (const char *umask : { "077", "002" }) {
        const std::string folder = std::string("init-") + umask;
        mkdir(path(folder).c_str(), 0755);
        r = run({ "init", "-o", folder + "/update.toml" }, "cd " + sh_quote(dir) + " && umask " + umask + " && ");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const char *file : { "/update.toml", "/strings.txt" })
            EXPECT_EQ(mode_of(folder + file), std::string(umask) == "077" ? "600" : "664")
                << "init, umask " << umask << ", new " << file;
    }
    chmod(path("init-077/strings.txt").c_str(), 0640);
    // Leaves strings.txt alone in the folder. init must then refuse, and the mode set just before
    // has to be there still.
    unlink(path("init-077/update.toml").c_str());
    r = run({ "init", "-o", "init-077/update.toml" }, "cd " + sh_quote(dir) + " && umask 002 && ");
    EXPECT_EQ(r.exit_code, 1) << "init over strings.txt";
    EXPECT_EQ(mode_of("init-077/strings.txt"), "640") << "init, umask 002, strings.txt of mode 640 is left alone";
    EXPECT_EQ(mode_of("init-077/update.toml"), "none") << "init writes neither";
}

// The commands that read what make wrote take the project's code page.
TEST_F(make, checks_take_the_projects_code_page)
{
    // Makes the three files that the commands below read, in code page 1250 as the project says.
    ASSERT_EQ(in_project({ "make" }).exit_code, 0);
    struct {
        std::vector<std::string> args;
    } cases[] = {
        { { "stf", "dump", "out/update.stf" } },
        { { "inspect", "out/update.exe" } },
        { { "preview", "out/update.exe", "--stf", "out/update.stf", "--install-dir", "C:\\K" } },
    };
    for (const auto &c : cases) {
        // The same command twice, once with the number and once with the project. Equal outputs
        // show that the project supplied the same code page.
        std::vector<std::string> given = c.args, project = c.args;
        given.insert(given.end(), { "--codepage", "1250" });
        project.insert(project.end(), { "--project", "update.toml" });
        tool_result a = in_project(given), b = in_project(project);
        EXPECT_EQ(b.exit_code, 0) << c.args[0] << ": " << b.err;
        EXPECT_EQ(b.out, a.out) << c.args[0];
        // Read in 1250: the dump and the report in UTF-8, the preview in 1250.
        const char *read = c.args[0] == "stf" ? "Rozmiar źółć" : c.args[0] == "inspect" ? "żółty" : "\xBF\xF3\xB3ty";
        EXPECT_NE(b.out.find(read), std::string::npos) << c.args[0] << ": " << b.out;

        // Two sources for one setting could contradict each other, so giving both is a usage error
        // even before they are compared.
        project.insert(project.end(), { "--codepage", "1252" });
        tool_result both = in_project(project);
        EXPECT_EQ(both.exit_code, 2) << c.args[0];
        EXPECT_EQ(lines_of(both.err)[0], "kvnupd: " + std::string(c.args[0] == "stf" ? "stf dump" : c.args[0])
                                             + ": --codepage excludes --project") << both.err;
    }
    // The last character is a letter O. The project is read for its code page only, yet a mistake
    // in it is reported with its line like in make.
    spit(path("proj/broken.toml"), "codepage = 125O\n");
    tool_result broken = in_project({ "inspect", "out/update.exe", "--project", "broken.toml" });
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err.rfind("kvnupd: broken.toml:1:", 0), 0u) << broken.err;
    EXPECT_EQ(broken.out, "");
}

} // namespace

// A sparse update.stf past 4 GiB is a wrong length, told from its size alone
// as the updater tells it, never read whole.
class kvnupd_large : public kvnupd {
protected:
    void SetUp() override
    {
        kvnupd::SetUp();
        file = stf_file('D', 'E', { { "STR_1", "Hallo" } });
        stf = path("update.stf");
        spit(stf, file);
        // truncate lengthens the file without writing, so it takes hardly any room on disk. The
        // new size is 2 to the power of 32 plus the 29 bytes of the file: its low 32 bits are
        // exactly the length stated in the header. A size kept in 32 bits would therefore look
        // right.
        ASSERT_EQ(truncate(stf.c_str(), ((int64_t)1 << 32) + (int64_t)file.size()), 0);
    }
    // file has the valid beginning, whose size the expected messages are worked out from, and stf
    // is the path of the lengthened file.
    std::string file, stf;
};

TEST_F(kvnupd_large, stf_dump_refuses_a_sparse_file_past_4_gib)
{
    tool_result r = run({ "stf", "dump", stf });
    EXPECT_EQ(r.exit_code, 1);
    // 4294967296 + 29 = 4294967325 is the number expected. The sum is done in 64 bits, as it does
    // not fit into 32.
    EXPECT_NE(r.err.find(std::to_string(((int64_t)1 << 32) + (int64_t)file.size())
                         + " bytes, more than a total length can count (the updater rejects it silently)"),
              std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(kvnupd_large, stf_build_refuses_a_source_past_4_gib_from_its_size)
{
    // The file is no source text either, but its size is looked at first, and the message speaks
    // of that alone.
    tool_result r = run({ "stf", "build", stf, "-o", path("x.stf") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + stf + ": more than 4294967295 bytes: kvnupd reads a source of at most 4 GiB - 1 "
                     "bytes\n");
    EXPECT_FALSE(exists(path("x.stf")));
}

TEST_F(kvnupd_large, preview_says_a_sparse_file_past_4_gib_is_rejected)
{
    fake_image(6001);
    // The setting A is there so that its absence in the preview shows that the run ended at the
    // translation.
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--setting", "A=1" }).exit_code, 0);
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane", "--stf", stf });
    EXPECT_EQ(r.exit_code, 4) << r.err;
    // A length that does not fit makes the updater stop without a message box, unlike a wrong
    // marker, and the preview says which of the two it is.
    EXPECT_NE(r.out.find("C:\\Kelvane\\update.stf is rejected, with no message; the payload stage ends here and the file stays"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"_ID\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"A\"="), std::string::npos) << r.out;
}

TEST_F(kvnupd_large, verify_names_an_export_past_4_gib_and_checks_the_others)
{
    // The sparse file stands for an export: told from its size, never read.
    spit(path("preview.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    spit(path("a.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    // The large file is given first, so the line for a.reg shows that checking went on after it.
    // The unreadable one alone decides the code, 1.
    tool_result r = run({ "verify", path("preview.reg"), stf, path("a.reg") });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, stf + ": unreadable: more than 4294967295 bytes\n" + path("a.reg") + ": complete: 1 value as in the preview\n");
}
