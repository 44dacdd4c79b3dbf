// What CLI11 throws, said as kvnupd says a usage error: the mistake named,
// with the nearest correct spelling, and the usage line of the subcommand
// it concerns.
#include "usage_errors.h"

#include <algorithm>

#include "command_line.h"
#include "console.h"
#include "files.h"
#include "kvnupd.h"
#include "spelling.h"

namespace {

// The deepest subcommand the parse reached.
const CLI::App *reached(const CLI::App &app)
{
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

// The first argument, in the order given, that no subcommand took, and the
// subcommand it was left with.
bool unrecognised(const CLI::App &app, int argc, char **argv, int &index, const CLI::App *&owner)
{
    std::vector<const CLI::App *> chain;
    for (const CLI::App *at = reached(app); at; at = at->get_parent())
        chain.push_back(at);
    for (int i = 1; i < argc; i++) {
        for (const CLI::App *at : chain) {
            std::vector<std::string> left = at->remaining();
            if (std::find(left.begin(), left.end(), argv[i]) != left.end()) {
                index = i;
                owner = at;
                return true;
            }
        }
    }
    return false;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    std::string best = nearest_spelling(word, candidates);
    return best.empty() ? "" : "; did you mean \"" + best + "\"?";
}

// An argument no option or positional takes: one value too many for the
// option before it, or an output given without -o.
std::string unexpected(const CLI::App *owner, int index, char **argv)
{
    const std::string arg = argv[index];
    std::string said = "unexpected argument \"" + arg + "\"";
    std::string option;
    for (int i = index - 1; i > 0 && option.empty(); i--)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            option = std::string(argv[i]).substr(0, std::string(argv[i]).find('='));
    const CLI::Option *named = option.empty() ? nullptr : owner->get_option_no_throw(option);
    if (named && named->get_expected_max() > 1 && arg.find('=') != std::string::npos)
        return said + "; " + option + " takes one NAME=VALUE: give it again for each, as in \"" + option + " "
               + arg + "\"";
    const CLI::Option *output = owner->get_option_no_throw("-o");
    if (output && output->count() == 0 && !arg.empty() && arg[0] != '-')
        return said + "; did you mean \"-o " + arg + "\"?";
    return said;
}

std::string mistake(const CLI::App *owner, int index, char **argv)
{
    const std::string arg = argv[index];
    std::vector<std::string> candidates;
    if (arg.size() > 1 && arg[0] == '-') {
        std::string option = arg.substr(0, arg.find('='));
        for (const CLI::Option *opt : owner->get_options({})) {
            for (const std::string &l : opt->get_lnames())
                candidates.push_back("--" + l);
        }
        return "unknown option \"" + option + "\"" + did_you_mean(option, candidates);
    }
    std::vector<const CLI::App *> subcommands = owner->get_subcommands({});
    if (subcommands.empty())
        return unexpected(owner, index, argv);
    for (const CLI::App *sub : subcommands)
        candidates.push_back(sub->get_name());
    candidates.push_back("--help");
    std::string hint = did_you_mean(arg, candidates);
    // A subcommand's own subcommand given without it: "kvnupd biuld".
    for (const CLI::App *sub : subcommands) {
        if (!hint.empty())
            break;
        std::vector<std::string> inner;
        for (const CLI::App *subsub : sub->get_subcommands({}))
            inner.push_back(subsub->get_name());
        std::string best = nearest_spelling(arg, inner);
        if (!best.empty())
            hint = "; did you mean \"" + sub->get_name() + " " + best + "\"?";
    }
    return "unknown subcommand \"" + arg + "\"" + hint;
}

std::string subcommand_list(const CLI::App *app)
{
    std::vector<const CLI::App *> subcommands = app->get_subcommands({});
    std::string list;
    for (size_t i = 0; i < subcommands.size(); i++)
        list += (i == 0 ? "" : i + 1 == subcommands.size() ? " or " : ", ") + subcommands[i]->get_name();
    return list;
}

} // namespace

int report_parse_error(const CLI::App &app, const CLI::ParseError &e, int argc, char **argv)
{
    const std::string kind = e.get_name();
    if (kind == "CallForHelp" || kind == "CallForAllHelp" || kind == "CallForVersion") {
        // Asked for, the help is the command's output: one that does not
        // arrive is a failure like any other.
        int code = app.exit(e);
        std::string error;
        return finish_standard_output(error) ? code : refuse(error);
    }
    if (argc <= 1) {
        write_message(app.help());
        return KVNUPD_USAGE;
    }
    const CLI::App *at = reached(app);
    std::string what;
    const CLI::App *owner = nullptr;
    int index = 0;
    if (unrecognised(app, argc, argv, index, owner)) {
        what = mistake(owner, index, argv);
        at = owner;
    } else if (kind == "RequiredError" && std::string(e.what()) == "A subcommand is required") {
        what = "a subcommand is required: " + subcommand_list(at);
    } else if (kind == "ArgumentMismatch"
               && std::string(e.what()).find(": At Most 1 required but received ") != std::string::npos) {
        // An option of one value given again ("-o a -o b"): CLI11 counts.
        const std::string said = e.what();
        what = said.substr(0, said.find(": At Most 1 required")) + " is given more than once: give it once";
    } else {
        what = e.what();
    }
    std::string path = command_path(at);
    std::string usage = usage_formatter().make_usage(at, at->get_parent() ? "kvnupd " + path : "kvnupd");
    usage = usage.substr(usage.find(' ') + 1);
    usage.pop_back(); // its line feed
    note((path.empty() ? "" : path + ": ") + what);
    note("usage: " + usage);
    return KVNUPD_USAGE;
}
