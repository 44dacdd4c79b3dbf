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
    ending = rest == u"; " PREVIEW_HEADER_SUCCEEDS     ? ENDING_SUCCEEDS
             : rest == u"; " PREVIEW_HEADER_INCOMPLETE ? ENDING_INCOMPLETE
             : rest == u"; " PREVIEW_HEADER_FAILS      ? ENDING_FAILS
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

registry_name verify_preview::text::key_at(uint32_t offset) const
{
    // The reader took the line as [KEY]: its name lies between the '['
    // and the ']' that ends the line.
    if (!wide) {
        // A plain loop: find_first_of looks each byte up in its set.
        size_t end = offset;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            end++;
        return registry_name::in_codepage(std::string_view(bytes).substr(offset + 1, end - offset - 2), codepage);
    }
    size_t at = 2 + 2 * (size_t)offset, end = at;
    while (end + 1 < bytes.size() && !((bytes[end] == '\r' || bytes[end] == '\n') && bytes[end + 1] == 0))
        end += 2;
    return registry_name::in_utf16le(std::string_view(bytes).substr(at + 2, end - at - 4));
}

bool verify_preview::read(std::string bytes, int codepage, std::string &why)
{
    text_ = std::make_shared<text>();
    text_->bytes = std::move(bytes);
    const std::string &all = text_->bytes;
    named_ = false;
    assumed_ = false;
    ending_ = ENDING_UNKNOWN;
    // The code page first, from the header line: the second line, and only
    // it, so that no folder or value on a later line can name another.
    reg_file_reader reader;
    int named = 0;
    if (reader.open(all, 1252, why) && reader.next() == reg_file_reader::COMMENT && reader.line() == 2)
        named = read_header(reader.comment(), ending_);
    named_ = named != 0;
    if (!named_)
        ending_ = ENDING_UNKNOWN;
    if (codepage && named && codepage != named) {
        why = "it names code page " + std::to_string(named) + ", and --codepage gives " + std::to_string(codepage);
        return false;
    }
    codepage_ = codepage ? codepage : named ? named : 1252;
    if (!reader.open(all, codepage_, why))
        return false;
    text_->wide = reader.format() == REGFILE_REGEDIT5;
    text_->codepage = codepage_;
    assumed_ = !codepage && !named && !text_->wide;
    if (!read_keys(why) || !read_values(why))
        return false;
    std::string version = std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY;
    version_key_ = find_key(std::u16string(version.begin(), version.end()));
    return true;
}

// Each key once, at its first line. A repeat of the key before is dropped
// as it comes, and the list is made unique whenever it has doubled, so that
// a file of keys repeated holds an entry a key, not one a line.
bool verify_preview::read_keys(std::string &why)
{
    reg_file_reader reader;
    reader.open(text_->bytes, codepage_, why);
    const text *t = text_.get();
    key_index_ = registry_name_index([t](uint32_t offset) { return t->key_at(offset); });
    size_t kept = 0;
    uint32_t last = 0;
    bool any = false;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED)
            return (why = reader.error()), false;
        if (i != reg_file_reader::KEY)
            continue;
        if (any && registry_name_compare(t->key_at(last), t->key_at(reader.offset())) == 0)
            continue;
        last = reader.offset();
        any = true;
        key_index_.add(last);
        if (key_index_.entries().size() >= 4096 && key_index_.entries().size() >= 2 * kept) {
            key_index_.sort();
            key_index_.keep_one(false);
            kept = key_index_.entries().size();
        }
    }
    key_index_.sort();
    key_index_.keep_one(false);
    return true;
}

// Each value once in its key, at its last line: the registry keeps the last.
bool verify_preview::read_values(std::string &why)
{
    reg_file_reader reader;
    reader.open(text_->bytes, codepage_, why);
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
    // The values are sorted by their key's position first.
    const std::vector<registry_name_index::entry> &all = value_index_.entries();
    auto group = [](registry_name_index::entry e) { return registry_name_index::group_of(e); };
    auto first = std::partition_point(all.begin(), all.end(), [&](registry_name_index::entry e) { return group(e) < key; });
    auto last = std::partition_point(first, all.end(), [&](registry_name_index::entry e) { return group(e) <= key; });
    return { (size_t)(first - all.begin()), (size_t)(last - all.begin()) };
}

size_t verify_preview::find_value(size_t key, const std::u16string &name) const
{
    std::pair<size_t, size_t> found = value_index_.find(registry_name::in_utf16(name), (uint32_t)key);
    return found.first == found.second ? NONE : found.first;
}

uint32_t verify_preview::key_offset(size_t key) const
{
    return registry_name_index::id_of(key_index_.entries()[key]);
}

uint32_t verify_preview::value_offset(size_t value) const
{
    return values_->lines[registry_name_index::id_of(value_index_.entries()[value])];
}
