#include "reg_model.h"

#include "codepage.h"

size_t registry_name_units(const std::string &name, int codepage)
{
    return codepage_to_utf16(codepage, name).size();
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
    std::u16string folded = codepage_to_utf16(codepage, n);
    if (folded.size() > REGISTRY_MAX_VALUE_NAME)
        return REG_WRITE_REFUSED;
    for (char16_t &unit : folded)
        unit = registry_upcase(unit);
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
