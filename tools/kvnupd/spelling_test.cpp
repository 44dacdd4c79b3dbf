// The nearest spelling of a mistyped subcommand or option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spelling.h"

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

} // namespace
