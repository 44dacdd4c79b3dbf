#include "reg_model.h"

#include <stdint.h>

#include <algorithm>
#include <functional>

#include "codepage.h"

namespace {

#include "registry_case.inc"

// The registry's upper case of every unit, looked up once a unit: names
// are compared a unit at a time, many times over in a sort.
uint16_t registry_upcase(uint16_t unit)
{
    static const std::vector<uint16_t> upper = [] {
        std::vector<uint16_t> table(0x10000);
        for (size_t u = 0; u < table.size(); u++)
            table[u] = (uint16_t)u;
        for (size_t i = 0; i < registry_case_pair_count; i++)
            table[registry_case_pairs[i].lower] = registry_case_pairs[i].upper;
        return table;
    }();
    return upper[unit];
}

// The unit at a name (NUL-terminated), as Windows reads it.
windows_unit unit_at(const char *name, int codepage)
{
    return codepage_windows_read(codepage, name, name[1] ? 2 : 1);
}

} // namespace

size_t registry_name_units(const char *name, int codepage)
{
    size_t units = 0;
    while (*name) {
        name += (unsigned char)*name < 0x80 ? 1 : unit_at(name, codepage).length;
        units++;
    }
    return units;
}

std::u16string registry_name_key(const std::string &name, int codepage)
{
    std::u16string key = codepage_to_utf16(codepage, name);
    for (char16_t &unit : key)
        unit = registry_upcase(unit);
    return key;
}

int registry_name_compare(const char *a, const char *b, int codepage)
{
    for (;;) {
        // The same ASCII character in both: one unit, the same in both.
        while (*a == *b && (unsigned char)*a < 0x80) {
            if (*a == '\0')
                return 0;
            a++, b++;
        }
        if (*a == '\0' || *b == '\0')
            return *a ? 1 : -1;
        windows_unit x = unit_at(a, codepage), y = unit_at(b, codepage);
        uint16_t ux = registry_upcase(x.unit), uy = registry_upcase(y.unit);
        if (ux != uy)
            return ux < uy ? -1 : 1;
        a += x.length;
        b += y.length;
    }
}

void registry_name_partners(std::vector<uint64_t> &words, const std::function<const char *(uint32_t)> &name,
                            int codepage)
{
    // Sorted by the name as the registry compares it (equal ones by id):
    // the names of one value lie together, the first given first. No hash
    // that an input could aim at, and no copy of a name.
    auto id = [](uint64_t word) { return (uint32_t)word; };
    std::sort(words.begin(), words.end(), [&](uint64_t x, uint64_t y) {
        int c = registry_name_compare(name(id(x)), name(id(y)), codepage);
        return c < 0 || (c == 0 && id(x) < id(y));
    });
    // Written over the words already read: never more than there were.
    size_t kept = 0;
    for (size_t run = 0; run < words.size();) {
        size_t end = run + 1;
        while (end < words.size() && registry_name_compare(name(id(words[run])), name(id(words[end])), codepage) == 0)
            end++;
        if (end - run > 1) {
            uint32_t first = id(words[run]), last = id(words[end - 1]);
            for (size_t k = run; k < end; k++) {
                uint32_t one = id(words[k]);
                words[kept++] = (uint64_t)one << 32 | (one == first ? last : first);
            }
        }
        run = end;
    }
    words.resize(kept);
    std::sort(words.begin(), words.end());
}

std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage)
{
    std::vector<uint64_t> words;
    for (size_t i = 0; i < names.size(); i++)
        words.push_back(i);
    registry_name_partners(
        words, [&](uint32_t i) { return names[i].c_str(); }, codepage);
    std::vector<std::pair<size_t, size_t>> repeats;
    for (uint64_t word : words)
        if ((uint32_t)word < word >> 32)
            repeats.push_back({ (size_t)(word >> 32), (size_t)(uint32_t)word });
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
