#include "reg_model.h"

#include <stdint.h>

#include <algorithm>
#include <functional>

#include "codepage.h"

namespace {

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
