// verify's lines and rows: a result for people, and for a spreadsheet.
#include "verify.h"

#include "report.h"

#include "format/product.h"
#include "format/registration.h"

namespace {

// Turns a finished verify_result into output: a text line for people, or a CSV row whose nine
// columns follow verify_csv_header. Both writers take the outcome's word from verify_outcome_word
// and put the result's short lists of examples together with joined. They compare nothing
// themselves, so counts and lists must be filled in beforehand. The text line is escaped as a
// whole once it is assembled, while a CSV field is escaped on its own, before its quotes are
// added.
std::string joined(const std::vector<std::string> &parts, const char *separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i ? separator : "") + parts[i];
    return out;
}

// A CSV field (RFC 4180). A field that a spreadsheet would take for a
// formula (=, +, -, @ first: a file on the share may be named so) starts
// with an apostrophe.
std::string csv_field(const std::string &given)
{
    // Control characters as \xHH, as on every line kvnupd writes.
    const std::string text = message_text(given);
    // The apostrophe goes in before the test for quoting, so that both can apply: =A,B becomes
    // '=A,B and is then written as "'=A,B".
    std::string field = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos ? "'" + text : text;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string out = "\"";
    for (char c : field)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

const char *verify_outcome_word(verify_result::kind o)
{
    switch (o) {
    case verify_result::COMPLETE: return "complete";
    case verify_result::PARTIAL: return "partial";
    case verify_result::NOT_UPDATED: return "not updated";
    case verify_result::NOTHING_CHECKED: return "not checked";
    case verify_result::NO_EXPORT: return "no export";
    // Leaves the switch for the return below it, which also gives a value outside the enumeration
    // a word.
    case verify_result::UNREADABLE: break;
    }
    return "unreadable";
}

std::string verify_text_line(const std::string &name, const verify_result &r)
{
    // What a file or its name holds may hold control characters: shown as
    // \xHH, so that no line can forge another or drive the terminal.
    std::string line = name + ": " + verify_outcome_word(r.outcome);
    size_t failed = r.differing + r.missing;
    std::string firsts = joined(r.first, ", ");
    // The list may be shorter than the count: 5 failures with 3 of them named end in "and 2 more".
    if (failed > r.first.size())
        firsts += " and " + std::to_string(failed - r.first.size()) + " more";
    switch (r.outcome) {
    case verify_result::UNREADABLE:
    case verify_result::NO_EXPORT:
        return message_text(line + ": " + r.error) + "\n";
    case verify_result::NOTHING_CHECKED:
        line += ": none of the preview's keys is in this export or below one of its keys";
        break;
    case verify_result::COMPLETE:
        line += ": " + count_of(r.checked, "value", "values") + " as in the preview";
        break;
    case verify_result::NOT_UPDATED:
    case verify_result::PARTIAL:
        line += ": ";
        if (r.version_key_missing)
            line += "no key " + std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY "; ";
        line += std::to_string(failed) + " of " + count_of(r.checked, "value", "values") + " "
                + (failed == 1 ? "differs or is missing: " : "differ or are missing: ") + firsts;
        break;
    }
    if (r.keys_not_checked && r.outcome != verify_result::NOTHING_CHECKED) {
        line += "; not checked, outside this export: " + count_of(r.keys_not_checked, "key", "keys") + " ("
                + joined(r.first_not_checked, ", ");
        // The list names topmost keys. With 6 of them and 5 named it ends in ", ...". With 2, both
        // named, and 10 keys in total, the other 8 lie below the named ones.
        if (r.top_keys_not_checked > r.first_not_checked.size())
            line += ", ...";
        else if (r.keys_not_checked > r.first_not_checked.size())
            line += " and the keys below them";
        line += ")";
    }
    // The newline is added after message_text, which would otherwise show it as \xHH too.
    return message_text(line) + "\n";
}

std::string verify_csv_header()
{
    return "export,result,values_checked,values_differing,values_missing,first_differences,keys_not_checked,"
           "first_keys_not_checked,error\r\n";
}

std::string verify_csv_row(const std::string &name, const verify_result &r)
{
    // Without a readable export the counts stay empty, since a 0 would read as a result.
    bool read = r.outcome != verify_result::UNREADABLE && r.outcome != verify_result::NO_EXPORT;
    // The order must be that of the columns in verify_csv_header.
    std::vector<std::string> fields = {
        name,
        verify_outcome_word(r.outcome),
        read ? std::to_string(r.checked) : "",
        read ? std::to_string(r.differing) : "",
        read ? std::to_string(r.missing) : "",
        joined(r.first, "; "),
        read ? std::to_string(r.keys_not_checked) : "",
        joined(r.first_not_checked, "; "),
        r.error,
    };
    std::string row;
    for (size_t i = 0; i < fields.size(); i++)
        row += (i ? "," : "") + csv_field(fields[i]);
    return row + "\r\n";
}

