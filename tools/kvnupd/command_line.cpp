#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

#include "console.h"
#include "files.h"
#include "kvnupd.h"

size_t edit_distance(const std::string &a, const std::string &b)
{
    // Three rows of the table: two back, one back, this one.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({ last[j] + 1, row[j - 1] + 1, last[j - 1] + cost });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

static std::string without_dashes(const std::string &word)
{
    size_t start = word.find_first_not_of('-');
    return start == std::string::npos ? "" : word.substr(start);
}

std::string nearest_spelling(const std::string &word, const std::vector<std::string> &candidates)
{
    const std::string bare = without_dashes(word);
    if (bare.empty())
        return "";
    // A slip of a key or two; in a long word, three.
    size_t allowed = bare.size() <= 3 ? 1 : bare.size() <= 6 ? 2 : 3;
    std::string best;
    size_t best_distance = allowed + 1;
    std::vector<std::string> extended; // candidates the word begins
    for (const std::string &c : candidates) {
        std::string c_bare = without_dashes(c);
        size_t d = edit_distance(bare, c_bare);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
        if (bare.size() >= 2 && c_bare.compare(0, bare.size(), bare) == 0)
            extended.push_back(c);
    }
    if (!best.empty())
        return best;
    return extended.size() == 1 ? extended[0] : "";
}

std::string read_codepage_text(const std::string &text, int &number)
{
    std::string digits = text;
    for (const std::string prefix : { "cp", "windows-" }) {
        std::string start = digits.substr(0, prefix.size());
        std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return (char)tolower(c); });
        if (start == prefix) {
            digits = digits.substr(prefix.size());
            break;
        }
    }
    // Nine digits at most: past every code page, and far from overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return "\"" + text + "\" is not a code page: give a number such as 1250 (or cp1250, windows-1250)";
    number = atoi(digits.c_str());
    return "";
}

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
        return EXIT_USAGE;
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
    } else {
        what = e.what();
    }
    std::string path = command_path(at);
    std::string usage = usage_formatter().make_usage(at, at->get_parent() ? "kvnupd " + path : "kvnupd");
    usage = usage.substr(usage.find(' ') + 1);
    usage.pop_back(); // its line feed
    note((path.empty() ? "" : path + ": ") + what);
    note("usage: " + usage);
    return EXIT_USAGE;
}
