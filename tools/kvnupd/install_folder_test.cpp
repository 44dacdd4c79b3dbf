// preview --install-dir: a folder a run can have, or a refusal that says
// what one looks like; slashes and repeated backslashes at the end mended
// and said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_folder.h"

namespace {

TEST(take_install_dir, absolute_folders_on_a_drive_or_a_share)
{
    struct {
        const char *given;
        const char *folder;
        const char *note; // "": nothing to say
    } cases[] = {
        { "C:\\Kelvane", "C:\\Kelvane", "" },
        { "C:\\Kelvane\\", "C:\\Kelvane", "" },
        { "c:\\Program Files\\Kelvane", "c:\\Program Files\\Kelvane", "" },
        { "C:\\", "C:", "" },
        { "\\\\server\\share", "\\\\server\\share", "" },
        { "\\\\server\\share\\Kelvane\\", "\\\\server\\share\\Kelvane", "" },
        // UTF-8 text: a character whose bytes in 932 end in 0x5C is no backslash here.
        { "C:\\一覧表", "C:\\一覧表", "" },
        { "C:\\一覧表\\", "C:\\一覧表", "" },
        { "C:\\Kelvane\\\\", "C:\\Kelvane",
          "--install-dir \"C:\\Kelvane\\\\\": taken as \"C:\\Kelvane\" (the backslashes at its end dropped), as Windows "
          "names the folder" },
        { "C:\\\\", "C:",
          "--install-dir \"C:\\\\\": taken as \"C:\\\" (the backslashes at its end dropped), as Windows names the folder" },
        { "C:/Program Files/Kelvane", "C:\\Program Files\\Kelvane",
          "--install-dir \"C:/Program Files/Kelvane\": taken as \"C:\\Program Files\\Kelvane\" (forward slashes written "
          "as backslashes), as Windows names the folder" },
        { "C:/Kelvane//", "C:\\Kelvane",
          "--install-dir \"C:/Kelvane//\": taken as \"C:\\Kelvane\" (forward slashes written as backslashes, the "
          "backslashes at its end dropped), as Windows names the folder" },
        { "C:\\Kelvane.", "C:\\Kelvane",
          "--install-dir \"C:\\Kelvane.\": taken as \"C:\\Kelvane\" (the dots and spaces at the end of a name dropped), "
          "as Windows names the folder" },
        { "C:\\Kelvane ", "C:\\Kelvane",
          "--install-dir \"C:\\Kelvane \": taken as \"C:\\Kelvane\" (the dots and spaces at the end of a name dropped), "
          "as Windows names the folder" },
        { "C:/Programme. /Kelvane. .\\\\", "C:\\Programme\\Kelvane",
          "--install-dir \"C:/Programme. /Kelvane. .\\\\\": taken as \"C:\\Programme\\Kelvane\" (forward slashes "
          "written as backslashes, the backslashes at its end dropped, the dots and spaces at the end of a name "
          "dropped), as Windows names the folder" },
        { "\\\\server.\\share \\K", "\\\\server\\share\\K",
          "--install-dir \"\\\\server.\\share \\K\": taken as \"\\\\server\\share\\K\" (the dots and spaces at the end "
          "of a name dropped), as Windows names the folder" },
        { "C:\\.Kelvane\\ K", "C:\\.Kelvane\\ K", "" },
        // Names that only begin like a device's.
        { "C:\\CONSOLE\\COM0\\LPT10\\NULL", "C:\\CONSOLE\\COM0\\LPT10\\NULL", "" },
        { "//server/share/一覧表", "\\\\server\\share\\一覧表",
          "--install-dir \"//server/share/一覧表\": taken as \"\\\\server\\share\\一覧表\" (forward slashes written as "
          "backslashes), as Windows names the folder" },
    };
    for (const auto &c : cases) {
        std::string folder, why;
        std::vector<std::string> notes;
        ASSERT_TRUE(take_install_dir(c.given, folder, notes, why)) << c.given << ": " << why;
        EXPECT_EQ(folder, c.folder) << c.given;
        EXPECT_EQ(notes, *c.note ? std::vector<std::string>{ c.note } : std::vector<std::string>{}) << c.given;
    }
}

TEST(take_install_dir, refuses_what_no_run_can_have)
{
    const std::string absolute = "; give the absolute folder update.exe runs from, on a drive (C:\\Kelvane) or a "
                                 "share (\\\\server\\share\\Kelvane)";
    struct {
        const char *given;
        const char *why;
    } cases[] = {
        { "", ": not an absolute Windows folder" },
        { " ", ": not an absolute Windows folder" },
        { "Kelvane", ": not an absolute Windows folder" },
        { "..\\Kelvane", ": not an absolute Windows folder" },
        { "\\Kelvane", ": not an absolute Windows folder" },
        { "1:\\Kelvane", ": not an absolute Windows folder" },
        { "C:", ": a drive without a backslash after it is relative to that drive's current folder" },
        { "C:Kelvane", ": a drive without a backslash after it is relative to that drive's current folder" },
        { "\\\\server", ": a network folder names a server and a share: \\\\server\\share" },
        { "\\\\server\\", ": a network folder names a server and a share: \\\\server\\share" },
        { "\\\\\\share", ": a network folder names a server and a share: \\\\server\\share" },
        { "C:\\Kelvane\\..\\Other", ": a \"..\" in it, which no folder Windows names has" },
        { "C:\\.\\Kelvane", ": a \".\" in it, which no folder Windows names has" },
        { "C:\\\\Kelvane", ": an empty name between two backslashes, which no folder Windows names has" },
    };
    for (const auto &c : cases) {
        std::string folder, why;
        std::vector<std::string> notes;
        EXPECT_FALSE(take_install_dir(c.given, folder, notes, why)) << c.given;
        EXPECT_EQ(why, "--install-dir \"" + std::string(c.given) + "\"" + c.why + absolute) << c.given;
    }
}

// Names Windows cannot give a folder: its reserved characters, each alone,
// control characters, a colon anywhere but after the drive letter, a name
// of dots and spaces alone, and the names of its devices.
TEST(take_install_dir, refuses_names_no_windows_folder_has)
{
    const std::string reserved = ", which no Windows folder name holds (< > : \" | ? * and control characters)";
    const std::string device = " is a device of Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with "
                               "¹, ² or ³), which no folder can be called";
    struct {
        const char *given;
        std::string why;
    } cases[] = {
        { "C:\\K*?", ": the name \"K*?\" holds \"*\"" + reserved },
        { "C:\\K?", ": the name \"K?\" holds \"?\"" + reserved },
        { "C:\\K|x", ": the name \"K|x\" holds \"|\"" + reserved },
        { "C:\\K\"x", ": the name \"K\"x\" holds \"\"\"" + reserved },
        { "C:\\<K>", ": the name \"<K>\" holds \"<\"" + reserved },
        { "C:\\K>", ": the name \"K>\" holds \">\"" + reserved },
        { "C:\\K:x", ": the name \"K:x\" holds \":\"" + reserved + "; a colon belongs only after the drive letter (C:\\)" },
        { "C:\\K\\C:\\x", ": the name \"C:\" holds \":\"" + reserved + "; a colon belongs only after the drive letter (C:\\)" },
        { "C:\\K\nx", ": the name \"K\nx\" holds \"\n\"" + reserved },
        { "C:\\K\x1B]0;t\x07", ": the name \"K\x1B]0;t\x07\" holds \"\x1B\"" + reserved },
        { "\\\\srv\\sh?re", ": the name \"sh?re\" holds \"?\"" + reserved },
        { "C:\\K\\. .", ": the name \". .\" is dots and spaces alone, which no Windows folder name is" },
        { "C:\\...", ": the name \"...\" is dots and spaces alone, which no Windows folder name is" },
        { "C:\\CON", ": the name \"CON\"" + device },
        { "C:\\Kelvane\\NUL", ": the name \"NUL\"" + device },
        { "C:\\Apps\\com1", ": the name \"com1\"" + device },
        { "C:\\LPT9.txt", ": the name \"LPT9.txt\"" + device },
        { "C:\\Aux \\K", ": the name \"Aux \"" + device },
        { "\\\\srv\\share\\prn", ": the name \"prn\"" + device },
        { "C:\\COM\u00B9", ": the name \"COM\u00B9\"" + device },
        { "C:\\lpt\u00B3.log", ": the name \"lpt\u00B3.log\"" + device },
    };
    for (const auto &c : cases) {
        std::string folder, why;
        std::vector<std::string> notes;
        EXPECT_FALSE(take_install_dir(c.given, folder, notes, why)) << c.given;
        EXPECT_EQ(why, "--install-dir \"" + std::string(c.given) + "\"" + c.why) << c.given;
    }
}

} // namespace
