// How messages are shown: one line each, with nothing in them that a
// terminal would obey; and how a command's warnings are counted.
#include <gtest/gtest.h>

#include <string>

#include "kvnupd.h"

namespace {

TEST(message_text, control_characters_are_shown_escaped)
{
    struct {
        const char *name;
        std::string text, shown;
    } cases[] = {
        { "plain text", "src.txt: line 2: the name \"A\"", "src.txt: line 2: the name \"A\"" },
        { "UTF-8 letters", "Größe 表", "Größe 表" },
        { "a title sequence", "name\x1B]0;title\x07!", "name\\x1B]0;title\\x07!" },
        { "a line feed and a carriage return", "a\nkvnupd: forged\r", "a\\x0Akvnupd: forged\\x0D" },
        { "a tab and NUL", std::string("a\tb\0c", 5), "a\\x09b\\x00c" },
        { "DEL", "a\x7F" "b", "a\\x7Fb" },
        { "C1 controls in UTF-8 (CSI)", "a\xC2\x9B" "31m", "a\\xC2\\x9B31m" },
        { "the last C1 and the first letter after it", "\xC2\x9F\xC2\xA0", "\\xC2\\x9F\xC2\xA0" },
        { "a lone 0xC2 at the end", "a\xC2", "a\xC2" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(message_text(c.text), c.shown) << c.name;
}

// Each command's report counts its own warnings: --warnings-as-errors
// stops on them, and the guess of a code page is said once a report.
TEST(command_report, counts_its_own_warnings)
{
    command_report first, second;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(first.stopped_by_warnings(true, error));
    first.warn("one");
    first.warn_if_codepage_assumed(false, 1252, "a.txt", "ASCII alone");
    first.warn_if_codepage_assumed(true, 1252, "a.txt", "given: \xE9");
    first.warn_if_codepage_assumed(false, 1252, "a.txt", "caf\xE9");
    first.warn_if_codepage_assumed(false, 1252, "b.txt", "na\xEFve");
    second.warn_if_codepage_assumed(false, 1250, "c.txt", "\xB3\xF3" "d\xBC");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "kvnupd: warning: one\n"
                    "kvnupd: warning: a.txt: text beyond ASCII is taken as code page 1252 (Western), the default, "
                    "since no --codepage was given; give --codepage with the code page of the Windows that runs the "
                    "update (--codepage 1252 if it is that one)\n"
                    "kvnupd: warning: c.txt: text beyond ASCII is taken as code page 1250 (Central European), the "
                    "default, since no --codepage was given; give --codepage with the code page of the Windows that "
                    "runs the update (--codepage 1250 if it is that one)\n");
    EXPECT_FALSE(first.stopped_by_warnings(false, error));
    EXPECT_TRUE(first.stopped_by_warnings(true, error));
    EXPECT_EQ(error, "2 warnings, which --warnings-as-errors makes errors: nothing is written");
    EXPECT_TRUE(second.stopped_by_warnings(true, error));
    EXPECT_EQ(error, "1 warning, which --warnings-as-errors makes errors: nothing is written");
}

} // namespace
