// How messages are shown: one line each, with nothing in them that a
// terminal would obey.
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

} // namespace
