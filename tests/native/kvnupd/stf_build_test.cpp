// stf build and stf dump: the example file, round trips, code pages both
// ways, faults named with their line, and code pages read as people write them.
#include "fixture.h"

namespace {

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

// Conversion: the same on every platform, and faults named

// Text that is not UTF-8, read from a file as it is (tools/kvnupd has the
// parser's every case).
TEST_F(kvnupd, source_faults_are_named_with_line_and_byte)
{
    std::string utf16le = "\xFF\xFE" "A\0=\0B\0\n\0";
    struct { const char *name; std::string source; const char *message; } cases[] = {
        { "UTF-16LE with BOM", utf16le, "line 1, byte 1: the text is UTF-16 (Notepad's \"Unicode\"); save it as UTF-8, or "
                                        "convert it: iconv -f UTF-16 -t UTF-8 SRC > SRC.utf8" },
        { "Latin-1 text", "OK=1\nA=caf\xE9\n", "line 2, byte 6: byte 0xE9 is not UTF-8; the text must be UTF-8: it reads "
                                               "as text in code page 1252 (Western): save it as UTF-8, or convert it: "
                                               "iconv -f CP1252 -t UTF-8 SRC > SRC.utf8" },
    };
    for (const auto &c : cases) {
        spit(path("src.txt"), c.source);
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("out.stf") });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        std::string message = c.message;
        for (size_t at = message.find("SRC"); at != std::string::npos; at = message.find("SRC", at))
            message.replace(at, 3, path("src.txt"));
        EXPECT_EQ(r.err, "kvnupd: " + path("src.txt") + ": " + message + "\n") << c.name;
        EXPECT_FALSE(exists(path("out.stf"))) << c.name;
    }
}

TEST_F(kvnupd, unknown_code_pages_are_named_as_unknown)
{
    fake_image(6001);
    spit(path("src.txt"), "A=B\n");
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("a.stf") }).exit_code, 0);
    for (const char *codepage : { "1234", "65001", "0" }) {
        for (std::vector<std::string> args : { std::vector<std::string>{ "stf", "build", path("src.txt"), "-o", path("b.stf") },
                                               { "stf", "dump", path("a.stf") },
                                               { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=B" },
                                               { "inspect", path("image.exe") },
                                               { "preview", path("image.exe"), "--install-dir", "C:\\K" } }) {
            args.push_back("--codepage");
            args.push_back(codepage);
            tool_result r = run(args);
            EXPECT_EQ(r.exit_code, 1) << args[0] << " " << codepage;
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
    ASSERT_EQ(run({ "stf", "build", path("src.txt"), "-o", path("1250.stf"), "--codepage", "1250" }).exit_code, 0);
    for (const char *codepage : { "01250", "cp1250", "CP1250", "windows-1250" }) {
        unlink(path("b.stf").c_str());
        tool_result r = run({ "stf", "build", path("src.txt"), "-o", path("b.stf"), "--codepage", codepage });
        EXPECT_EQ(r.exit_code, 0) << codepage << ": " << r.err;
        EXPECT_EQ(slurp(path("b.stf")), slurp(path("1250.stf"))) << codepage;
    }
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
    tool_result octal = run({ "stf", "build", path("src.txt"), "-o", path("c.stf"), "--codepage", "01252" });
    EXPECT_NE(octal.err.find("code page 1252 cannot hold"), std::string::npos) << "01252 is 1252, not octal 682: " << octal.err;
}

} // namespace
