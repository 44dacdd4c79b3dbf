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

void reg_model::lines(std::function<void(reg_file &)> writer, size_t at)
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

bool reg_model::render(reg_file &file) const
{
    file.codepage = codepage;
    for (const item &i : items) {
        switch (i.what) {
        case item::KEY:
            reg_file_key(file, i.key);
            break;
        case item::VALUE:
            reg_file_stored_value(file, i.key, i.has_name ? i.name : "", i.type, i.data);
            break;
        case item::COMMENT:
            reg_file_comment(file, i.comment);
            break;
        case item::WRITER:
            writers[i.writer](file);
            break;
        }
        if (!reg_file_flush(file))
            return false;
    }
    return reg_file_flush(file, true);
}

bool reg_model::render(const std::function<bool(const std::string &)> &write) const
{
    reg_file file;
    file.sink = write;
    return render(file);
}

std::string reg_model::render() const
{
    reg_file file;
    render(file);
    return file.text;
}

reg_file_counts reg_model::survey() const
{
    reg_file file;
    file.counting = true;
    file.sink = [](const std::string &) { return true; };
    render(file);
    return file.counts;
}

bool registry_keeps(std::string_view text, int codepage)
{
    for (size_t at = 0; at < text.size();) {
        if ((unsigned char)text[at] < 0x80) {
            at++;
            continue;
        }
        windows_unit u = codepage_windows_read(codepage, text.data() + at, text.size() - at);
        char back[4];
        size_t n = codepage_windows_write(codepage, u.unit, back);
        if (n != u.length || text.compare(at, n, std::string_view(back, n)) != 0)
            return false;
        at += u.length;
    }
    return true;
}

std::string registry_stored(std::string_view text, int codepage)
{
    return codepage_windows_round_trip(codepage, text.data(), text.size());
}

bool reg_file_stored_value(reg_file &file, const std::string &key, std::string_view name, unsigned type,
                           std::string_view data)
{
    // Only strings are converted on their way to the registry.
    bool is_string = type == 1 || type == 2;
    bool keeps_name = registry_keeps(name, file.codepage);
    bool keeps_data = !is_string || registry_keeps(data, file.codepage);
    if (!keeps_name || !keeps_data) {
        if (file.counts.stored_otherwise++ == 0) {
            file.counts.otherwise_key = key;
            file.counts.otherwise_name = std::string(name);
        }
    }
    if (file.counting) // said of a name REGEDIT4 cannot write: the stored one
        return reg_file_named_value(file, key, keeps_name ? std::string(name) : registry_stored(name, file.codepage),
                                    type, std::string_view());
    std::string stored_name = keeps_name ? std::string() : registry_stored(name, file.codepage);
    std::string stored_data = keeps_data ? std::string() : registry_stored(data, file.codepage);
    return reg_file_named_value(file, key, keeps_name ? name : stored_name, type, keeps_data ? data : stored_data);
}
