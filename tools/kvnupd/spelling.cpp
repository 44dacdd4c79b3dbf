// The nearest spelling of a mistyped word: the command line's subcommands
// and options, a project file's keys, an application's string names.
#include "spelling.h"

#include <algorithm>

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
