#include "prediction.h"

#include <cstdio>
#include <cstdlib>

#include "kvnupd.h"

int run_prediction::exit_code() const
{
    return outcome == PREVIEW_RUN_FAILS ? -1 : 0;
}

std::string prediction_word(const std::string &bytes)
{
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
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool prediction_unword(const std::string &word, std::string &bytes)
{
    bytes.clear();
    if (word == "\\-")
        return true;
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < word.size(); i++) {
        unsigned char c = (unsigned char)word[i];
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
            bytes += (char)(hex(word[i + 1]) << 4 | hex(word[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return !bytes.empty();
}

std::string prediction_text(const run_prediction &p)
{
    std::string out = "kvnupd-prediction 1\n";
    out += "codepage " + std::to_string(p.codepage) + "\n";
    out += std::string("codepage-assumed ") + (p.codepage_assumed ? "yes" : "no") + "\n";
    out += "install-dir " + prediction_word(p.install_dir) + "\n";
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
    if (p.outcome == PREVIEW_RUN_FAILS)
        out += "problem " + prediction_word(p.failure) + "\n";
    else
        for (const std::string &problem : p.problems)
            out += "problem " + prediction_word(problem) + "\n";
    out += "values " + std::to_string(p.counts.values) + "\n";
    out += "keys " + std::to_string(p.counts.keys.size()) + "\n";
    return out + "end\n";
}

namespace {

bool number(const std::string &text, long long &out)
{
    if (text.empty() || text.size() > 18)
        return false;
    char *end = nullptr;
    out = strtoll(text.c_str(), &end, 10);
    return *end == '\0' && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

} // namespace

bool read_prediction(const std::string &text, prediction_record &out, std::string &why)
{
    out = prediction_record();
    // Each field in its place: the fixed ones once, in order, the lists
    // between them.
    static const char *const order[] = { "kvnupd-prediction", "codepage", "codepage-assumed", "install-dir", "image", "stf",
                                         "outcome", "exit-code", "box", "trace", "deletes", "problem", "values",
                                         "keys", "end" };
    size_t place = 0, line = 0;
    bool ended = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return (why = "line " + std::to_string(line + 1) + ": no line end"), false;
        std::string l = text.substr(at, end - at);
        at = end + 1;
        line++;
        if (ended)
            return (why = "line " + std::to_string(line) + ": after \"end\""), false;
        std::vector<std::string> words;
        for (size_t w = 0; w <= l.size();) {
            size_t space = std::min(l.find(' ', w), l.size());
            words.push_back(l.substr(w, space - w));
            w = space + 1;
        }
        const std::string bad = "line " + std::to_string(line) + ": ";
        const size_t fields = sizeof order / sizeof *order;
        auto is_list = [](size_t f) { return f >= 8 && f <= 11; };
        size_t field = place;
        while (field < fields && words[0] != order[field])
            field++;
        if (field == fields)
            return (why = bad + "\"" + words[0] + "\" is no field here (the fields stand once each, in order)"), false;
        // Only the lists (box, trace, deletes, problem) may be left out.
        for (size_t k = place; k < field; k++)
            if (!is_list(k))
                return (why = bad + "\"" + order[k] + "\" is missing before \"" + words[0] + "\""), false;
        bool list = is_list(field);
        size_t want = field == 8 ? 3 : field == 14 ? 1 : 2;
        if (words.size() != want)
            return (why = bad + "\"" + words[0] + "\" takes " + std::to_string(want - 1) + " values"), false;
        long long n = 0;
        std::string a, b;
        switch (field) {
        case 0:
            if (words[1] != "1")
                return (why = bad + "version " + words[1] + " of the form; this kvnupd reads 1"), false;
            break;
        case 1:
            if (!number(words[1], n) || n <= 0 || n > 65535)
                return (why = bad + "not a code page"), false;
            out.codepage = (int)n;
            break;
        case 2:
        case 5:
            if (words[1] != "yes" && words[1] != "no")
                return (why = bad + "\"" + words[0] + "\" is yes or no"), false;
            (field == 2 ? out.codepage_assumed : out.stf_in_folder) = words[1] == "yes";
            break;
        case 3:
            if (!prediction_unword(words[1], out.install_dir))
                return (why = bad + "a broken escape"), false;
            break;
        case 4:
            if (!prediction_unword(words[1], out.image_machine))
                return (why = bad + "a broken escape"), false;
            break;
        case 6:
        case 7:
            if (!number(words[1], n) || n < -1 || n > 255)
                return (why = bad + "not an exit code"), false;
            (field == 6 ? out.outcome : out.exit_code) = (int)n;
            break;
        case 8:
            if (!prediction_unword(words[1], a) || !prediction_unword(words[2], b))
                return (why = bad + "a broken escape"), false;
            out.boxes.push_back({ a, b });
            break;
        case 9:
        case 10:
        case 11:
            if (!prediction_unword(words[1], a))
                return (why = bad + "a broken escape"), false;
            (field == 9 ? out.traces : field == 10 ? out.deleted : out.problems).push_back(a);
            break;
        case 12:
        case 13:
            if (!number(words[1], n) || n < 0)
                return (why = bad + "not a count"), false;
            (field == 12 ? out.values : out.keys) = (size_t)n;
            break;
        case 14:
            ended = true;
            break;
        }
        place = list ? field : field + 1;
    }
    if (!ended)
        return (why = "no \"end\": the prediction is cut short"), false;
    return true;
}
