// kvnupd as a release manager runs it: the real binary, real files, its
// output, messages and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/trailer.h"

namespace {

struct tool_result {
    int exit_code;
    std::string out, err;
};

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

class kvnupd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvnupd-test.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        std::system(("rm -rf " + sh_quote(dir)).c_str());
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    tool_result run(const std::vector<std::string> &args)
    {
        std::string cmd = sh_quote(KVNUPD_PATH);
        for (const std::string &a : args)
            cmd += " " + sh_quote(a);
        cmd += " >" + sh_quote(path("out.txt")) + " 2>" + sh_quote(path("err.txt"));
        int status = std::system(cmd.c_str());
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("out.txt")), slurp(path("err.txt")) };
    }

    // An "image" the tool treats like update.exe: bytes that hold no marker.
    std::string fake_image(size_t size = 6001)
    {
        std::string image(size, 'x');
        spit(path("image.exe"), image);
        return image;
    }

    std::string dir;
};

TEST_F(kvnupd, stf_build_writes_the_example_file)
{
    spit(path("src.txt"), "# the example\nA=B\n");
    tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("a.stf"), "--id", "EN" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(path("a.stf")),
              std::string("{STF2}\x15\0\0\0\0\x42\0\x41" "EN" "A\0B\0\0", 21));
}

TEST_F(kvnupd, stf_dump_and_build_round_trip)
{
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
    EXPECT_NE(slurp(path("a.stf")).find("\xCF\xF0\xE8\xE2\xE5\xF2"), std::string::npos);
    tool_result dump = run({ "stf", "dump", path("a.stf"), "--codepage", "1251" });
    EXPECT_NE(dump.out.find("GREETING=Привет\n"), std::string::npos) << dump.out;

    tool_result refused = run({ "stf", "build", path("src.txt"), "-o", path("b.stf") });
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("line 1"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("code page 1252 cannot hold"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(path("b.stf")));
}

TEST_F(kvnupd, stf_build_refuses_bad_lines_and_writes_no_file)
{
    struct { std::string source; const char *message; } cases[] = {
        { "OK=1\nno equals sign\n", "line 2: no '=' between name and value" },
        { "=value\n", "line 1: an empty name" },
        { "A=x\\x00y\n", "line 1: value: a NUL byte" },
        { std::string("OK=1\nA=x\0y\n", 11), "line 2: value: a NUL byte" },
        { "A=\\q\n", "line 1: value: unknown escape \\q" },
        { "A=\\x4\n", "line 1: value: \\x needs two hexadecimal digits" },
        { "#@id=ABC\n", "line 1: the identifier has more than two bytes" },
    };
    for (auto &c : cases) {
        const std::string &source = c.source;
        const std::string message = c.message;
        spit(path("src.txt"), source);
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
        EXPECT_EQ(r.exit_code, 1) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("out.stf"))) << message;
    }
}

TEST_F(kvnupd, stf_dump_names_the_failing_check)
{
    spit(path("src.txt"), "A=B\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("good.stf") }).exit_code, 0);
    const std::string good = slurp(path("good.stf"));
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
        EXPECT_TRUE(r.out.empty()) << c.name;
    }
}

TEST_F(kvnupd, pack_places_entries_in_order_and_inspect_reads_them)
{
    fake_image(6001);
    tool_result r = run({ "pack", path("image.exe"), "-o", path("out.exe"), "--import-translation",
                          "--default", "Def_WndCaption=Selbst-extrahierendes Archiv", "--setting", "Colour=blau",
                          "--default", "Def_Language=2", "--setting", "Größe=groß" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = slurp(path("out.exe"));
    ASSERT_GT(out.size(), 6008u);
    EXPECT_EQ(out.substr(0, 6001), std::string(6001, 'x'));
    EXPECT_EQ(out.substr(6001, 7), std::string(7, '\0'));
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
    fake_image(4000);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("once.exe"), "--setting", "A=1" }).exit_code, 0);
    ASSERT_EQ(run({ "pack", path("once.exe"), "-o", path("twice.exe"), "--no-settings" }).exit_code, 0);
    std::string twice = slurp(path("twice.exe"));
    EXPECT_EQ(twice.size(), 5000u + 8 + 2 + 4) << "the trailer goes to 5000 and replaces the old one";
    EXPECT_EQ(twice.substr(5008, 2), std::string("\0\0", 2));
    tool_result i = run({ "inspect", path("twice.exe") });
    EXPECT_NE(i.out.find("settings flag: 0 (no entries, no zipdll.dll probe)"), std::string::npos) << i.out;
}

TEST_F(kvnupd, pack_refuses_what_the_updater_could_not_read)
{
    std::string image = fake_image(6001);
    std::string with_group = image;
    with_group.replace(5008, 7, "\xDCKVNUpd");
    spit(path("group.exe"), with_group);
    std::vector<std::string> many = { "pack", path("image.exe"), "-o", path("out.exe") };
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
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
    }
    std::vector<std::string> most(many.begin(), many.end() - 2);
    EXPECT_EQ(run(most).exit_code, 0) << "255 entries fit";
}

TEST_F(kvnupd, inspect_says_why_no_trailer_is_found)
{
    std::string image = fake_image(6001);
    spit(path("plain.exe"), image);
    std::string unaligned = image + std::string("\xDCKVNUpd\0\0\0", 10);
    spit(path("unaligned.exe"), unaligned);
    std::string seventh = image.substr(0, 5008) + std::string("\xDCKVNUpdX\0\0\0", 11);
    spit(path("seventh.exe"), seventh);
    struct { const char *file; const char *why; } cases[] = {
        { "plain.exe", "no 8-byte group at an offset of 5000 or more" },
        { "unaligned.exe", "a marker record at offset 6001 is not on an 8-byte boundary" },
        { "seventh.exe", "offset 5008 begins with 0xDC and \"KVNUpd\" and stops the scan, but its seventh marker byte is not NUL" },
    };
    for (const auto &c : cases) {
        tool_result r = run({ "inspect", path(c.file) });
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_NE(r.out.find("no trailer would be found"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << c.file << ": " << r.out;
    }
}

TEST_F(kvnupd, preview_lists_the_writes_in_order)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation",
                    "--default", "Def_Language=2", "--setting", "NoKVNArc=mine" }).exit_code, 0);
    spit(path("src.txt"), "#@id=DE\nSTR_1=Hallo\nextra_str_defcaption=Archiv\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("update.stf") }).exit_code, 0);

    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Program Files\\Kelvane",
                          "--stf", path("update.stf"), "--zipdll", "present" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string &reg = r.out;
    EXPECT_EQ(reg.substr(0, 9), "REGEDIT4\n");
    const char *in_order[] = {
        "\"Installed\"=dword:00000001",
        "\"InstallPath\"=\"C:\\\\Program Files\\\\Kelvane\"",
        "[HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Open\\Command]\n@=\"\\\"C:\\\\Program Files\\\\Kelvane\\\\kelvane.exe\\\" \\\"%1\\\"\"",
        "\"FileName\"=\"template.kvn\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\n\"_ID\"=\"DE\"\n\"STR_1\"=\"Hallo\"\n\"extra_str_defcaption\"=\"Archiv\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings]\n\"Def_WndCaption\"=\"Archiv\"",
        "\"Def_Language\"=\"2\"",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings]\n\"NoKVNArc\"=\"mine\"\n\"NoKVNArc\"=\"0\"",
        "; deleted: C:\\Program Files\\Kelvane\\update.stf",
        "; deleted: C:\\Program Files\\Kelvane\\update.inf (when it is there)",
    };
    size_t at = 0;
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
    spit(path("update.stf"), "{stf2}" + std::string(15, '\0'));
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane", "--stf", path("update.stf") });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\"Invalid STF translation file, kvnupd.stf\"; the payload stage ends here and the file stays"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"A\"="), std::string::npos) << "no entries after a rejected file";
    EXPECT_EQ(r.out.find("deleted: C:\\Kelvane\\update.stf"), std::string::npos);
}

TEST_F(kvnupd, every_subcommand_has_help)
{
    for (std::vector<std::string> args : { std::vector<std::string>{ "--help" }, { "stf", "build", "--help" },
                                           { "stf", "dump", "--help" }, { "pack", "--help" },
                                           { "inspect", "--help" }, { "preview", "--help" } }) {
        tool_result r = run(args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
    EXPECT_NE(run({}).exit_code, 0) << "a subcommand is required";
}

} // namespace
