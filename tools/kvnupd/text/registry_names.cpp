#include "registry_names.h"

#include <algorithm>

#include "codepage.h"

namespace {

#include "registry_case.inc"

// The registry's upper case of every unit, looked up once a unit: names
// are compared a unit at a time, many times over in a sort. Made before
// main, so that a lookup is an index and nothing more.
const std::vector<uint16_t> upper_table = [] {
    std::vector<uint16_t> table(0x10000);
    for (size_t u = 0; u < table.size(); u++)
        table[u] = (uint16_t)u;
    for (size_t i = 0; i < registry_case_pair_count; i++)
        table[registry_case_pairs[i].lower] = registry_case_pairs[i].upper;
    return table;
}();

} // namespace

char16_t registry_fold_unit(char16_t unit)
{
    return upper_table[unit];
}

bool registry_name::cursor::next(char16_t &unit)
{
    const registry_name &n = name_;
    if (n.codepage_ == 0) {
        if (at_ >= n.units_.size())
            return false;
        unit = registry_fold_unit(n.units_[at_++]);
        return true;
    }
    if (n.codepage_ == UTF16LE) {
        if (at_ + 1 >= n.bytes_.size())
            return false;
        unit = registry_fold_unit((char16_t)((unsigned char)n.bytes_[at_] | (unsigned char)n.bytes_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    if (at_ >= n.bytes_.size())
        return false;
    unsigned char b = (unsigned char)n.bytes_[at_];
    if (b < 0x80) {
        at_++;
        unit = registry_fold_unit(b);
        return true;
    }
    // A lead byte takes the byte after it, unless the name ends there.
    size_t left = at_ + 1 < n.bytes_.size() ? 2 : 1;
    windows_unit u = codepage_windows_read(n.codepage_, n.bytes_.data() + at_, left);
    at_ += u.length;
    unit = registry_fold_unit(u.unit);
    return true;
}

int registry_name_compare(const registry_name &a, const registry_name &b)
{
    // Names of one kind often share a long start (a key's path): the same
    // ASCII bytes, or the same units, are the same folded units, skipped
    // unread.
    size_t same = 0;
    if (a.codepage_ == b.codepage_ && a.codepage_ != 0) {
        size_t most = std::min(a.bytes_.size(), b.bytes_.size());
        if (a.codepage_ == registry_name::UTF16LE)
            most &= ~(size_t)1;
        while (same < most && a.bytes_[same] == b.bytes_[same]
               && (a.codepage_ == registry_name::UTF16LE || (unsigned char)a.bytes_[same] < 0x80))
            same++;
        if (a.codepage_ == registry_name::UTF16LE)
            same &= ~(size_t)1;
    } else if (a.codepage_ == 0 && b.codepage_ == 0) {
        size_t most = std::min(a.units_.size(), b.units_.size());
        while (same < most && a.units_[same] == b.units_[same])
            same++;
    }
    // Then ASCII against ASCII, folded here: most names are ASCII, and
    // the cursor's reading of a character is for the others.
    size_t at_a = same, at_b = same;
    for (;;) {
        int ux = a.ascii_at(at_a), uy = b.ascii_at(at_b);
        if (ux < 0 || uy < 0)
            break;
        ux = upper_table[ux], uy = upper_table[uy];
        if (ux != uy)
            return ux < uy ? -1 : 1;
        at_a += a.step(), at_b += b.step();
    }
    registry_name::cursor x(a, at_a), y(b, at_b);
    for (;;) {
        char16_t ux = 0, uy = 0;
        bool more_x = x.next(ux), more_y = y.next(uy);
        if (!more_x || !more_y)
            return more_x ? 1 : more_y ? -1 : 0;
        if (ux != uy)
            return ux < uy ? -1 : 1;
    }
}

int registry_name_compare(const char *a, const char *b, int codepage)
{
    // The same ASCII bytes in both are the same units: skipped unread.
    while (*a == *b && (unsigned char)*a < 0x80) {
        if (*a == '\0')
            return 0;
        a++, b++;
    }
    return registry_name_compare(registry_name::in_codepage(a, codepage), registry_name::in_codepage(b, codepage));
}

bool registry_name_starts_with(const registry_name &name, const registry_name &prefix)
{
    registry_name::cursor x(name), p(prefix);
    for (char16_t ux = 0, up = 0; p.next(up);)
        if (!x.next(ux) || ux != up)
            return false;
    return true;
}

std::u16string registry_name_key(const std::string &name, int codepage)
{
    std::u16string key;
    registry_name n = registry_name::in_codepage(name, codepage);
    registry_name::cursor c(n);
    for (char16_t unit = 0; c.next(unit);)
        key += unit;
    return key;
}

void registry_name_index::sort()
{
    std::sort(entries_.begin(), entries_.end(), [&](entry x, entry y) {
        if (group_of(x) != group_of(y))
            return group_of(x) < group_of(y);
        int c = registry_name_compare(names_(id_of(x)), names_(id_of(y)));
        return c < 0 || (c == 0 && id_of(x) < id_of(y));
    });
}

std::pair<size_t, size_t> registry_name_index::find(const registry_name &probe, uint32_t group) const
{
    auto order = [&](entry e) {
        if (group_of(e) != group)
            return group_of(e) < group ? -1 : 1;
        return registry_name_compare(names_(id_of(e)), probe);
    };
    auto first = std::partition_point(entries_.begin(), entries_.end(), [&](entry e) { return order(e) < 0; });
    size_t at = (size_t)(first - entries_.begin());
    return { at, run_end(at, [&](entry e) { return order(e) == 0; }) };
}

size_t registry_name_index::run_end(size_t first, const std::function<bool(entry)> &in_run) const
{
    // A run is most often short (a name is found once, or not at all):
    // steps that double find its end in about log(length) comparisons.
    if (first >= entries_.size() || !in_run(entries_[first]))
        return first;
    size_t low = first, step = 1; // entries_[low] is in the run
    for (;;) {
        size_t probe = low + step;
        if (probe >= entries_.size() || !in_run(entries_[probe])) {
            size_t high = std::min(probe, entries_.size());
            auto begin = entries_.begin();
            return (size_t)(std::partition_point(begin + (ptrdiff_t)low + 1, begin + (ptrdiff_t)high, in_run) - begin);
        }
        low = probe;
        step *= 2;
    }
}

std::pair<size_t, size_t> registry_name_index::with_prefix(const registry_name &prefix, uint32_t group) const
{
    // Every name that begins with prefix sorts at or after it, and they
    // stand together: the first that does not begin so ends them.
    auto first = std::partition_point(entries_.begin(), entries_.end(), [&](entry e) {
        return group_of(e) != group ? group_of(e) < group : registry_name_compare(names_(id_of(e)), prefix) < 0;
    });
    size_t at = (size_t)(first - entries_.begin());
    return { at, run_end(at, [&](entry e) {
                return group_of(e) == group && registry_name_starts_with(names_(id_of(e)), prefix);
            }) };
}

void registry_name_index::each_name(const std::function<void(size_t first, size_t last)> &each) const
{
    for (size_t run = 0; run < entries_.size();) {
        size_t end = run + 1;
        while (end < entries_.size() && group_of(entries_[end]) == group_of(entries_[run])
               && registry_name_compare(name(run), name(end)) == 0)
            end++;
        each(run, end);
        run = end;
    }
}

void registry_name_index::keep_one(bool last)
{
    size_t kept = 0;
    each_name([&](size_t first, size_t end) { entries_[kept++] = entries_[last ? end - 1 : first]; });
    entries_.resize(kept);
}

void registry_name_partners(std::vector<uint64_t> &words, const std::function<const char *(uint32_t)> &name,
                            int codepage)
{
    registry_name_index index(
        [&](uint32_t id) { return registry_name::in_codepage(name(id), codepage); }, std::move(words));
    index.sort();
    // The names of one value lie together, the first given first. Their
    // words are written over those already read: never more than there were.
    std::vector<uint64_t> &all = index.entries();
    size_t kept = 0;
    index.each_name([&](size_t first, size_t end) {
        if (end - first < 2)
            return;
        uint32_t head = (uint32_t)all[first], tail = (uint32_t)all[end - 1];
        for (size_t k = first; k < end; k++) {
            uint32_t one = (uint32_t)all[k];
            all[kept++] = (uint64_t)one << 32 | (one == head ? tail : head);
        }
    });
    all.resize(kept);
    std::sort(all.begin(), all.end());
    words = index.release();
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
