// verify's index of the preview: its header line, and its keys and values
// sorted as the registry compares names.
#include <algorithm>

#include "codepage.h"
#include "format/product.h"
#include "format/registration.h"
#include "kvnupd.h"
#include "verify.h"

namespace {

// The header line, "; kvnupd preview: code page N; ENDING", the file's
// second line: the code page, or 0 when the line is not there.
int read_header(const std::u16string &comment, preview_ending &ending)
{
    static const std::u16string prefix = u" " PREVIEW_HEADER_PREFIX;
    if (comment.compare(0, prefix.size(), prefix) != 0)
        return 0;
    int number = 0;
    size_t i = prefix.size(), digits = 0;
    for (; i < comment.size() && comment[i] >= '0' && comment[i] <= '9' && digits < 6; i++, digits++)
        number = number * 10 + (comment[i] - '0');
    if (!digits || !codepage_known(number))
        return 0;
    const std::u16string rest = comment.substr(i);
    ending = rest == u"; the run succeeds"                            ? ENDING_SUCCEEDS
             : rest == u"; the run succeeds without its whole payload" ? ENDING_INCOMPLETE
             : rest == u"; the run fails"                              ? ENDING_FAILS
                                                                       : ENDING_UNKNOWN;
    return ending == ENDING_UNKNOWN ? 0 : number;
}

} // namespace

void verify_preview::names::add(const std::u16string &name, uint32_t line)
{
    if (starts.empty())
        starts.push_back(0);
    units += name;
    starts.push_back((uint32_t)units.size());
    lines.push_back(line);
}

bool verify_preview::read(std::string bytes, int codepage, std::string &why)
{
    bytes_ = std::move(bytes);
    named_ = false;
    ending_ = ENDING_UNKNOWN;
    // The code page first, from the header line: the second line, and only
    // it, so that no folder or value on a later line can name another.
    reg_file_reader reader;
    int named = 0;
    if (reader.open(bytes_, 1252, why) && reader.next() == reg_file_reader::COMMENT && reader.line() == 2)
        named = read_header(reader.comment(), ending_);
    named_ = named != 0;
    if (!named_)
        ending_ = ENDING_UNKNOWN;
    if (codepage && named && codepage != named) {
        why = "it names code page " + std::to_string(named) + ", and --codepage gives " + std::to_string(codepage);
        return false;
    }
    codepage_ = codepage ? codepage : named ? named : 1252;
    if (!reader.open(bytes_, codepage_, why) || !read_keys(why) || !read_values(why))
        return false;
    std::string version = std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY;
    version_key_ = find_key(std::u16string(version.begin(), version.end()));
    return true;
}

// Each key once, at its first line. A repeat is dropped as it comes, and
// the list is made unique whenever it has doubled, so that a file of keys
// repeated holds an entry a key, not one a line.
bool verify_preview::read_keys(std::string &why)
{
    reg_file_reader reader;
    reader.open(bytes_, codepage_, why);
    keys_ = std::make_shared<names>();
    names *store = keys_.get();
    auto index_of = [](names *of) {
        return registry_name_index([of](uint32_t id) { return registry_name::in_utf16(of->name(id)); });
    };
    auto unique = [&]() {
        registry_name_index index = index_of(store);
        for (uint32_t id = 0; id < store->lines.size(); id++)
            index.add(id);
        index.sort();
        index.keep_one(false);
        std::vector<uint32_t> kept;
        for (registry_name_index::entry e : index.entries())
            kept.push_back(registry_name_index::id_of(e));
        std::sort(kept.begin(), kept.end());
        auto fresh = std::make_shared<names>();
        for (uint32_t id : kept)
            fresh->add(std::u16string(store->name(id)), store->lines[id]);
        keys_ = fresh;
        store = fresh.get();
    };
    size_t kept = 0;
    std::u16string last;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED)
            return (why = reader.error()), false;
        if (i != reg_file_reader::KEY)
            continue;
        if (!store->lines.empty()
            && registry_name_compare(registry_name::in_utf16(reader.key()), registry_name::in_utf16(last)) == 0)
            continue;
        last = reader.key();
        store->add(reader.key(), reader.offset());
        if (store->lines.size() >= 4096 && store->lines.size() >= 2 * kept) {
            unique();
            kept = store->lines.size();
        }
    }
    unique();
    key_index_ = index_of(store);
    for (uint32_t id = 0; id < store->lines.size(); id++)
        key_index_.add(id);
    key_index_.sort();
    return true;
}

// Each value once in its key, at its last line: the registry keeps the last.
bool verify_preview::read_values(std::string &why)
{
    reg_file_reader reader;
    reader.open(bytes_, codepage_, why);
    values_ = std::make_shared<names>();
    names *store = values_.get();
    value_index_ = registry_name_index([store](uint32_t id) { return registry_name::in_utf16(store->name(id)); });
    size_t key = NONE;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED)
            return (why = reader.error()), false;
        if (i == reg_file_reader::KEY) {
            key = find_key(reader.key());
        } else if (i == reg_file_reader::VALUE && key != NONE) {
            value_index_.add((uint32_t)store->lines.size(), (uint32_t)key);
            store->add(reader.name(), reader.offset());
        }
    }
    value_index_.sort();
    value_index_.keep_one(true);
    store->units.shrink_to_fit();
    // Where each key's values begin among them.
    const std::vector<registry_name_index::entry> &all = value_index_.entries();
    key_first_value_.assign(key_count() + 1, (uint32_t)all.size());
    for (size_t v = all.size(); v-- > 0;)
        key_first_value_[registry_name_index::group_of(all[v])] = (uint32_t)v;
    for (size_t k = key_count(); k-- > 0;)
        key_first_value_[k] = std::min(key_first_value_[k], key_first_value_[k + 1]);
    return true;
}

size_t verify_preview::find_key(const std::u16string &name) const
{
    std::pair<size_t, size_t> found = key_index_.find(registry_name::in_utf16(name));
    return found.first == found.second ? NONE : found.first;
}

std::pair<size_t, size_t> verify_preview::keys_with_prefix(const std::u16string &prefix) const
{
    return key_index_.with_prefix(registry_name::in_utf16(prefix));
}

std::pair<size_t, size_t> verify_preview::values_of(size_t key) const
{
    return { key_first_value_[key], key_first_value_[key + 1] };
}

size_t verify_preview::find_value(size_t key, const std::u16string &name) const
{
    std::pair<size_t, size_t> found = value_index_.find(registry_name::in_utf16(name), (uint32_t)key);
    return found.first == found.second ? NONE : found.first;
}

uint32_t verify_preview::key_offset(size_t key) const
{
    return keys_->lines[registry_name_index::id_of(key_index_.entries()[key])];
}

uint32_t verify_preview::value_offset(size_t value) const
{
    return values_->lines[registry_name_index::id_of(value_index_.entries()[value])];
}
