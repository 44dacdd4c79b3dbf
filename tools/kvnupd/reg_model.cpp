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

char16_t registry_fold_unit(char16_t unit)
{
    return registry_upcase(unit);
}

std::u16string registry_name_key(const std::string &name, int codepage)
{
    std::u16string key = codepage_to_utf16(codepage, name);
    for (char16_t &unit : key)
        unit = registry_upcase(unit);
    return key;
}

void find_repeated_names(size_t count, const std::function<const char *(size_t)> &name, int codepage,
                         const std::function<void(size_t again, size_t first)> &found)
{
    // A hash of the key and the index in one word, sorted: a repeat lies
    // after its first in a run of equal hashes. The repeats are written
    // over the same words as (repeat, first): a file of a million names
    // takes 8 bytes a name, not a copy of each.
    std::vector<uint64_t> order;
    order.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t hash = (uint32_t)std::hash<std::u16string>()(registry_name_key(name(i), codepage));
        order.push_back((uint64_t)hash << 32 | (uint32_t)i);
    }
    std::sort(order.begin(), order.end());
    size_t repeats = 0;
    for (size_t run = 0; run < order.size();) {
        size_t end = run;
        while (end < order.size() && order[end] >> 32 == order[run] >> 32)
            end++;
        // Within a run, equal keys (not just equal hashes) go to their first.
        std::vector<std::pair<std::u16string, uint32_t>> firsts;
        for (size_t k = run; k < end && end - run > 1; k++) {
            uint32_t index = (uint32_t)order[k];
            std::u16string key = registry_name_key(name(index), codepage);
            auto first = std::find_if(firsts.begin(), firsts.end(),
                                      [&](const std::pair<std::u16string, uint32_t> &f) { return f.first == key; });
            if (first == firsts.end())
                firsts.push_back({ key, index });
            else
                order[repeats++] = (uint64_t)index << 32 | first->second;
        }
        run = end;
    }
    order.resize(repeats);
    std::sort(order.begin(), order.end());
    for (uint64_t repeat : order)
        found((size_t)(repeat >> 32), (size_t)(uint32_t)repeat);
}

std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage)
{
    std::vector<std::pair<size_t, size_t>> repeats;
    find_repeated_names(
        names.size(), [&](size_t i) { return names[i].c_str(); }, codepage,
        [&](size_t again, size_t first) { repeats.push_back({ again, first }); });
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

void reg_model::lines(std::function<int(reg_file &)> writer, size_t at)
{
    item i;
    i.what = item::WRITER;
    i.writer = writers.size();
    writers.push_back(std::move(writer));
    at = std::min(at, items.size());
    items.insert(items.begin() + (ptrdiff_t)at, i);
    // The values behind it moved one place on.
    for (auto &value : values)
        if (value.second >= at)
            value.second++;
}

bool reg_model::has(const std::string &key, const char *name) const
{
    return values.count(std::make_pair(upper_ascii(key), registry_name_key(name ? name : "", codepage))) != 0;
}

bool reg_model::render(const std::function<bool(const std::string &)> &write, int *hex_names) const
{
    reg_file file;
    file.codepage = codepage;
    file.sink = write;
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
        case item::WRITER:
            hidden += writers[i.writer](file);
            break;
        }
        if (!reg_file_flush(file))
            return false;
    }
    if (hex_names)
        *hex_names = hidden;
    return reg_file_flush(file, true);
}

std::string reg_model::render(int *hex_names) const
{
    std::string text;
    render(
        [&](const std::string &piece) {
            text += piece;
            return true;
        },
        hex_names);
    return text;
}
