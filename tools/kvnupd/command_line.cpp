#include "command_line.h"

std::string command_path(const CLI::App *app)
{
    std::string path;
    for (; app && app->get_parent(); app = app->get_parent())
        path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// The type's name, or the values a validator takes: "FILE", "{present,absent}".
static std::string value_name(const CLI::Option *opt)
{
    std::string type = opt->get_type_name();
    size_t colon = type.find(':');
    return colon == std::string::npos ? type : type.substr(colon + 1);
}

std::string usage_formatter::make_usage(const CLI::App *app, std::string name) const
{
    std::string line = "Usage: " + name;
    for (const CLI::Option *opt : app->get_options({})) {
        if (!opt->get_positional() || opt->nonpositional())
            continue;
        line += " " + std::string(opt->get_required() ? "" : "[") + opt->get_name(true)
                + (opt->get_required() ? "" : "]") + (opt->get_expected_max() > 1 ? "..." : "");
    }
    for (int required = 1; required >= 0; required--) {
        for (const CLI::Option *opt : app->get_options({})) {
            if (!opt->nonpositional() || (int)opt->get_required() != required || opt == app->get_help_ptr())
                continue;
            std::string text = !opt->get_snames().empty() ? "-" + opt->get_snames()[0] : "--" + opt->get_lnames()[0];
            std::string value = opt->get_type_size() != 0 ? value_name(opt) : "";
            if (!value.empty())
                text += " " + value;
            if (!required)
                text = "[" + text + "]";
            if (opt->get_expected_max() > 1)
                text += "...";
            line += " " + text;
        }
    }
    std::vector<const CLI::App *> subcommands = app->get_subcommands({});
    if (!subcommands.empty()) {
        std::string names;
        for (const CLI::App *sub : subcommands)
            names += (names.empty() ? "" : "|") + sub->get_name();
        line += " " + names + " ...";
    }
    return line + "\n";
}

