#include "project.h"

#include <algorithm>
#include <filesystem>

#include "codepage.h"
#include "command_line.h"
#include "escapes.h"
#include "files.h"
#include "install_folder.h"

// toml++ as kvnupd uses it, header-only on every platform (no library to
// ship beside kvnupd.exe): a parse reports its error as a value rather
// than by throwing, texts are parsed from bytes (no wide-string helpers),
// and nothing is ever printed back as TOML. Only this file includes it.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

const char default_install_dir[] = "C:\\Program Files\\Kelvane";

namespace {

// toml++ keeps a dotted key ("a.b.c") as tables inside tables and walks and
// frees them by recursion: a key of a hundred thousand parts overflows the
// stack. A project's keys have two parts at most, so a line with more than
// this many dots outside its strings and comments is refused unparsed.
const int MAX_DOTS_ON_A_LINE = 64;

// The offset of the dot that passes the limit, or npos.
size_t too_many_dots(const std::string &text)
{
    enum { CODE, BASIC, LITERAL, MULTILINE_BASIC, MULTILINE_LITERAL, COMMENT } state = CODE;
    int dots = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\n' && state != MULTILINE_BASIC && state != MULTILINE_LITERAL) {
            state = CODE; // a one-line string or a comment ends with its line
            dots = 0;
            continue;
        }
        switch (state) {
        case CODE:
            if (c == '#') {
                state = COMMENT;
            } else if (c == '"' || c == '\'') {
                bool three = text.compare(i, 3, std::string(3, c)) == 0;
                state = c == '"' ? (three ? MULTILINE_BASIC : BASIC) : (three ? MULTILINE_LITERAL : LITERAL);
                if (three)
                    i += 2;
            } else if (c == '.' && ++dots > MAX_DOTS_ON_A_LINE) {
                return i;
            }
            break;
        case BASIC:
        case MULTILINE_BASIC:
            if (c == '\\')
                i++;
            else if (c == '"' && (state == BASIC || text.compare(i, 3, "\"\"\"") == 0))
                i += state == BASIC ? 0 : 2, state = CODE;
            break;
        case LITERAL:
        case MULTILINE_LITERAL:
            if (c == '\'' && (state == LITERAL || text.compare(i, 3, "'''") == 0))
                i += state == LITERAL ? 0 : 2, state = CODE;
            break;
        case COMMENT:
            break;
        }
    }
    return std::string::npos;
}

// A key as messages show it: bare when TOML would take it bare.
std::string shown_key(const std::string &key)
{
    bool bare = !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                      "0123456789_-") == std::string::npos;
    return bare ? key : "\"" + key + "\"";
}

std::string type_name(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "a number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    default: return "a date or time";
    }
}

const char *escape_meaning(char e)
{
    switch (e) {
    case 'n': return "a line feed";
    case 'r': return "a carriage return";
    case 't': return "a tab";
    case 'b': return "a backspace";
    case 'f': return "a form feed";
    default: return "an escape character";
    }
}

// One key of the file and its value, with where it stands.
struct item {
    std::string table; // "" for the top, "settings", "defaults", "preview"
    std::string key;
    toml::source_region key_region;
    toml::source_position key_at;
    const toml::node *value;
};

bool before(const item &a, const item &b)
{
    return a.key_at.line != b.key_at.line ? a.key_at.line < b.key_at.line : a.key_at.column < b.key_at.column;
}

class reader {
public:
    reader(const std::string &text, const std::string &file, project &out, std::string &error)
        : text(text), file(file), out(out), error(error)
    {
        line_starts.push_back(0);
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] == '\n')
                line_starts.push_back(i + 1);
    }

    bool read();

private:
    const std::string &text;
    const std::string &file;
    project &out;
    std::string &error;
    std::vector<size_t> line_starts;
    std::vector<item> items;

    std::string at(const toml::source_position &p) const
    {
        return file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
    }
    std::string at(const toml::source_position &p, size_t column) const
    {
        return file + ":" + std::to_string(p.line) + ":" + std::to_string(column) + ": ";
    }
    bool fail(const std::string &what)
    {
        error = what;
        return false;
    }
    static std::string label(const item &it)
    {
        return it.table.empty() ? shown_key(it.key) : it.table + "." + shown_key(it.key);
    }

    // The byte offset of a position (lines and columns count characters).
    size_t offset(const toml::source_position &p) const
    {
        if (p.line == 0 || p.line > line_starts.size())
            return text.size();
        size_t at = line_starts[p.line - 1];
        for (uint32_t column = 1; column < p.column && at < text.size(); column++) {
            uint32_t code;
            if (!utf8_next(text, at, code))
                at++;
        }
        return at;
    }
    // A value's text as it stands in the file, quotes included.
    std::string raw(const toml::source_region &r) const
    {
        size_t from = offset(r.begin), to = offset(r.end);
        return to > from ? text.substr(from, to - from) : std::string();
    }

    void collect(const toml::table &table, const std::string &name);
    bool check_types();
    bool take_codepage();
    bool take_path(const item &it, std::string &path, std::string &where);
    bool take_install_dir(const item &it);
    bool convert(const item &it, const std::string &utf8, const toml::source_region &where, const char *part,
                 std::string &converted);
    bool take_entry(const item &it);
    void warn_of_paths(const item &it);
};

// The keys of a table, as they come (toml++ keeps them sorted by name).
void reader::collect(const toml::table &table, const std::string &name)
{
    for (auto &&[key, value] : table)
        items.push_back({ name, std::string(key.str()), key.source(), key.source().begin, &value });
}

// The shape of the file before any text is converted: every key known and
// of its type, the first fault in the file named. The items stay in the
// order they stand.
bool reader::check_types()
{
    static const std::vector<std::string> top_keys = { "codepage", "image", "strings", "settings", "defaults", "preview" };
    static const std::vector<std::string> preview_keys = { "install-dir", "names" };
    const size_t top = items.size();
    for (size_t i = 0; i < top; i++) {
        const item it = items[i];
        bool known = std::find(top_keys.begin(), top_keys.end(), it.key) != top_keys.end();
        if (known && it.value->is_table() && (it.key == "settings" || it.key == "defaults" || it.key == "preview"))
            collect(*it.value->as_table(), it.key);
    }
    std::sort(items.begin(), items.end(), before);
    for (const item &it : items) {
        const std::vector<std::string> *keys = it.table.empty() ? &top_keys : it.table == "preview" ? &preview_keys : nullptr;
        if (keys && std::find(keys->begin(), keys->end(), it.key) == keys->end()) {
            std::string best = nearest_spelling(it.key, *keys), list;
            for (size_t i = 0; i < keys->size(); i++)
                list += (i == 0 ? "" : i + 1 == keys->size() ? " and " : ", ") + (*keys)[i];
            return fail(at(it.key_at) + "unknown key \"" + it.key + "\"" + (it.table.empty() ? "" : " in [" + it.table + "]")
                        + (best.empty() ? "; the keys are " + list : "; did you mean \"" + best + "\"?"));
        }
        const toml::node &v = *it.value;
        std::string wrong = at(it.key_at) + label(it) + ": ";
        if (!it.table.empty()) {
            if (v.is_string())
                continue;
            if (it.table == "preview")
                return fail(wrong + "a text in quotes is needed, not " + type_name(v));
            const char *entry = it.table == "settings" ? "setting" : "default";
            if (v.is_table())
                return fail(wrong + "a table, where a " + entry + " is NAME = \"text\" (a name with a dot in it goes "
                            "in quotes: \"" + it.key + ".x\" = ...)");
            return fail(wrong + "a " + entry + " is a text in quotes (" + shown_key(it.key) + " = \"...\"), not "
                        + type_name(v));
        }
        if (it.key == "codepage") {
            if (!v.is_integer() && !v.is_string())
                return fail(wrong + "a code page is a number (codepage = 1250) or a text (codepage = \"cp1250\"), not "
                            + type_name(v));
        } else if (it.key == "image" || it.key == "strings") {
            if (!v.is_string())
                return fail(wrong + "a path is a text in quotes (" + it.key + " = \"...\"), not " + type_name(v));
        } else if (!v.is_table()) {
            return fail(wrong + "a table is needed ([" + it.key + "] on a line of its own), not " + type_name(v));
        }
    }
    return true;
}

bool reader::take_codepage()
{
    const item *found = nullptr;
    for (const item &it : items)
        if (it.table.empty() && it.key == "codepage")
            found = &it;
    if (!found)
        return fail(file + ":1:1: no codepage: name the ANSI code page of the Windows that runs the update, "
                    "such as codepage = 1250 (" + known_codepages_text() + ")");
    const toml::node &v = *found->value;
    const std::string where = at(v.source().begin) + "codepage: ";
    int number = 0;
    if (v.is_integer()) {
        int64_t n = v.as_integer()->get();
        if (n < 0 || n > 999999999)
            return fail(where + std::to_string(n) + " is not a code page: give a number such as 1250 "
                                                    "(or \"cp1250\", \"windows-1250\")");
        number = (int)n;
    } else {
        std::string why = read_codepage_text(v.as_string()->get(), number);
        if (!why.empty())
            return fail(where + why);
    }
    if (!codepage_known(number))
        return fail(where + unknown_codepage(number));
    out.codepage = number;
    return true;
}

// Escapes that a Windows path typed in a TOML string between double quotes
// turns into ("C:\temp" holds a tab): warned of, as on the command line.
// TOML's \b, \f and \e are the same kind of slip as \n, \r and \t.
void reader::warn_of_paths(const item &it)
{
    const toml::source_region &r = it.value->source();
    std::string token = raw(r);
    if (token.empty() || token[0] != '"')
        return;
    size_t quotes = token.compare(0, 3, "\"\"\"") == 0 ? 3 : 1;
    if (token.size() < 2 * quotes)
        return;
    std::string inner = token.substr(quotes, token.size() - 2 * quotes), probe = inner;
    for (size_t i = 0; i + 1 < probe.size(); i++) {
        if (probe[i] != '\\')
            continue;
        if (probe[i + 1] == 'b' || probe[i + 1] == 'f' || probe[i + 1] == 'e')
            probe[i + 1] = 't';
        i++;
    }
    std::vector<size_t> found = path_like_escapes(probe);
    if (found.empty())
        return;
    size_t column = quotes == 1 ? r.begin.column + character_column(inner, found[0]) : r.begin.column;
    char e = inner[found[0] + 1];
    out.warnings.push_back(at(r.begin, column) + label(it) + ": \\" + std::string(1, e) + " makes "
                           + escape_meaning(e) + ", though it reads like part of a Windows path; write the text in"
                           " single quotes ('C:\\temp'), which take a backslash as it is, or \\\\ for a backslash");
}

bool reader::take_path(const item &it, std::string &path, std::string &where)
{
    warn_of_paths(it);
    where = at(it.value->source().begin) + label(it);
    path = it.value->as_string()->get();
    if (path.empty())
        return fail(at(it.value->source().begin) + label(it) + ": an empty path names no file");
    if (path.find('\0') != std::string::npos)
        return fail(at(it.value->source().begin) + label(it) + ": a NUL in a path");
    return true;
}

bool reader::take_install_dir(const item &it)
{
    const std::string &given = it.value->as_string()->get();
    // Said as of the key, not of the command line's option.
    const std::string option = "--install-dir \"" + given + "\": ";
    auto unprefixed = [&](const std::string &said) {
        return said.compare(0, option.size(), option) == 0 ? said.substr(option.size()) : said;
    };
    warn_of_paths(it);
    std::string why;
    std::vector<std::string> notes;
    if (!::take_install_dir(given, out.install_dir, notes, why))
        return fail(at(it.value->source().begin) + label(it) + ": " + unprefixed(why));
    for (const std::string &n : notes)
        out.notes.push_back(at(it.value->source().begin) + label(it) + ": " + unprefixed(n));
    return true;
}

// A text in the code page, or an error at the character the code page
// cannot hold (at the text's start when escapes or lines stand between).
bool reader::convert(const item &it, const std::string &utf8, const toml::source_region &where, const char *part,
                     std::string &converted)
{
    conversion_error e;
    if (utf8_to_codepage(utf8, out.codepage, converted, &e))
        return true;
    std::string token = raw(where);
    size_t quote = !token.empty() && (token[0] == '"' || token[0] == '\'') ? 1 : 0;
    bool as_written = token.size() >= 2 * quote && token.substr(quote, token.size() - 2 * quote) == utf8;
    size_t column = as_written ? where.begin.column + quote + character_column(utf8, e.at) - 1 : where.begin.column;
    std::string said = e.unheld ? unheld_character(utf8, e.at, e.unheld, out.codepage, "text", true) : e.what;
    return fail(at(where.begin, column) + label(it) + ": the " + part + ": " + said);
}

bool reader::take_entry(const item &it)
{
    pack_entry entry;
    entry.kind = it.table == "settings" ? 0 : 1;
    const toml::node &v = *it.value;
    if (!convert(it, it.key, it.key_region, "name", entry.name)
        || !convert(it, v.as_string()->get(), v.source(), "value", entry.value))
        return false;
    for (const char *part : { "name", "value" }) {
        bool name = part[0] == 'n';
        std::string fault = trailer_text_fault(name ? entry.name : entry.value, part);
        if (!fault.empty())
            return fail(at(name ? it.key_at : v.source().begin) + label(it) + ": " + fault);
    }
    warn_of_paths(it);
    entry.where = at(it.key_at) + label(it);
    entry.shown = label(it) + " (line " + std::to_string(it.key_at.line) + ")";
    out.entries.push_back(entry);
    return true;
}

bool reader::read()
{
    size_t dot = too_many_dots(text);
    if (dot != std::string::npos) {
        size_t line = std::upper_bound(line_starts.begin(), line_starts.end(), dot) - line_starts.begin();
        return fail(file + ":" + std::to_string(line) + ":"
                    + std::to_string(character_column(text.substr(line_starts[line - 1]), dot - line_starts[line - 1]))
                    + ": more than " + std::to_string(MAX_DOTS_ON_A_LINE)
                    + " dots outside texts on one line; a project's keys have two parts at most (settings.Colour)");
    }
    toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(file));
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        std::string what(e.description());
        if (what.find("escape sequence") != std::string::npos)
            what += "; write a Windows path in single quotes ('C:\\Program Files\\Kelvane'), which take a backslash"
                    " as it is, or \\\\ for a backslash";
        return fail(at(e.source().begin) + what);
    }
    collect(parsed.table(), "");
    if (!check_types() || !take_codepage())
        return false;
    out.install_dir = default_install_dir;
    for (const item &it : items) {
        bool ok = true;
        if (it.table.empty() && it.key == "image")
            ok = take_path(it, out.image, out.image_at);
        else if (it.table.empty() && it.key == "strings")
            ok = take_path(it, out.strings, out.strings_at);
        else if (it.table == "preview" && it.key == "names")
            ok = take_path(it, out.names, out.names_at);
        else if (it.table == "preview")
            ok = take_install_dir(it);
        else if (it.table == "settings" || it.table == "defaults")
            ok = take_entry(it);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool parse_project(const std::string &text, const std::string &file, project &out, std::string &error)
{
    out = project();
    out.file = file;
    out.folder = std::filesystem::u8path(file).parent_path().u8string();
    return reader(text, file, out, error).read();
}

bool read_project(const std::string &file, project &out, std::string &error)
{
    std::string text;
    bool too_large = false;
    if (!read_whole_file(file, text, error, PROJECT_MAX_SIZE, &too_large)) {
        if (too_large)
            error = file + ": more than " + std::to_string(PROJECT_MAX_SIZE / 1024)
                    + " KiB; a project file is smaller (its strings go in a SOURCE file of their own)";
        return false;
    }
    return parse_project(text, file, out, error);
}

std::string project_path(const project &p, const std::string &path)
{
    std::filesystem::path given = std::filesystem::u8path(path);
    if (p.folder.empty() || given.is_absolute() || given.has_root_name() || given.has_root_directory())
        return path;
    return (std::filesystem::u8path(p.folder) / given).u8string();
}

bool project_codepage(const std::string &file, int &codepage, std::string &error)
{
    project p;
    if (!read_project(file, p, error))
        return false;
    codepage = p.codepage;
    return true;
}
