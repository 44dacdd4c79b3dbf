#include "reg_model.h"

#include <stdint.h>

#include <algorithm>
#include <functional>

#include "codepage.h"

namespace {

#include "registry_case.inc"

uint16_t registry_upcase(uint16_t unit)
{
    const registry_case_pair *end = registry_case_pairs + registry_case_pair_count;
    const registry_case_pair *p = std::lower_bound(
        registry_case_pairs, end, unit, [](const registry_case_pair &a, uint16_t u) { return a.lower < u; });
    return p != end && p->lower == unit ? p->upper : unit;
}

} // namespace

size_t registry_name_units(const std::string &name, int codepage)
{
    return codepage_to_utf16(codepage, name).size();
}

std::u16string registry_name_key(const std::string &name, int codepage)
{
    std::u16string key = codepage_to_utf16(codepage, name);
    for (char16_t &unit : key)
        unit = registry_upcase(unit);
    return key;
}

std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage)
{
    // Sorted by a hash of the key, the index breaking ties: a repeat lies
    // after its first in a run of equal hashes. A file of a million names
    // takes 16 bytes a name, not a copy of each.
    std::vector<std::pair<uint64_t, size_t>> order;
    order.reserve(names.size());
    for (size_t i = 0; i < names.size(); i++)
        order.push_back({ std::hash<std::u16string>()(registry_name_key(names[i], codepage)), i });
    std::sort(order.begin(), order.end());
    std::vector<std::pair<size_t, size_t>> repeats;
    for (size_t run = 0; run < order.size();) {
        size_t end = run;
        while (end < order.size() && order[end].first == order[run].first)
            end++;
        // Within a run, equal keys (not just equal hashes) go to their first.
        std::vector<std::pair<std::u16string, size_t>> firsts;
        for (size_t k = run; k < end && end - run > 1; k++) {
            std::u16string key = registry_name_key(names[order[k].second], codepage);
            auto found = std::find_if(firsts.begin(), firsts.end(),
                                      [&](const std::pair<std::u16string, size_t> &f) { return f.first == key; });
            if (found == firsts.end())
                firsts.push_back({ key, order[k].second });
            else
                repeats.push_back({ order[k].second, found->second });
        }
        run = end;
    }
    std::sort(repeats.begin(), repeats.end());
    return repeats;
}

static std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

void reg_model::key(const std::string &key)
{
    item i;
    i.what = item::KEY;
    i.key = key;
    items.push_back(i);
}

void reg_model::comment(const std::string &text)
{
    item i;
    i.what = item::COMMENT;
    i.comment = text;
    items.push_back(i);
}

reg_write_result reg_model::value(const std::string &key, const char *name, unsigned type, const std::string &data,
                                  std::string *first_name)
{
    std::string n = name ? name : "";
    std::u16string folded = registry_name_key(n, codepage);
    if (folded.size() > REGISTRY_MAX_VALUE_NAME)
        return REG_WRITE_REFUSED;
    auto where = std::make_pair(upper_ascii(key), folded);
    auto found = values.find(where);
    if (found != values.end()) {
        item &existing = items[found->second];
        existing.type = type;
        existing.data = data;
        if (first_name)
            *first_name = existing.name;
        return REG_WRITE_REPLACED;
    }
    item i;
    i.what = item::VALUE;
    i.key = key;
    i.has_name = !n.empty();
    i.name = n;
    i.type = type;
    i.data = data;
    values[where] = items.size();
    items.push_back(i);
    return REG_WRITE_NEW;
}

std::string reg_model::render(int *hex_names) const
{
    reg_file file;
    file.codepage = codepage;
    int hidden = 0;
    for (const item &i : items) {
        switch (i.what) {
        case item::KEY:
            reg_file_key(file, i.key);
            break;
        case item::VALUE:
            if (!reg_file_value(file, i.key, i.has_name ? i.name.c_str() : nullptr, i.type, i.data))
                hidden++;
            break;
        case item::COMMENT:
            reg_file_comment(file, i.comment);
            break;
        }
    }
    if (hex_names)
        *hex_names = hidden;
    return file.text;
}
