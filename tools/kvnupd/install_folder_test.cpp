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

} // namespace
