// Names as the registry compares them: a key's or a value's name is its
// UTF-16 units (code-page text read as Windows reads it), each upper-cased
// with the registry's own case table, so "Str" and "STR" are one value,
// "ß" and "SS" two. Every part of kvnupd that asks whether two names are
// one to the registry asks here: stf build and pack for repeated names,
// preview for the values a run merges, make for the names list, verify
// for the keys and values of a preview.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One UTF-16 unit of a name as the registry compares names.
char16_t registry_fold_unit(char16_t unit);

// A name to compare, as a view (its text must outlive it): code-page bytes,
// read a character at a time as Windows reads them, or UTF-16 units as the
// registry holds them (in memory, or as UTF-16LE bytes of a file).
class registry_name {
public:
    static registry_name in_codepage(std::string_view bytes, int codepage)
    {
        registry_name n;
        n.bytes_ = bytes;
        n.codepage_ = codepage;
        return n;
    }
    static registry_name in_utf16(std::u16string_view units)
    {
        registry_name n;
        n.units_ = units;
        return n;
    }
    static registry_name in_utf16le(std::string_view bytes)
    {
        registry_name n;
        n.bytes_ = bytes;
        n.codepage_ = UTF16LE;
        return n;
    }

    // Reads the name a folded unit at a time.
    class cursor {
    public:
        explicit cursor(const registry_name &name, size_t at = 0) : name_(name), at_(at) {}
        // The next unit, folded; false at the end.
        bool next(char16_t &unit);

    private:
        const registry_name &name_;
        size_t at_ = 0;
    };

private:
    friend int registry_name_compare(const registry_name &a, const registry_name &b);
    enum { UTF16LE = -1 };
    // The ASCII unit at a position of the cursor's, or -1 (the end, or a
    // unit the cursor must read); the positions one unit takes.
    int ascii_at(size_t at) const
    {
        if (codepage_ == 0)
            return at < units_.size() && units_[at] < 0x80 ? units_[at] : -1;
        if (codepage_ == UTF16LE)
            return at + 1 < bytes_.size() && bytes_[at + 1] == 0 && (unsigned char)bytes_[at] < 0x80 ? bytes_[at] : -1;
        return at < bytes_.size() && (unsigned char)bytes_[at] < 0x80 ? bytes_[at] : -1;
    }
    size_t step() const { return codepage_ == UTF16LE ? 2 : 1; }
    std::string_view bytes_;
    std::u16string_view units_;
    int codepage_ = 0; // 0: units; UTF16LE: bytes_ holds them
};

// Below, at or above 0, as the registry orders names a unit at a time.
int registry_name_compare(const registry_name &a, const registry_name &b);
// The same for two code-page names given as C strings.
int registry_name_compare(const char *a, const char *b, int codepage);
// Whether the name begins with prefix, the registry's way.
bool registry_name_starts_with(const registry_name &name, const registry_name &prefix);

// A code-page name's folded units, as one text (a key for a map).
std::u16string registry_name_key(const std::string &name, int codepage);

// The one index of names: entries (a group, an id) sorted by group, then by
// name as the registry compares names, then by id; no hash that an input
// could aim at, and no copy of a name (name_of gives each id's name when it
// is compared). Sorting takes n log n comparisons, a lookup log n.
class registry_name_index {
public:
    using name_of = std::function<registry_name(uint32_t id)>;
    using entry = uint64_t; // group << 32 | id

    explicit registry_name_index(name_of names) : names_(std::move(names)) {}
    // Takes words whose low 32 bits are ids (group 0) as its entries.
    registry_name_index(name_of names, std::vector<entry> &&words) : names_(std::move(names)), entries_(std::move(words)) {}

    void reserve(size_t n) { entries_.reserve(n); }
    void add(uint32_t id, uint32_t group = 0) { entries_.push_back((entry)group << 32 | id); }
    void sort();

    static uint32_t id_of(entry e) { return (uint32_t)e; }
    static uint32_t group_of(entry e) { return (uint32_t)(e >> 32); }
    const std::vector<entry> &entries() const { return entries_; }
    // Writable, for each_name's callers: a run's callback may rewrite the
    // entries before the run's end (each_name never reads back there).
    std::vector<entry> &entries() { return entries_; }
    std::vector<entry> &&release() { return std::move(entries_); }

    // Positions [first, last) of the sorted entries of group whose name the
    // registry takes as probe (in id order), and of those whose names
    // begin with prefix.
    std::pair<size_t, size_t> find(const registry_name &probe, uint32_t group = 0) const;
    std::pair<size_t, size_t> with_prefix(const registry_name &prefix, uint32_t group = 0) const;

    // Calls each(first, last) for every run of entries that the registry
    // takes as one name in one group, single ones included.
    void each_name(const std::function<void(size_t first, size_t last)> &each) const;
    // Keeps one entry of each name in each group: the one of the lowest id,
    // or of the highest (last).
    void keep_one(bool last);

    registry_name name(size_t position) const { return names_(id_of(entries_[position])); }

private:
    // The end of the run of entries from first for which in_run holds
    // (which holds for a start of the entries from first, and no more).
    size_t run_end(size_t first, const std::function<bool(entry)> &in_run) const;

    name_of names_;
    std::vector<entry> entries_;
};

// The names the registry takes as one value. words holds one word for
// each name, its id in the low 32 bits (ids ascending in the order the
// names were given; name(id) its text). It is left holding, sorted, a
// word id << 32 | partner for each name that the registry takes more than
// once: the first of them names the last (whose text the registry keeps),
// each later one names the first. No memory besides the words.
void registry_name_partners(std::vector<uint64_t> &words, const std::function<const char *(uint32_t)> &name,
                            int codepage);

// The same for a few names: pairs of the index of a repeat and of its
// first, in the order of the repeats.
std::vector<std::pair<size_t, size_t>> repeated_names(const std::vector<std::string> &names, int codepage);
