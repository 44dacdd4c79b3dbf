// The command line's suggestions: the nearest spelling of a mistyped
// subcommand or option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

TEST(edit_distance, insertions_deletions_substitutions_and_swaps)
{
    struct {
        const char *a, *b;
        size_t distance;
    } cases[] = {
        { "", "", 0 },       { "build", "build", 0 }, { "biuld", "build", 1 }, { "buld", "build", 1 },
        { "builds", "build", 1 }, { "bxild", "build", 1 }, { "", "abc", 3 }, { "abc", "", 3 },
        { "ouptut", "output", 1 }, { "outptu", "output", 1 }, { "pakc", "pack", 1 }, { "ab", "ba", 1 },
        { "abc", "cab", 2 },  { "kitten", "sitting", 3 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

// A slip of a key or two (three in a long word), or the start of exactly
// one candidate; nothing for a word far off.
TEST(nearest_spelling, offers_what_was_most_likely_meant)
{
    // The long options of stf build, as the parser lists them.
    const std::vector<std::string> options = { "--help", "--output", "--id", "--codepage" };
    const std::vector<std::string> subcommands = { "stf", "pack", "inspect", "preview", "--help" };
    struct {
        const char *word;
        const std::vector<std::string> &candidates;
        const char *offered;
    } cases[] = {
        { "--ouptut", options, "--output" },   { "--outptu", options, "--output" },
        { "--ouput", options, "--output" },    { "--codepgae", options, "--codepage" },
        { "--Codepage", options, "--codepage" }, { "--codpage", options, "--codepage" },
        { "--i", options, "--id" },            { "--ids", options, "--id" },
        { "--code", options, "--codepage" },   { "--xyz", options, "" },
        { "--quiet", options, "" },            { "--", options, "" },
        { "pakc", subcommands, "pack" },       { "help", subcommands, "--help" },
        { "frobnicate", subcommands, "" },     { "insp", subcommands, "inspect" },
        { "p", subcommands, "" },              { "pre", subcommands, "preview" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(nearest_spelling(c.word, c.candidates), c.offered) << c.word;
}

TEST(usage_formatter, positionals_then_required_options_then_the_others)
{
    CLI::App app{ "test", "kvnupd" };
    CLI::App *build = app.add_subcommand("build", "");
    std::string source, output, id;
    int number = 0;
    std::vector<std::string> many;
    build->add_option("SOURCE", source)->required();
    build->add_option("--id", id)->type_name("XX");
    build->add_option("-o,--output", output)->required()->type_name("FILE");
    build->add_option("--number", number)->type_name("N");
    build->add_option("--many", many)->type_name("NAME=VALUE");
    EXPECT_EQ(usage_formatter().make_usage(build, "kvnupd build"),
              "Usage: kvnupd build SOURCE -o FILE [--id XX] [--number N] [--many NAME=VALUE]...\n");
    EXPECT_EQ(command_path(build), "build");
    EXPECT_EQ(command_path(&app), "");
}

} // namespace

namespace {

// Decimal only, whatever it begins with; the names Windows gives a code
// page; anything else asks for a number.
TEST(read_codepage_text, decimal_and_the_names_of_code_pages)
{
    struct {
        const char *text;
        int number; // 0: refused
    } cases[] = {
        { "1252", 1252 },      { "01252", 1252 },    { "0932", 932 },          { "cp1250", 1250 },
        { "CP1250", 1250 },    { "windows-1250", 1250 }, { "Windows-1257", 1257 }, { "1234", 1234 },
        { "0x4E4", 0 },        { "0X4e4", 0 },       { "", 0 },                { "cp", 0 },
        { "windows-", 0 },     { "-1", 0 },          { "+1252", 0 },           { "1252 ", 0 },
        { " 1252", 0 },        { "12.52", 0 },       { "1e3", 0 },             { "cp 1250", 0 },
        { "latin1", 0 },       { "utf-8", 0 },       { "9999999999", 0 },      { "cp0x4E4", 0 },
    };
    for (const auto &c : cases) {
        int number = -7;
        std::string why = read_codepage_text(c.text, number);
        if (c.number) {
            EXPECT_EQ(why, "") << c.text;
            EXPECT_EQ(number, c.number) << c.text;
        } else {
            EXPECT_EQ(why, "\"" + std::string(c.text) + "\" is not a code page: give a number such as 1250 (or cp1250, "
                           "windows-1250)") << c.text;
            EXPECT_EQ(number, -7) << c.text;
        }
    }
}

} // namespace
