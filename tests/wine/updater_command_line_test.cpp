// The command-line tail and the choice of mode, in-process and end to end.
#include <string>

#include "fixture.h"
#include "update/update.h"

namespace {

struct tail_case {
    const char *name;
    const char *command_line;
    const char *tail;
    bool update_mode;
};

void PrintTo(const tail_case &c, std::ostream *os)
{
    *os << c.name;
}

const tail_case tail_cases[] = {
    { "quoted_path_only", "\"C:\\Kelvane\\update.exe\"", "", false },
    { "quoted_then_space", "\"C:\\Kelvane\\update.exe\" DoUpdate", "DoUpdate", true },
    { "quoted_then_no_space", "\"C:\\Kelvane\\update.exe\"DoUpdate", "DoUpdate", true },
    { "unquoted", "C:\\Kelvane\\update.exe DoUpdate", "DoUpdate", true },
    { "no_arguments", "update.exe", "", false },
    { "lower_case_keyword", "update.exe doupdate", "doupdate", false },
    { "keyword_in_longer_word", "update.exe NowDoUpdateLater", "NowDoUpdateLater", true },
    { "keyword_after_slash", "update.exe /DoUpdate", "/DoUpdate", true },
    { "several_spaces", "update.exe     DoUpdate", "DoUpdate", true },
    { "unclosed_quote_with_keyword", "\"C:\\Kelvane\\update.exe DoUpdate", "\"C:\\Kelvane\\update.exe DoUpdate", true },
    { "unclosed_quote_without_keyword", "\"C:\\Kelvane\\update.exe", "\"C:\\Kelvane\\update.exe", false },
    { "tab_is_no_separator", "update.exe\tDoUpdate", "", false },
    { "tab_after_space", "update.exe \tDoUpdate", "\tDoUpdate", true },
    { "unquoted_path_with_space", "C:\\Program Files\\update.exe", "Files\\update.exe", false },
    { "unquoted_path_with_space_and_keyword", "C:\\Kel Vane\\update.exe DoUpdate", "Vane\\update.exe DoUpdate", true },
    { "only_spaces_after_name", "update.exe    ", "", false },
    { "empty_quotes_then_keyword", "\"\"DoUpdate", "DoUpdate", true },
};

class in_process_tail_test : public ::testing::TestWithParam<tail_case> {};

TEST_P(in_process_tail_test, cuts_the_tail)
{
    const tail_case &c = GetParam();
    const char *tail = command_line_tail(c.command_line);
    EXPECT_STREQ(tail, c.tail) << c.command_line;
    // The tail is a view into the command line, never a copy.
    EXPECT_TRUE(tail >= c.command_line && tail <= c.command_line + strlen(c.command_line));
}

INSTANTIATE_TEST_SUITE_P(cases, in_process_tail_test, ::testing::ValuesIn(tail_cases),
                         [](const ::testing::TestParamInfo<tail_case> &info) {
                             return std::string(info.param.name);
                         });

// The same table end to end: the real process command line, as the updater
// gets it from GetCommandLineA, decides the mode and the exit code.
class mode_test : public updater_test, public ::testing::WithParamInterface<tail_case> {};

TEST_P(mode_test, chooses_the_mode)
{
    const tail_case &c = GetParam();
    run_result r = run_debuggee(image, c.command_line);
    ASSERT_TRUE(r.started) << "could not start " << image << ": error " << r.start_error;
    ASSERT_FALSE(r.timed_out) << c.command_line << ": did not finish";
    expect_rules_kept(r, c.command_line);
    if (c.update_mode) {
        EXPECT_EQ(r.exit_code, 0u) << c.command_line;
        EXPECT_TRUE(r.boxes.empty()) << c.command_line;
        EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, version_key)) << c.command_line;
    } else {
        EXPECT_EQ(r.exit_code, 4294967294u) << c.command_line;
        ASSERT_EQ(r.boxes.size(), 1u) << c.command_line;
        EXPECT_EQ(r.boxes[0].text.substr(0, 7), "Kelvane");
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, product_key)) << c.command_line;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, mode_test, ::testing::ValuesIn(tail_cases),
                         [](const ::testing::TestParamInfo<tail_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
