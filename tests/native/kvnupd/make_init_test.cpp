// kvnupd make and init: an update from its project file, byte for byte what
// the separate commands write, and all of it or nothing.
#include "fixture.h"

namespace {

// kvnupd make: an update from its project file, byte for byte what the
// separate commands write, and all of it or nothing.

// Every file in a folder (hidden ones too) with its bytes; "absent" when
// the folder is not there.
std::map<std::string, std::string> folder_state(const std::string &folder)
{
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

// The example: a Polish update, its strings in polish.txt.
const char polish_source[] = "#@id=PL\nSTR_OPEN=Otwórz\nSTR_SIZE=Rozmiar źółć\nEXTRA_STR_DEFCAPTION=Archiwum\n";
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
        return run(args, "cd " + sh_quote(path("proj")) + " && ");
    }
};

TEST_F(make, writes_what_stf_build_pack_and_preview_write)
{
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
        system(("rm -rf " + sh_quote(path("proj/out")) + " " + sh_quote(path("apart"))).c_str());
        tool_result r = in_project({ "make", "update.toml", "-o", "out" });
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;

        // The same inputs given to each command.
        mkdir(path("apart").c_str(), 0755);
        const std::string apart = "cd " + sh_quote(path("apart")) + " && ";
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
        EXPECT_EQ(made.size(), c.strings ? 3u : 2u) << c.name;
        EXPECT_EQ(made.count("update.stf"), c.strings ? 1u : 0u) << c.name;
        for (const auto &file : separate)
            EXPECT_TRUE(made[file.first] == file.second) << c.name << ": " << file.first << " differs";
        EXPECT_EQ(made.size(), separate.size()) << c.name;
    }
}

TEST_F(make, says_what_it_made)
{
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
    auto with = [&](const std::string &from, const std::string &to) {
        std::string text = project;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct {
        const char *name;
        std::string project;
        std::vector<std::string> extra; // more arguments
        std::string error;              // how stderr's last line begins
        const char *folder_at = nullptr; // an output that is a folder
    } cases[] = {
        { "a misspelt key", with("strings =", "stirngs ="), {},
          "kvnupd: update.toml:3:1: unknown key \"stirngs\"; did you mean \"strings\"?" },
        { "a text outside the code page", with("żółty", "żół日ty"), {},
          "kvnupd: update.toml:6:14: settings.Colour: the value: \"日\" (U+65E5) is a character that code page 1250 "
          "cannot hold" },
        { "a missing strings file", with("polish.txt", "polnisch.txt"), {},
          "kvnupd: update.toml:3:11: strings: polnisch.txt: no such file (a relative path starts at the project's "
          "folder)" },
        { "a path with Windows' backslashes", with("\"polish.txt\"", "'texts\\polish.txt'"), {},
          "kvnupd: update.toml:3:11: strings: texts\\polish.txt: no such file (a relative path starts at the "
          "project's folder; on this system folders are separated by /, not \\)" },
        { "a Windows path", with("\"polish.txt\"", "'C:\\Kelvane\\polish.txt'"), {},
          "kvnupd: update.toml:3:11: strings: C:\\Kelvane\\polish.txt: no such file (a Windows path, which names no "
          "file on this system: give the file's path here)" },
        { "a warning made an error", with("Colour", "colour = \"x\"\nColour"), { "--warnings-as-errors" },
          "kvnupd: 1 warning, which --warnings-as-errors makes errors: nothing is written" },
        { "an image that is no Windows program", with("image.exe", "polish.txt"), {}, "kvnupd: polish.txt: " },
        { "a line of the strings refused", project, {}, "kvnupd: polish.txt: line 2: " },
        { "a string outside the code page", project, {},
          "kvnupd: polish.txt: line 2, column 3: value: \"日\" (U+65E5) is a character that code page 1250 cannot "
          "hold; code pages 932 (Japanese), 936 (Simplified Chinese), 949 (Korean) and 950 (Traditional Chinese) "
          "hold the whole file: set codepage to the one of the Windows that runs the update (932, 936, 949 or 950)" },
        { "an output that cannot be written", project, {}, "kvnupd: out/preview.reg: is a folder", "preview.reg" },
        { "a key of the project below a table, a warning made an error",
          with("Colour = \"żółty\"\n", "Colour = \"żółty\"\nimage = \"image.exe\"\n"), { "--warnings-as-errors" },
          "kvnupd: 1 warning, which --warnings-as-errors makes errors: nothing is written" },
        { "a strings path that is a folder", with("\"polish.txt\"", "\"strings.d\""), {},
          "kvnupd: update.toml:3:11: strings: strings.d: is a folder, not a file" },
        { "a strings path that is a link in a loop", with("\"polish.txt\"", "\"loop\""), {},
          "kvnupd: update.toml:3:11: strings: loop: Too many levels of symbolic links" },
        { "a folder where an earlier update.stf goes", with("strings = \"polish.txt\"", "# no strings"), {},
          "kvnupd: out/update.stf: is a folder, where make removes the update.stf of an earlier make (this project "
          "names no strings): remove it, or give -o another folder",
          "update.stf" },
    };
    mkdir(path("proj/strings.d").c_str(), 0755);
    ASSERT_EQ(symlink("loop", path("proj/loop").c_str()), 0);
    for (const auto &c : cases) {
        for (bool there : { false, true }) {
            std::string name = std::string(c.name) + (there ? ", over earlier files" : ", no folder yet");
            system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
            spit(path("proj/update.toml"), c.project);
            spit(path("proj/polish.txt"), std::string(c.name) == "a line of the strings refused"   ? "#@id=PL\nSTR_OPEN\n"
                                          : std::string(c.name) == "a string outside the code page" ? "#@id=PL\nA=日本\n"
                                                                                                     : polish_source);
            if (there) {
                mkdir(path("proj/out").c_str(), 0755);
                for (const char *file : { "update.stf", "update.exe", "preview.reg", "notes.txt" })
                    spit(path("proj/out/") + file, std::string("earlier ") + file);
            }
            if (c.folder_at) {
                mkdir(path("proj/out").c_str(), 0755);
                unlink(path("proj/out/" + std::string(c.folder_at)).c_str());
                mkdir(path("proj/out/" + std::string(c.folder_at)).c_str(), 0755);
            }
            std::map<std::string, std::string> before = folder_state(path("proj/out"));
            std::vector<std::string> args = { "make" };
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            tool_result r = in_project(args);
            EXPECT_EQ(r.exit_code, 1) << name << ": " << r.err;
            std::vector<std::string> lines = lines_of(r.err);
            ASSERT_FALSE(lines.empty()) << name;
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
    spit(path("proj/image.exe"), minimal_pe(20000));
    for (bool there : { false, true }) {
        system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
        if (there) {
            mkdir(path("proj/out").c_str(), 0755);
            spit(path("proj/out/update.stf"), "earlier");
        }
        std::map<std::string, std::string> before = folder_state(path("proj/out"));
        tool_result r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && ulimit -f 10 && ");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("out/update.exe: File too large"), std::string::npos) << r.err;
        EXPECT_EQ(folder_state(path("proj/out")), before) << (there ? "over earlier files" : "no folder yet");
    }
}

// An update.stf of an earlier make that the project no longer names would
// ship with an update that does not import it: make removes it, and says so.
TEST_F(make, removes_an_update_stf_the_project_no_longer_makes)
{
    ASSERT_EQ(in_project({ "make" }).exit_code, 0);
    spit(path("proj/update.toml"), "codepage = 1250\nimage = \"image.exe\"\n");
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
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
    ASSERT_EQ(system(("cp " + sh_quote(tool_path()) + " " + sh_quote(path("release/kvnupd"))).c_str()), 0);
    std::string bare = minimal_pe(7001);
    spit(path("release/update-bare.exe"), bare);
    spit(path("proj/update.toml"), "codepage = 1250\n");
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
    spit(path("proj/names.txt"), "# Kelvane 2.5\nSTR_OPEN\r\nSTR_SIZE\nextra_str_defcaption\n\nSTR_CLOSE\n");
    spit(path("proj/polish.txt"), "#@id=PL\nSTR_OPNE=Otwórz\nSTR_SIZE=Rozmiar\nEXTRA_STR_DEFCAPTION=Archiwum\nX=y\n");
    spit(path("proj/update.toml"), std::string(polish_project) + "names = \"names.txt\"\n");
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "kvnupd: warning: polish.txt: line 2: the string \"STR_OPNE\" is not among the names in names.txt; "
                     "did you mean \"STR_OPEN\"?\n"
                     "kvnupd: warning: polish.txt: line 5: the string \"X\" is not among the names in names.txt\n");
    r = in_project({ "make", "--warnings-as-errors", "-o", "strict" });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(folder_state(path("proj/strict")).count("absent"), 1u);
}

TEST_F(make, init_writes_a_starting_project_and_never_over_a_file)
{
    tool_result r = in_project({ "init", "--codepage", "cp1250", "-o", "new/update.toml" });
    EXPECT_EQ(r.exit_code, 1) << "no folder new";
    mkdir(path("proj/new").c_str(), 0755);
    r = in_project({ "init", "--codepage", "cp1250", "-o", "new/update.toml" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "kvnupd: wrote new/update.toml and new/strings.txt: fill them in, then run kvnupd make\n");
    std::string project = slurp(path("proj/new/update.toml")), strings = slurp(path("proj/new/strings.txt"));
    EXPECT_NE(project.find("\ncodepage = 1250\n"), std::string::npos) << project;
    EXPECT_NE(project.find("1250 (Central European)"), std::string::npos) << project;
    EXPECT_NE(project.find("\nstrings = \"strings.txt\"\n"), std::string::npos) << project;
    EXPECT_NE(strings.find("1250 (Central European)"), std::string::npos) << strings;

    // Never over a file: neither is written when one of them is there.
    spit(path("proj/new/strings.txt"), "mine");
    unlink(path("proj/new/update.toml").c_str());
    r = in_project({ "init", "-o", "new/update.toml" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: new/strings.txt: is there already; init never writes over a file (init the project in "
                     "another folder, -o FOLDER/update.toml, or edit what is there)\n");
    EXPECT_EQ(slurp(path("proj/new/strings.txt")), "mine");
    EXPECT_FALSE(exists(path("proj/new/update.toml")));

    // The project it writes makes an update as it stands, with warnings
    // that ask for the identifier and the strings.
    spit(path("proj/new/strings.txt"), strings);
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
    chmod(path("proj/image.exe").c_str(), 0700);
    chmod(path("proj/polish.txt").c_str(), 0600);
    auto mode_of = [&](const std::string &name) {
        struct stat st;
        return octal(stat(path(name).c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1);
    };
    tool_result r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && umask 027 && ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of("proj/out"), "750") << "the folder made";
    for (const char *file : { "update.stf", "update.exe", "preview.reg" })
        EXPECT_EQ(mode_of(std::string("proj/out/") + file), "640") << "make, umask 027, new " << file;

    // Made again: each keeps its own; one made anew gets the default.
    chmod(path("proj/out/update.stf").c_str(), 0600);
    chmod(path("proj/out/update.exe").c_str(), 0755);
    unlink(path("proj/out/preview.reg").c_str());
    r = run({ "make" }, "cd " + sh_quote(path("proj")) + " && umask 002 && ");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of("proj/out/update.stf"), "600") << "make, umask 002, update.stf of mode 600";
    EXPECT_EQ(mode_of("proj/out/update.exe"), "755") << "make, umask 002, update.exe of mode 755";
    EXPECT_EQ(mode_of("proj/out/preview.reg"), "664") << "make, umask 002, new preview.reg";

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
    unlink(path("init-077/update.toml").c_str());
    r = run({ "init", "-o", "init-077/update.toml" }, "cd " + sh_quote(dir) + " && umask 002 && ");
    EXPECT_EQ(r.exit_code, 1) << "init over strings.txt";
    EXPECT_EQ(mode_of("init-077/strings.txt"), "640") << "init, umask 002, strings.txt of mode 640 is left alone";
    EXPECT_EQ(mode_of("init-077/update.toml"), "none") << "init writes neither";
}

// The commands that read what make wrote take the project's code page.
TEST_F(make, checks_take_the_projects_code_page)
{
    ASSERT_EQ(in_project({ "make" }).exit_code, 0);
    struct {
        std::vector<std::string> args;
    } cases[] = {
        { { "stf", "dump", "out/update.stf" } },
        { { "inspect", "out/update.exe" } },
        { { "preview", "out/update.exe", "--stf", "out/update.stf", "--install-dir", "C:\\K" } },
    };
    for (const auto &c : cases) {
        std::vector<std::string> given = c.args, project = c.args;
        given.insert(given.end(), { "--codepage", "1250" });
        project.insert(project.end(), { "--project", "update.toml" });
        tool_result a = in_project(given), b = in_project(project);
        EXPECT_EQ(b.exit_code, 0) << c.args[0] << ": " << b.err;
        EXPECT_EQ(b.out, a.out) << c.args[0];
        // Read in 1250: the dump and the report in UTF-8, the preview in 1250.
        const char *read = c.args[0] == "stf" ? "Rozmiar źółć" : c.args[0] == "inspect" ? "żółty" : "\xBF\xF3\xB3ty";
        EXPECT_NE(b.out.find(read), std::string::npos) << c.args[0] << ": " << b.out;

        project.insert(project.end(), { "--codepage", "1252" });
        tool_result both = in_project(project);
        EXPECT_EQ(both.exit_code, 2) << c.args[0];
        EXPECT_EQ(line_of(both.err, 0), "kvnupd: " + std::string(c.args[0] == "stf" ? "stf dump" : c.args[0])
                                             + ": --codepage excludes --project") << both.err;
    }
    spit(path("proj/broken.toml"), "codepage = 125O\n");
    tool_result broken = in_project({ "inspect", "out/update.exe", "--project", "broken.toml" });
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err.rfind("kvnupd: broken.toml:1:", 0), 0u) << broken.err;
    EXPECT_EQ(broken.out, "");
}

// What make says goes out before its files go into place: a summary that
// cannot be written (a full disk, a closed pipe) leaves the folder as it was.
TEST_F(make, a_summary_that_cannot_be_written_changes_nothing)
{
    for (bool there : { false, true }) {
        system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
        if (there) {
            mkdir(path("proj/out").c_str(), 0755);
            spit(path("proj/out/update.exe"), "earlier");
        }
        std::map<std::string, std::string> before = folder_state(path("proj/out"));
        // A full disk, and standard output closed.
        for (const char *to : { "/dev/full", "closed" }) {
            std::string name = std::string(to) + (there ? ", over earlier files" : ", no folder yet");
            std::string command = "cd " + sh_quote(path("proj")) + " && " + sh_quote(tool_path()) + " make 2>"
                                  + sh_quote(path("err.txt")) + (std::string(to) == "closed" ? " >&-" : " >/dev/full");
            int status = std::system(("sh -c " + sh_quote(command)).c_str());
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << name << ": " << slurp(path("err.txt"));
            EXPECT_EQ(slurp(path("err.txt")).rfind("kvnupd: standard output: ", 0), 0u) << name << ": "
                                                                                        << slurp(path("err.txt"));
            EXPECT_EQ(folder_state(path("proj/out")), before) << name;
        }
    }
}

// An output folder that cannot be looked at is named with the reason, not
// as one that could not be made.
TEST_F(make, an_output_folder_in_a_loop_of_links_says_so)
{
    ASSERT_EQ(symlink("out", path("proj/out").c_str()), 0);
    tool_result r = in_project({ "make" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line_of(r.err, -1), "kvnupd: out: Too many levels of symbolic links");
    r = in_project({ "make", "-o", "out/sub" });
    EXPECT_EQ(line_of(r.err, -1), "kvnupd: out/sub: Too many levels of symbolic links");
}

// Two outputs that are one file (a link from one to the other) would leave
// only one of them: refused, and the files stay as they were.
TEST_F(make, outputs_that_are_one_file_are_refused)
{
    mkdir(path("proj/out").c_str(), 0755);
    spit(path("proj/out/preview.reg"), "earlier");
    ASSERT_EQ(symlink("preview.reg", path("proj/out/update.exe").c_str()), 0);
    tool_result r = in_project({ "make" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line_of(r.err, -1), "kvnupd: out/update.exe and out/preview.reg are one file (a link leads from one to "
                                      "the other); each output needs a file of its own");
    EXPECT_EQ(slurp(path("proj/out/preview.reg")), "earlier");
    EXPECT_EQ(r.out, "");
    // A hard link is one file too, whatever its name.
    unlink(path("proj/out/update.exe").c_str());
    ASSERT_EQ(link(path("proj/out/preview.reg").c_str(), path("proj/out/update.exe").c_str()), 0);
    r = in_project({ "make" });
    EXPECT_EQ(r.exit_code, 1) << "a hard link";
    EXPECT_EQ(slurp(path("proj/out/preview.reg")), "earlier") << "a hard link";
    // One name given for two outputs is said as such: no link there.
    unlink(path("proj/out/update.exe").c_str());
    r = in_project({ "make", "--prediction", "./out/preview.reg" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line_of(r.err, -1), "kvnupd: out/preview.reg and ./out/preview.reg name one file for two outputs; each "
                                  "output needs a file of its own");
    EXPECT_EQ(slurp(path("proj/out/preview.reg")), "earlier");
}

// A run that fails, or applies part of its payload, is made all the same:
// the summary says so, the three files are written, the exit code is
// preview's; and the summary counts every value the preview shows.
TEST_F(make, a_run_that_fails_or_applies_part_is_made_and_said)
{
    const std::string long_name(16384, 'N');
    struct {
        const char *name;
        std::string project_end, strings;
        int code;
        std::string writes; // the summary's line of what a run writes
    } cases[] = {
        { "a folder the code page cannot hold", "[preview]\ninstall-dir = 'C:\\日本'\n", polish_source, 3,
          "a run there fails before it writes anything (a warning, exit code -1) and deletes no file" },
        { "a name the registry refuses", "", std::string(polish_source) + long_name + "=x\n", 4,
          "a run there writes 26 values in 15 keys and deletes update.stf and update.inf" },
        { "a name given in hex in the preview", "", std::string(polish_source) + "L\\nF=x\n", 0,
          "a run there writes 27 values in 15 keys and deletes update.stf and update.inf" },
    };
    for (const auto &c : cases) {
        system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
        std::string project = polish_project;
        if (!c.project_end.empty())
            project = project.substr(0, project.find("[preview]")) + c.project_end;
        spit(path("proj/update.toml"), project);
        spit(path("proj/polish.txt"), c.strings);
        tool_result r = in_project({ "make" });
        EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
        if (c.code == 3) {
            EXPECT_NE(r.err.find("kvnupd: the run fails: preview.install-dir: "), std::string::npos)
                << c.name << ": the project's key, not --install-dir: " << r.err;
        }
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 7u) << c.name << ": " << r.out;
        EXPECT_EQ(lines[5], c.writes) << c.name;
        EXPECT_EQ(lines[6], "made: out/update.stf, out/update.exe and out/preview.reg") << c.name;
        EXPECT_EQ(folder_state(path("proj/out")).size(), 3u) << c.name;
    }
    // An identifier that would drive the terminal is shown as \xHH.
    system(("rm -rf " + sh_quote(path("proj/out"))).c_str());
    spit(path("proj/update.toml"), polish_project);
    spit(path("proj/polish.txt"), "#@id=\x1B" "c\nSTR_OPEN=x\n");
    tool_result shown = in_project({ "make" });
    EXPECT_NE(shown.out.find("identifier \"\\x1Bc\""), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1B'), std::string::npos) << "no escape character on standard output";
    // A line feed in a file's name (the strings, the output folder) starts
    // no line of the summary.
    std::string with_lf = polish_project;
    with_lf.replace(with_lf.find("strings = \"polish.txt\""), strlen("strings = \"polish.txt\""),
                    "strings = \"pol\\nish.txt\"");
    spit(path("proj/update.toml"), with_lf);
    spit(path("proj/pol\nish.txt"), "#@id=PL\nSTR_OPEN=x\n");
    shown = in_project({ "make", "-o", "o\nut" });
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(lines_of(shown.out).size(), 7u) << shown.out;
    EXPECT_NE(shown.out.find("\nstrings: 1 from pol\\x0Aish.txt, identifier"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\nmade: o\\x0Aut/update.stf, o\\x0Aut/update.exe and o\\x0Aut/preview.reg\n"),
              std::string::npos)
        << shown.out;
    spit(path("proj/update.toml"), polish_project);

    // Made again, with strings: nothing is said removed.
    tool_result again = in_project({ "make" });
    EXPECT_EQ(again.err.find("removed"), std::string::npos) << again.err;
}

// The names list as people save it, and the cap on repeated warnings: each
// string is named or counted, once.
TEST_F(make, names_lists_as_saved_and_the_warnings_counted_once)
{
    std::string strings = "#@id=PL\n", names = "\xEF\xBB\xBFSTR_FIRST\r\n";
    strings += "STR_FIRST=a\n";
    for (int i = 0; i < 21; i++)
        strings += "UNKNOWN_" + std::to_string(i) + "=x\n";
    spit(path("proj/polish.txt"), strings);
    spit(path("proj/names.txt"), names);
    spit(path("proj/update.toml"), std::string(polish_project) + "names = \"names.txt\"\n");
    tool_result r = in_project({ "make" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 21u) << r.err;
    EXPECT_EQ(r.err.find("STR_FIRST"), std::string::npos) << "a byte-order mark starts no name: " << r.err;
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(lines[i], "kvnupd: warning: polish.txt: line " + std::to_string(i + 3) + ": the string \"UNKNOWN_"
                                + std::to_string(i) + "\" is not among the names in names.txt")
            << i;
    EXPECT_EQ(lines[20], "kvnupd: warning: polish.txt: 1 more string names are not among the names in names.txt");
    // Saved in the code page instead: where, and how to convert it.
    spit(path("proj/names.txt"), "STR_FIRST\nSTR_\xA3\xF3" "d\xBC\n");
    r = in_project({ "make" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line_of(r.err, -1).rfind("kvnupd: names.txt: line 2, byte 5: byte 0xA3 is not UTF-8; the names are UTF-8 "
                                       "text: it reads as text in code page 1250",
                                       0),
              0u)
        << r.err;
}

// Strings that lie beside a project that names none: an update without a
// translation, said.
TEST_F(make, strings_beside_a_project_that_names_none_are_warned_of)
{
    struct {
        const char *name;
        std::string project, file, warning;
    } cases[] = {
        { "the line commented out", "codepage = 1250\nimage = \"image.exe\"\n# strings = \"polish.txt\"\n", "polish.txt",
          "kvnupd: warning: update.toml:3:1: # strings = \"polish.txt\": no strings = names the strings, though "
          "polish.txt lies beside the project: the update imports no update.stf; for a translation, take the # away "
          "(strings = \"polish.txt\")" },
        { "init's skeleton beside it", "codepage = 1250\nimage = \"image.exe\"\n", "strings.txt",
          "kvnupd: warning: update.toml: no strings = names the strings, though strings.txt lies beside the project: "
          "the update imports no update.stf; for a translation, name it (strings = \"strings.txt\")" },
        { "nothing beside it", "codepage = 1250\nimage = \"image.exe\"\n# strings = \"gone.txt\"\n", "", "" },
    };
    for (const auto &c : cases) {
        unlink(path("proj/strings.txt").c_str());
        spit(path("proj/update.toml"), c.project);
        if (!c.file.empty())
            spit(path("proj/" + c.file), polish_source);
        tool_result r = in_project({ "make" });
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, c.warning.empty() ? "" : c.warning + "\n") << c.name;
    }
}

// init: -o - and the skeleton's own name refused before anything is
// written, and a file made while it writes never replaced.
TEST_F(make, init_refuses_before_it_writes)
{
    struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        { { "init", "-o", "-" }, "kvnupd: -o -: init writes files, update.toml and the strings.txt beside it; give a "
                                 "file name\n" },
        { { "init", "-o", "strings.txt" }, "kvnupd: strings.txt: init writes the strings' skeleton as strings.txt beside "
                                           "the project; give the project another name (-o update.toml)\n" },
        { { "init", "-o", "./strings.txt" }, "kvnupd: ./strings.txt: init writes the strings' skeleton as strings.txt "
                                             "beside the project; give the project another name (-o update.toml)\n" },
        // One file on Windows, whatever the case.
        { { "init", "-o", "STRINGS.TXT" }, "kvnupd: STRINGS.TXT: init writes the strings' skeleton as strings.txt beside "
                                           "the project; give the project another name (-o update.toml)\n" },
        { { "init", "-o", "." }, "kvnupd: .: is a folder; init writes the project as a file there: give its name (-o "
                                 "./update.toml)\n" },
    };
    mkdir(path("empty").c_str(), 0755);
    for (const auto &c : cases) {
        tool_result r = run(c.args, "cd " + sh_quote(path("empty")) + " && ");
        EXPECT_EQ(r.exit_code, 1) << c.args[2];
        EXPECT_EQ(r.err, c.error) << c.args[2];
        DIR *d = opendir(path("empty").c_str());
        int files = 0;
        while (struct dirent *e = readdir(d))
            files += e->d_name[0] != '.';
        closedir(d);
        EXPECT_EQ(files, 0) << c.args[2] << ": nothing written";
    }
}

} // namespace

