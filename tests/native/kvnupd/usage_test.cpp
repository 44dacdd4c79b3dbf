// The command line as people meet it: every subcommand's help, exit codes,
// and messages that name the mistake and the fix.
#include "fixture.h"

namespace {

// Every subcommand's --help: a usage line, a description of every
// positional argument, none of the parser's own placeholders ("TEXT"), and
// every exit code.
TEST_F(kvnupd, every_subcommand_has_help)
{
    for (std::vector<std::string> args : { std::vector<std::string>{ "--help" }, { "stf", "build", "--help" },
                                           { "stf", "dump", "--help" }, { "pack", "--help" },
                                           { "inspect", "--help" }, { "preview", "--help" } }) {
        tool_result r = run(args);
        const std::string name = args[0] + (args.size() > 2 ? " " + args[1] : "");
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("TEXT"), std::string::npos) << name << ": " << r.out;
        bool positionals = false;
        for (const std::string &line : lines_of(r.out)) {
            if (!line.empty() && line[0] != ' ')
                positionals = line == "Positionals:";
            else if (positionals && !line.empty()) {
                size_t description = line.find_first_not_of(' ', line.find("  ", 2));
                EXPECT_TRUE(description != std::string::npos && description > 20) << name << ": no description: " << line;
            }
        }
        for (const char *code : { "0 ", "1 ", "2 a usage error" })
            EXPECT_NE(r.out.find(code), std::string::npos) << name << ": exit code " << code;
    }
    tool_result inspect = run({ "inspect", "--help" });
    EXPECT_NE(inspect.out.find("1 no trailer would be found, or the trailer is cut short (the report is still written, "
                               "the reason on stderr), or an input is refused"), std::string::npos) << inspect.out;
    EXPECT_NE(run({}).exit_code, 0) << "a subcommand is required";
}

// The command line as people meet it: exit codes, and messages that name
// the mistake and the fix. Commands run in the test's folder, so that the
// messages name the files as given.

TEST_F(command_line, exit_codes_say_what_happened)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    spit(path("bad.txt"), "no equals sign\n");
    spit(path("broken.stf"), "{STF2}" + std::string(10, '\0'));
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe" }).exit_code, 0);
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
        if (c.code == 1 || c.code == 2) {
            EXPECT_NE(r.err, "") << c.name;
        }
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << c.name << ": a usage error writes nothing to standard output";
        }
    }
    for (const char *file : { "b.stf", "c.exe", "d.stf", "e.exe" })
        EXPECT_FALSE(exists(path(file))) << file;
}

TEST_F(command_line, usage_errors_name_the_mistake_and_the_usage_line)
{
    fake_image(6001);
    spit(path("src.txt"), "#@id=DE\nA=B\n");
    const std::string build_usage = "kvnupd: usage: kvnupd stf build SOURCE -o FILE [--id XX] [--codepage N] [--warnings-as-errors]";
    const std::string top_usage = "kvnupd: usage: kvnupd [--version] stf|pack|inspect|preview|verify|run-update|make|init ...";
    const std::string pack_usage = "kvnupd: usage: kvnupd pack IMAGE -o FILE [--import-translation] [--setting NAME=VALUE]... "
                                   "[--default NAME=VALUE]... [--no-settings] [--codepage N] [--strip-signature] [--warnings-as-errors]";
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
            "[--zipdll {present,absent}] [--prediction FILE] [--warnings-as-errors]" } },
    };
    for (const auto &c : cases) {
        tool_result r = here(c.args);
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a;
        EXPECT_EQ(r.exit_code, 2) << "kvnupd" << line;
        EXPECT_EQ(lines_of(r.err), c.err) << "kvnupd" << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << "kvnupd" << line;
        EXPECT_FALSE(exists(path("a.stf")) || exists(path("a.exe"))) << "kvnupd" << line;
    }

    // kvnupd alone: the help, on stderr; --help and --version on stdout.
    tool_result alone = here({});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find("Usage: kvnupd [--version] stf|pack|inspect|preview|verify|run-update|make|init ..."), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("Subcommands:"), std::string::npos) << alone.err;
    tool_result help = here({ "--help" });
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit codes: 0 success; 1 an input refused or a check failed (the reason on stderr); "
                            "2 a usage error; preview and make also 3 and 4"), std::string::npos) << help.out;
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
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe", "--import-translation", "--default", "Def_Language=2",
                     "--setting", "Folder=C:\\\\Kelvane", "--setting", "=leer" }).exit_code, 0);
    struct {
        const char *name;
        std::string source; // written to src.txt
        std::vector<std::string> args;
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
    for (const auto &c : cases) {
        unlink(path("out.stf").c_str());
        unlink(path("out.exe").c_str());
        spit(path("src.txt"), c.source);
        std::string cmd = "cd " + sh_quote(dir) + " && ";
        bool from_stdin = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
        tool_result r = run(c.args, cmd, from_stdin ? path("src.txt") : "");
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(lines_of(r.err), c.err) << c.name << ":\n" << r.err;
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
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "u.exe", "--import-translation", "--setting", "Größe=groß",
                     "--codepage", "1252" }).exit_code, 0);
    spit(path("update.stf"), stf_file('D', 'E', { { "STR_OPEN", "\xD6" "ffnen" } }));
    spit(path("id.txt"), "#@id=DE\n_ID=EN\n");
    spit(path("long.txt"), "#@id=DE\n" + std::string(16400, 'L') + "=x\n");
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
        tool_result r = here(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        for (size_t i = 0; i < r.err.size(); i++) {
            unsigned char b = (unsigned char)r.err[i];
            EXPECT_TRUE((b >= 0x20 && b != 0x7F && !(b == 0xC2 && i + 1 < r.err.size() && (unsigned char)r.err[i + 1] < 0xA0))
                        || b == '\n') << c.name << ": byte " << (int)b << " at " << i;
        }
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
    spit(path("byte.txt"), "#@id=EN\nSTR_MARK=\\x81\n");
    spit(path("tail.txt"), "#@id=EN\nSTR_OPEN=Open\n#@tail=\\xFF\n");
    spit(path("de.stf"), stf_file('D', 'E', { { "STR_OPEN", "\xD6" "ffnen" } }));
    spit(path("en.stf"), stf_file('E', 'N', { { "STR_OPEN", "Open" } }));
    spit(path("id.stf"), stf_file('\xC4', 'E', { { "STR_OPEN", "Open" } }));
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "de.exe", "--import-translation", "--setting", "Größe=groß",
                     "--codepage", "1252" }).exit_code, 0);
    ASSERT_EQ(here({ "pack", "image.exe", "-o", "en.exe", "--import-translation", "--setting", "Size=big" }).exit_code, 0);
    struct {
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
        given.insert(given.end(), { "--codepage", "1252" });
        r = here(given);
        EXPECT_EQ(r.exit_code, c.code) << name << " --codepage 1252: " << r.err;
        EXPECT_EQ(r.err.find("text beyond ASCII"), std::string::npos) << name << " --codepage 1252: " << r.err;

        // A release script's --warnings-as-errors stops there.
        if (*c.where) {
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
        EXPECT_EQ(lines_of(r.err),
                  unread ? std::vector<std::string>{ "kvnupd: the payload is not applied whole: the trailer does not ask "
                                                     "for an import, so update.stf stays unread: no translation is "
                                                     "applied (pack with --import-translation)" }
                         : std::vector<std::string>{})
            << name;
        EXPECT_EQ(r.out.find("; the trailer does not ask for an import: C:\\Kelvane\\update.stf stays in the folder, unread\n")
                      != std::string::npos,
                  unread)
            << name << ":\n" << r.out;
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
    EXPECT_EQ(again.err, "") << "a dump reads as nothing to warn of";
    EXPECT_EQ(slurp(path("b.stf")), slurp(path("a.stf")));
}

} // namespace
