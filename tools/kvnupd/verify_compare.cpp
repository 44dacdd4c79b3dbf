// verify's comparison: a registry, an item at a time, against the
// preview's index. Nothing of the registry is kept but a mark for each of
// the preview's keys and values, so an export of any size is read once.
#include <algorithm>

#include "codepage.h"
#include "escapes.h"
#include "verify.h"

namespace {

class file_reader_items : public registry_items {
public:
    bool open(const std::string &bytes, int codepage, std::string &why) { return reader_.open(bytes, codepage, why); }
    item next() override
    {
        for (;;) {
            switch (reader_.next()) {
            case reg_file_reader::END: return END;
            case reg_file_reader::KEY: return KEY;
            case reg_file_reader::VALUE: return VALUE;
            case reg_file_reader::FAILED: return FAILED;
            case reg_file_reader::COMMENT: break;
            }
        }
    }
    const std::u16string &key() const override { return reader_.key(); }
    const std::u16string &name() const override { return reader_.name(); }
    const reg_value_data &data() const override { return reader_.data(); }
    std::string error() const override { return reader_.error(); }

private:
    reg_file_reader reader_;
};

// A name or key for people: control characters as \xHH.
std::string shown(const std::u16string &text)
{
    std::u16string safe;
    std::string out;
    for (char16_t u : text) {
        if (u < 0x20 || u == 0x7F) {
            out += utf8_from_utf16(safe) + hex_escape((unsigned char)u);
            safe.clear();
        } else {
            safe += u;
        }
    }
    return out + utf8_from_utf16(safe);
}

std::string value_shown(const std::u16string &name)
{
    return name.empty() ? "(default)" : "\"" + shown(name) + "\"";
}

// The first few of many, in the preview's order: (offset, what).
template <typename T>
void keep_first(std::vector<T> &first, const T &one, size_t most)
{
    auto at = std::upper_bound(first.begin(), first.end(), one.offset,
                               [](uint32_t o, const T &x) { return o < x.offset; });
    if ((size_t)(at - first.begin()) < most) {
        first.insert(at, one);
        if (first.size() > most)
            first.pop_back();
    }
}

} // namespace

std::unique_ptr<registry_items> file_items(const std::string &bytes, int codepage, std::string &why)
{
    auto items = std::make_unique<file_reader_items>();
    if (!items->open(bytes, codepage, why))
        return nullptr;
    return items;
}

verify_result verify_items(const verify_preview &preview, registry_items &items, const compare_options &o)
{
    verify_result result;
    reg_file_reader shown_preview;
    shown_preview.open(preview.bytes(), preview.codepage(), result.error);
    const size_t keys = preview.key_count();
    // Per preview value: 0 not in the registry, 1 the same, 2 different
    // (the last line of it counts, as the registry keeps the last). Per
    // preview key: whether the registry has it, and how many of the
    // registry's keys cover it (a difference array over the key positions:
    // the keys below a key stand together in name order).
    enum { ABSENT, SAME, DIFFERENT };
    std::vector<uint8_t> status(preview.value_count(), ABSENT);
    std::vector<uint8_t> present(keys, 0);
    std::vector<int32_t> cover(keys + 1, 0);
    // k: the key's position among the preview's, found by the caller.
    auto cover_tree = [&](const std::u16string &key, size_t k) {
        if (k != verify_preview::NONE)
            cover[k]++, cover[k + 1]--;
        std::pair<size_t, size_t> below = preview.keys_with_prefix(key + u"\\");
        cover[below.first]++, cover[below.second]--;
        return below.first != below.second;
    };
    for (const std::u16string &root : items.covered())
        cover_tree(root, preview.find_key(root));

    auto unexpected = [&](const std::string &what) {
        if (result.first_unexpected.size() < o.shown)
            result.first_unexpected.push_back(what);
        result.unexpected++;
    };
    size_t current = verify_preview::NONE;
    bool above_preview_keys = false; // the current key is not the preview's, but keys of it lie below
    std::string current_shown;
    for (;;) {
        registry_items::item i = items.next();
        if (i == registry_items::END)
            break;
        if (i == registry_items::FAILED) {
            result.error = items.error();
            result.outcome = verify_result::UNREADABLE;
            return result;
        }
        if (i == registry_items::KEY) {
            current = preview.find_key(items.key());
            above_preview_keys = cover_tree(items.key(), current);
            if (current != verify_preview::NONE)
                present[current] = 1;
            else if (o.exact && !above_preview_keys)
                unexpected(shown(items.key()) + " (a key the preview does not show)");
            if (o.exact)
                current_shown = shown(items.key());
            continue;
        }
        size_t v = current == verify_preview::NONE ? verify_preview::NONE : preview.find_value(current, items.name());
        if (v != verify_preview::NONE) {
            shown_preview.read_at(preview.value_offset(v));
            status[v] = same_data(shown_preview.data(), items.data()) ? SAME : DIFFERENT;
        } else if (o.exact && (current != verify_preview::NONE || above_preview_keys)) {
            unexpected(current_shown + " " + value_shown(items.name()) + " (a value the preview does not show)");
        }
    }
    // The difference array becomes the counts themselves, in place.
    for (size_t k = 1; k < keys; k++)
        cover[k] += cover[k - 1];
    auto covered = [&](size_t k) { return cover[k] > 0; };

    // The first few that differ or are missing, in the preview's order,
    // the text made only for those shown.
    struct failure {
        uint32_t offset;
        size_t key;
        bool is_key; // the key itself is missing
        bool differs;
    };
    std::vector<failure> first;
    for (size_t k = 0; k < keys; k++) {
        std::pair<size_t, size_t> values = preview.values_of(k);
        if (k == preview.version_key() && covered(k) && !present[k])
            result.version_key_missing = true;
        if (!covered(k)) {
            result.keys_not_checked++;
            continue;
        }
        if (values.first == values.second) { // a key without values: it must be there
            result.checked++;
            if (!present[k]) {
                result.missing++;
                keep_first(first, failure{ preview.key_offset(k), k, true, false }, o.shown);
            }
            continue;
        }
        for (size_t v = values.first; v < values.second; v++) {
            result.checked++;
            if (status[v] == SAME)
                continue;
            (status[v] == ABSENT ? result.missing : result.differing)++;
            keep_first(first, failure{ preview.value_offset(v), k, false, status[v] == DIFFERENT }, o.shown);
        }
    }
    // The keys not checked, each named once with those below it: a key
    // with no key above it that is the preview's and not checked either.
    struct unchecked {
        uint32_t offset;
    };
    std::vector<unchecked> tops;
    for (size_t k = 0; k < keys; k++) {
        if (covered(k))
            continue;
        shown_preview.read_at(preview.key_offset(k));
        const std::u16string name = shown_preview.key();
        bool below = false;
        for (size_t at = name.find(u'\\'); at != std::u16string::npos && !below; at = name.find(u'\\', at + 1)) {
            size_t above = preview.find_key(name.substr(0, at));
            below = above != verify_preview::NONE && !covered(above);
        }
        if (!below)
            tops.push_back({ preview.key_offset(k) });
    }
    std::sort(tops.begin(), tops.end(), [](const unchecked &a, const unchecked &b) { return a.offset < b.offset; });
    result.top_keys_not_checked = tops.size();
    for (size_t i = 0; i < tops.size() && i < VERIFY_KEYS_SHOWN; i++) {
        shown_preview.read_at(tops[i].offset);
        result.first_not_checked.push_back(shown(shown_preview.key()));
    }
    for (const failure &f : first) {
        shown_preview.read_at(preview.key_offset(f.key));
        std::string key = shown(shown_preview.key());
        if (f.is_key) {
            result.first.push_back(key + " missing");
            continue;
        }
        shown_preview.read_at(f.offset);
        result.first.push_back(key + " " + value_shown(shown_preview.name())
                               + (f.differs ? " differs" : " missing"));
    }

    size_t failed = result.differing + result.missing;
    if (result.checked == 0)
        result.outcome = verify_result::NOTHING_CHECKED;
    else if (result.version_key_missing || failed == result.checked)
        result.outcome = verify_result::NOT_UPDATED;
    else if (failed)
        result.outcome = verify_result::PARTIAL;
    else
        result.outcome = verify_result::COMPLETE;
    return result;
}

verify_result verify_export(const verify_preview &preview, const std::string &bytes)
{
    verify_result result;
    std::unique_ptr<registry_items> items = file_items(bytes, preview.codepage(), result.error);
    if (!items)
        return result;
    return verify_items(preview, *items);
}
