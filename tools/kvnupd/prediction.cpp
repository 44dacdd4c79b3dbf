/*
 * Writes a predicted run as lines of escaped ASCII words and reads such lines back into a plain
 * record. The writer emits its lines in a fixed sequence; the reader walks the fields table with a
 * place that only moves forward, so the two must be changed together. Each line is split at its
 * spaces, matched to a table entry and handed to that entry's take function, which decodes the
 * words and stores them. That split works because an encoded word never contains a raw space or
 * line end. The first fault stops the reading, with its reason in why.
 */
#include "prediction.h"

#include <cstdlib>

#include "escapes.h"
#include "kvnupd.h"

// Derived from outcome rather than stored, so the outcome and exit-code lines cannot disagree when
// written. An incomplete payload still gives 0.
int run_prediction::exit_code() const
{
    return outcome == PREVIEW_RUN_FAILS ? -1 : 0;
}

std::string prediction_word(const std::string &bytes)
{
    // An empty word would vanish between the spaces. The mark cannot be mistaken for a real text:
    // the two bytes \- come out as \\-, since a backslash is doubled.
    if (bytes.empty())
        return "\\-";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == ' ') {
            out += "\\s";
        } else if (c > 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            out += hex_escape(c);
        }
    }
    return out;
}

// On false, bytes holds whatever was decoded before the fault, so callers must not use it.
bool prediction_unword(const std::string &word, std::string &bytes)
{
    // Cleared before word is read, so the two arguments must not be the same string.
    bytes.clear();
    // The empty mark counts only as the whole word; inside a longer word \- falls through to the
    // refusal of unknown escapes.
    if (word == "\\-")
        return true;
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < word.size(); i++) {
        unsigned char c = (unsigned char)word[i];
        // The writer escapes these bytes, so one standing raw means the word did not come from it.
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (c != '\\') {
            bytes += (char)c;
            continue;
        }
        if (i + 1 >= word.size())
            return false;
        char e = word[++i];
        if (e == '\\') {
            bytes += '\\';
        } else if (e == 's') {
            bytes += ' ';
        } else if (e == 'x' && i + 2 < word.size() && hex(word[i + 1]) >= 0 && hex(word[i + 2]) >= 0) {
            // i stands on the x here, and both digits are known to exist: in \x4, i + 2 equals the
            // word's length and the word is refused. For \x5C, 5 << 4 | 12 gives 0x5C, and then
            // the two digits are skipped.
            bytes += (char)(hex(word[i + 1]) << 4 | hex(word[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    // Each pass that succeeds adds a byte, so nothing decoded means the word itself was empty,
    // which only \- may express.
    return !bytes.empty();
}

std::string prediction_text(const run_prediction &p)
{
    std::string out = "kvnupd-prediction 1\n";
    out += "codepage " + std::to_string(p.codepage) + "\n";
    out += std::string("codepage-assumed ") + (p.codepage_assumed ? "yes" : "no") + "\n";
    out += "install-dir " + prediction_word(p.install_dir) + "\n";
    // An empty machine name becomes \-, so the line still has its one value.
    out += "image " + prediction_word(p.image_machine) + "\n";
    out += std::string("stf ") + (p.stf_in_folder ? "yes" : "no") + "\n";
    out += "outcome " + std::to_string(p.outcome) + "\n";
    out += "exit-code " + std::to_string(p.exit_code()) + "\n";
    for (const predicted_box &b : p.boxes)
        out += "box " + prediction_word(b.caption) + " " + prediction_word(b.text) + "\n";
    for (const std::string &t : p.traces)
        out += "trace " + prediction_word(t) + "\n";
    for (const std::string &d : p.deleted)
        out += "deletes " + prediction_word(d) + "\n";
    // A failing run writes its failure as the single problem and leaves p.problems out.
    if (p.outcome == PREVIEW_RUN_FAILS)
        out += "problem " + prediction_word(p.failure) + "\n";
    else
        for (const std::string &problem : p.problems)
            out += "problem " + prediction_word(problem) + "\n";
    // The counts must have been filled by the model's survey before the text is made; they are not
    // computed here.
    out += "values " + std::to_string(p.counts.values) + "\n";
    out += "keys " + std::to_string(p.counts.keys.size()) + "\n";
    return out + "end\n";
}

namespace {

bool number(const std::string &text, long long &out)
{
    // Eighteen characters stay below 10^18, which a long long holds, so strtoll cannot overflow
    // and errno needs no check.
    if (text.empty() || text.size() > 18)
        return false;
    char *end = nullptr;
    out = strtoll(text.c_str(), &end, 10);
    // The first character is checked because strtoll would also skip leading blanks and take a
    // plus sign. A lone "-" converts nothing, leaves end on the "-" and is refused.
    return *end == '\0' && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

using words = std::vector<std::string>;

// How one field's values are taken; "" when they are, else why not.
std::string yes_no(const std::string &word, bool &out)
{
    out = word == "yes";
    return word == "yes" || word == "no" ? "" : "is yes or no";
}

// Hands back what as the reason on failure and leaves out untouched; the bounds must fit an int
// for the cast.
std::string in_range(const std::string &word, long long low, long long high, int &out, const char *what)
{
    long long n = 0;
    if (!number(word, n) || n < low || n > high)
        return what;
    out = (int)n;
    return "";
}

std::string unword(const std::string &word, std::string &out)
{
    return prediction_unword(word, out) ? "" : "a broken escape";
}

std::string unword_into(const std::string &word, std::vector<std::string> &list)
{
    // Decoded into a local first, so a broken word adds nothing to the list.
    std::string text;
    if (!prediction_unword(word, text))
        return "a broken escape";
    list.push_back(text);
    return "";
}

std::string count(const std::string &word, size_t &out)
{
    long long n = 0;
    if (!number(word, n) || n < 0)
        return "not a count";
    out = (size_t)n;
    return "";
}

// The fields in their order: the fixed ones stand once, a list (box,
// trace, deletes, problem) any number of times or not at all.
struct field {
    const char *name;
    // Words expected after the name. The reader checks this before calling take, which may
    // therefore index w[1] up to w[values] unchecked.
    size_t values;
    bool list;
    std::string (*take)(const words &w, prediction_record &r);
};
// The order of the entries is the order of the lines, and "end" must stay last because the reader
// takes the last entry as the finish.
const field fields[] = {
    { "kvnupd-prediction", 1, false,
      [](const words &w, prediction_record &) {
          return w[1] == "1" ? std::string() : "version " + w[1] + " of the form; this kvnupd reads 1";
      } },
    { "codepage", 1, false, [](const words &w, prediction_record &r) { return in_range(w[1], 1, 65535, r.codepage, "not a code page"); } },
    { "codepage-assumed", 1, false, [](const words &w, prediction_record &r) { return yes_no(w[1], r.codepage_assumed); } },
    { "install-dir", 1, false, [](const words &w, prediction_record &r) { return unword(w[1], r.install_dir); } },
    { "image", 1, false, [](const words &w, prediction_record &r) { return unword(w[1], r.image_machine); } },
    { "stf", 1, false, [](const words &w, prediction_record &r) { return yes_no(w[1], r.stf_in_folder); } },
    { "outcome", 1, false, [](const words &w, prediction_record &r) { return in_range(w[1], 0, 255, r.outcome, "not an exit code"); } },
    { "exit-code", 1, false, [](const words &w, prediction_record &r) { return in_range(w[1], -1, 255, r.exit_code, "not an exit code"); } },
    { "box", 2, true,
      [](const words &w, prediction_record &r) {
          predicted_box b;
          if (!prediction_unword(w[1], b.caption) || !prediction_unword(w[2], b.text))
              return std::string("a broken escape");
          r.boxes.push_back(b);
          return std::string();
      } },
    { "trace", 1, true, [](const words &w, prediction_record &r) { return unword_into(w[1], r.traces); } },
    { "deletes", 1, true, [](const words &w, prediction_record &r) { return unword_into(w[1], r.deleted); } },
    { "problem", 1, true, [](const words &w, prediction_record &r) { return unword_into(w[1], r.problems); } },
    { "values", 1, false, [](const words &w, prediction_record &r) { return count(w[1], r.values); } },
    { "keys", 1, false, [](const words &w, prediction_record &r) { return count(w[1], r.keys); } },
    { "end", 0, false, [](const words &, prediction_record &) { return std::string(); } },
};
const size_t field_count = sizeof fields / sizeof *fields;

} // namespace

bool read_prediction(const std::string &text, prediction_record &out, std::string &why)
{
    // Starts from a blank record, so nothing of an earlier reading survives; after a refusal it
    // holds the fields read so far.
    out = prediction_record();
    size_t place = 0, line = 0;
    bool ended = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return (why = "line " + std::to_string(line + 1) + ": no line end"), false;
        std::string l = text.substr(at, end - at);
        at = end + 1;
        const std::string bad = "line " + std::to_string(++line) + ": ";
        if (ended)
            return (why = bad + "after \"end\""), false;
        words w;
        // The <= gives even an empty line one word, so w[0] exists. A doubled or trailing space
        // yields an empty word, which the later checks of name, count or value refuse.
        for (size_t from = 0; from <= l.size();) {
            size_t space = std::min(l.find(' ', from), l.size());
            w.push_back(l.substr(from, space - from));
            from = space + 1;
        }
        // The search starts at place, so a field already passed is not found again: a second
        // "outcome" runs off the table and is refused.
        size_t f = place;
        while (f < field_count && w[0] != fields[f].name)
            f++;
        if (f == field_count)
            return (why = bad + "\"" + w[0] + "\" is no field here (the fields stand once each, in order)"), false;
        // Only lists may be skipped. With place at "outcome" (6) and "exit-code" (7) found, entry
        // 6 is no list and is reported missing.
        for (size_t k = place; k < f; k++)
            if (!fields[k].list)
                return (why = bad + "\"" + fields[k].name + "\" is missing before \"" + w[0] + "\""), false;
        if (w.size() != fields[f].values + 1)
            return (why = bad + "\"" + w[0] + "\" takes " + std::to_string(fields[f].values) + " values"), false;
        std::string fault = fields[f].take(w, out);
        // The yes-or-no reason has no subject of its own, so the field's name is put before it.
        if (!fault.empty())
            return (why = bad + (fault == "is yes or no" ? "\"" + w[0] + "\" " + fault : fault)), false;
        ended = f + 1 == field_count;
        // A list keeps its place so that it can repeat; a fixed field moves past itself.
        place = fields[f].list ? f : f + 1;
    }
    // Also catches an empty text, for which the loop never runs.
    if (!ended)
        return (why = "no \"end\": the prediction is cut short"), false;
    return true;
}
