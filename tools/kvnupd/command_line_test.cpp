// The command line's usage lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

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
