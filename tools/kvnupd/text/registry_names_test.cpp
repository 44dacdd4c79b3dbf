// Names as the registry compares them, and the one index of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "registry_names.h"

namespace {

// Each pair is judged by its folded key, the text a map would hold, so the false rows matter as
// much as the true ones: a fold that joined final sigma with capital sigma, or sharp s with SS,
// would merge two values that the registry keeps apart.
TEST(registry_name_key, folds_case_as_the_registry_does)
{
    struct {
        const char *name;
        // Some literals are split before an e or E because a hex escape takes in every hex digit
        // that follows it: unsplit, the byte DF and the letter e would be read as one escape too
        // large for a char.
        std::string a, b;
        int codepage;
        // The expected answer belongs to the pair in its code page: byte FF is U+00FF in 1252 and
        // 9F is U+0178, its capital.
        bool same;
    } cases[] = {
        { "ASCII", "Str", "STR", 1252, true },
        { "Latin-1 letters", "Gr\xD6\xDF" "e", "gr\xF6\xDF" "E", 1252, true },
        { "y with diaeresis", "\xFF", "\x9F", 1252, true },
        { "Cyrillic", "\xEF\xF0\xE8", "\xCF\xD0\xC8", 1251, true },
        { "Greek final sigma", "\xF2", "\xD3", 1253, false },
        { "the micro sign", "\xB5", "\xCC", 1253, false },
        { "sharp s", "\xDF", "SS", 1252, false },
        { "different names", "A", "B", 1252, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(registry_name_key(c.a, c.codepage) == registry_name_key(c.b, c.codepage), c.same) << c.name;
    // The rows above compare keys only with each other, so a fold to lower case could satisfy them
    // too. This pins the units themselves: E9 is U+00E9 in 1252 and must come out as U+00C9.
    EXPECT_EQ(registry_name_key("ab\xE9", 1252), u"AB\u00C9");
}

// The results are positions in the given list, in the order of the repeats and not in the order of
// the names.
TEST(repeated_names, each_repeat_with_its_first)
{
    const std::vector<std::string> names = { "A", "B", "a", "C", "b", "A", "Gr\xF6\xDF" "e", "GR\xD6\xDF" "E" };
    // The A at 5 is paired with 0, the first of its name, and not with the nearer repeat at 2. C
    // at 3 occurs once and gives no pair.
    EXPECT_EQ(repeated_names(names, 1252),
              (std::vector<std::pair<size_t, size_t>>{ { 2, 0 }, { 4, 1 }, { 5, 0 }, { 7, 6 } }));
    EXPECT_TRUE(repeated_names({ "x", "y", "\xDF", "SS" }, 1252).empty());
    EXPECT_TRUE(repeated_names({}, 1252).empty());
}

// Each name the registry takes more than once: the first names the last,
// each repeat the first, in the order of the ids.
TEST(registry_name_partners, the_first_names_the_last_and_each_repeat_the_first)
{
    struct {
        const char *name;
        std::vector<std::string> names;
        int codepage;
        // Pairs of an id and its partner. In the row with three of one name, A stands at 0, 2 and
        // 4: 0 names 4, the last, while 2 and 4 both name 0. The x at 5 has no partner and drops
        // out.
        std::vector<std::pair<uint32_t, uint32_t>> partners;
    } cases[] = {
        { "none", { "A", "B", "C" }, 1252, {} },
        { "nothing at all", {}, 1252, {} },
        { "three of one, two of another", { "A", "b", "a", "B", "A", "x" }, 1252,
          { { 0, 4 }, { 1, 3 }, { 2, 0 }, { 3, 1 }, { 4, 0 } } },
        { "a name that begins another", { "AB", "A", "ab", "ABC" }, 1252, { { 0, 2 }, { 2, 0 } } },
        { "case outside ASCII", { "Gr\xF6\xDF" "e", "x", "GR\xD6\xDF" "E" }, 1252, { { 0, 2 }, { 2, 0 } } },
        { "two-byte characters", { "\x82\xA0", "\x82\xA1", "\x82\xA0" }, 932, { { 0, 2 }, { 2, 0 } } },
        // Bytes that are no character: Windows reads both pairs as U+30FB,
        // and a lead byte at a name's end as U+0000.
        { "932: two pairs without a character", { "a\x81\x20", "a\x81\x7F", "a\x81" }, 932, { { 0, 1 }, { 1, 0 } } },
        { "932: the second spelling of a character", { "\x87\x97", "\x81\xDA" }, 932, { { 0, 1 }, { 1, 0 } } },
        { "932: a lead byte at the end", { "n\x81", "n\x82", "n" }, 932, { { 0, 1 }, { 1, 0 } } },
        { "1252: the same bytes are other names", { "n\x81", "n\x82" }, 1252, {} },
    };
    for (const auto &c : cases) {
        std::vector<uint64_t> words;
        // The words must start as bare ids in ascending order, since first and last of a name are
        // told by id.
        for (size_t i = 0; i < c.names.size(); i++)
            words.push_back(i);
        // The callback hands out pointers into the row's own strings, which stay unchanged for the
        // whole call.
        registry_name_partners(
            words, [&](uint32_t i) { return c.names[i].c_str(); }, c.codepage);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        // The upper half is the id and the lower half its partner. The words are taken as they
        // stand, so the comparison below also checks that they were left sorted.
        for (uint64_t w : words)
            got.push_back({ (uint32_t)(w >> 32), (uint32_t)w });
        EXPECT_EQ(got, c.partners) << c.name;
    }
}

// Names whose UTF-16 forms share one std::hash (made by inverting the
// hash, as anyone can) are grouped as any others: by what they are.
TEST(registry_name_partners, names_that_share_a_hash_are_told_apart)
{
    // Eight CJK characters each (code page 936), all of one std::hash<std::u16string>.
    const char *colliding[] = { "乤一一丁攴鹗崥銅", "乵一一丁餬佨煬锶", "仮一一丁葀犞詑蠾", "伸一一丁惭裩虹熉" };
    std::vector<std::string> names;
    for (const char *utf8 : colliding) {
        std::string bytes;
        ASSERT_TRUE(utf8_to_codepage(utf8, 936, bytes)) << utf8;
        names.push_back(bytes);
    }
    // The value of std::hash is up to the standard library, so the premise is asserted first:
    // without a real collision the rest would prove nothing.
    for (const std::u16string &key : { registry_name_key(names[1], 936), registry_name_key(names[2], 936) })
        ASSERT_EQ(std::hash<std::u16string>()(key), std::hash<std::u16string>()(registry_name_key(names[0], 936)));
    // Id 4 is a true repeat of id 2 among the colliding names, so the result must hold that pair
    // and nothing for 0, 1 and 3.
    names.push_back(names[2]);
    std::vector<uint64_t> words = { 0, 1, 2, 3, 4 };
    registry_name_partners(
        words, [&](uint32_t i) { return names[i].c_str(); }, 936);
    EXPECT_EQ(words, (std::vector<uint64_t>{ (uint64_t)2 << 32 | 4, (uint64_t)4 << 32 | 2 }));
}

// The index finds a name among others as the registry would, each group
// apart, and the keys below a key by their prefix.
TEST(registry_name_index, finds_names_and_prefixes_as_the_registry_compares)
{
    const std::vector<std::u16string> names = {
        u"HKEY_CURRENT_USER\\Software\\Kelvane",        // 0
        u"HKEY_CURRENT_USER\\SOFTWARE\\KELVANE\\2.5",   // 1
        u"hkey_current_user\\software\\kelvane",        // 2, the same as 0
        u"HKEY_CURRENT_USER\\Software\\Kelvane2",       // 3
        u"HKEY_CURRENT_USER\\Software\\Gr\u00F6\u00DFe", // 4
        u"Str",                                          // 5, in group 1
    };
    // The index keeps no names and asks this callback for a view at each comparison, so the list
    // must outlive the index and keep its order.
    registry_name_index index([&](uint32_t id) { return registry_name::in_utf16(names[id]); });
    for (uint32_t id = 0; id < 5; id++)
        index.add(id);
    index.add(5, 1);
    // Lookups return positions in the sorted entries, so sorting has to follow the last add and
    // precede the first find.
    index.sort();
    // Turns a half-open range of positions into ids; an empty range gives an empty list.
    auto ids = [&](std::pair<size_t, size_t> range) {
        std::vector<uint32_t> out;
        for (size_t i = range.first; i < range.second; i++)
            out.push_back(registry_name_index::id_of(index.entries()[i]));
        return out;
    };
    struct {
        const char *name;
        std::u16string probe;
        uint32_t group;
        // Chooses with_prefix over find. The probe that ends in a backslash matches id 1 alone;
        // the same key without it also takes in 0, 2 and 3.
        bool prefix;
        std::vector<uint32_t> ids;
    } cases[] = {
        { "one name in two spellings", u"HKEY_CURRENT_USER\\software\\KELVANE", 0, false, { 0, 2 } },
        { "a name that only begins another", u"HKEY_CURRENT_USER\\Software\\Kelvan", 0, false, {} },
        { "case outside ASCII", u"hkey_current_user\\software\\GR\u00D6\u00DFE", 0, false, { 4 } },
        { "sharp s is not SS", u"HKEY_CURRENT_USER\\Software\\GR\u00D6SSE", 0, false, {} },
        { "the keys below a key", u"HKEY_CURRENT_USER\\SOFTWARE\\KELVANE\\", 0, true, { 1 } },
        { "every name with the prefix", u"hkey_current_user\\software\\kelvane", 0, true, { 0, 2, 1, 3 } },
        { "another group is apart", u"STR", 0, false, {} },
        { "its own group", u"sTr", 1, false, { 5 } },
    };
    for (const auto &c : cases) {
        registry_name probe = registry_name::in_utf16(c.probe);
        std::vector<uint32_t> got = ids(c.prefix ? index.with_prefix(probe, c.group) : index.find(probe, c.group));
        std::vector<uint32_t> want = c.ids;
        // Only membership is checked here. In name order id 3 comes before id 1, because the digit
        // 2 is 0x32 and the backslash 0x5C, while the row lists them by id.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

// Runs of one name of every length up to past a power of two: a lookup
// finds each run whole, and the names around it stay out.
TEST(registry_name_index, finds_every_entry_of_a_run)
{
    // Run1 is entered once, Run2 twice and so on up to nine times, 45 entries in all, with the
    // case alternating within a run so that equal names differ in their bytes.
    std::vector<std::string> names;
    for (int length = 1; length <= 9; length++)
        for (int i = 0; i < length; i++)
            names.push_back((i % 2 ? "Run" : "rUN") + std::to_string(length));
    // These two are neighbours meant to stay out: Run sorts before all the others, and Run10 falls
    // between Run1 and Run2.
    names.push_back("Run");
    names.push_back("Run10");
    registry_name_index index([&](uint32_t id) { return registry_name::in_codepage(names[id], 1252); });
    for (uint32_t id = 0; id < names.size(); id++)
        index.add(id);
    index.sort();
    for (int length = 1; length <= 9; length++) {
        std::string probe = "RUN" + std::to_string(length);
        std::pair<size_t, size_t> found = index.find(registry_name::in_codepage(probe, 1252));
        EXPECT_EQ(found.second - found.first, (size_t)length) << probe;
        // The count alone would also fit a range of the right length in the wrong place, so each
        // entry in it is compared with the probe.
        for (size_t at = found.first; at < found.second; at++)
            EXPECT_EQ(registry_name_compare(index.name(at), registry_name::in_codepage(probe, 1252)), 0) << probe;
    }
    std::pair<size_t, size_t> all = index.with_prefix(registry_name::in_codepage("run", 1252));
    EXPECT_EQ(all.second - all.first, names.size()) << "every name begins with run";
    std::pair<size_t, size_t> one = index.with_prefix(registry_name::in_codepage("run1", 1252));
    // A prefix range spans different names: the single Run1 and Run10 next to it.
    EXPECT_EQ(one.second - one.first, (size_t)2) << "Run1 and Run10";
}

// Ids 0 and 2 are one name, 1 and 3 another, and 4 stands alone, so it must survive either way.
TEST(registry_name_index, keeps_the_first_or_the_last_of_each_name)
{
    const std::vector<std::string> names = { "a", "B", "A", "b", "c" };
    for (bool last : { false, true }) {
        // Built anew for each turn, because keep_one removes entries from the index.
        registry_name_index index([&](uint32_t id) { return registry_name::in_codepage(names[id], 1252); });
        for (uint32_t id = 0; id < names.size(); id++)
            index.add(id);
        // Entries of one name stand side by side only once sorted, which keep_one relies on to see
        // them as one run.
        index.sort();
        index.keep_one(last);
        std::vector<uint32_t> got;
        for (registry_name_index::entry e : index.entries())
            got.push_back(registry_name_index::id_of(e));
        EXPECT_EQ(got, last ? (std::vector<uint32_t>{ 2, 3, 4 }) : (std::vector<uint32_t>{ 0, 1, 4 }))
            << (last ? "the last" : "the first");
    }
}

// A code-page name and its UTF-16 form are one name, whatever the code page.
TEST(registry_name, code_page_text_compares_as_its_units)
{
    struct {
        const char *name;
        // In the two-byte row the second byte is 5C, a backslash if read alone: it must be
        // consumed with its lead byte and not be taken as an ASCII unit.
        std::string bytes;
        int codepage;
        std::u16string units;
        // The sign expected of the comparison. For E9 against E it is 1, since the folded units
        // are 0xC9 and 0x45.
        int order;
    } cases[] = {
        { "ASCII in other case", "str", 1252, u"STR", 0 },
        { "ASCII, then a letter beyond it in other case", "str\xE9", 1252, u"STR\u00C9", 0 },
        { "ASCII that differs after a letter beyond it", "\xE9" "a", 1252, u"\u00C9b", -1 },
        { "a two-byte character", "\x95\x5C", 932, u"\u8868", 0 },
        { "a lead byte at the end reads as U+0000", "n\x81", 932, std::u16string(u"n\0", 2), 0 },
        { "a NUL is a unit of a name's view", std::string("ab\0c", 4), 1252, std::u16string(u"AB\0C", 4), 0 },
        { "shorter first", "ab", 1252, u"abc", -1 },
        { "a higher unit after", "\xE9", 1252, u"E", 1 },
    };
    for (const auto &c : cases) {
        int got = registry_name_compare(registry_name::in_codepage(c.bytes, c.codepage), registry_name::in_utf16(c.units));
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.order) << c.name;
        // The same units as a file's UTF-16LE bytes.
        std::string le;
        // Low byte first: U+8868 becomes 68 88. A NUL unit adds two zero bytes and stays part of
        // the name, as the view carries its length.
        for (char16_t u : c.units)
            le += (char)(u & 0xFF), le += (char)(u >> 8);
        got = registry_name_compare(registry_name::in_codepage(c.bytes, c.codepage), registry_name::in_utf16le(le));
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.order) << c.name << ", UTF-16LE";
    }
    // A C string's name ends at its NUL, as the registry's ANSI calls end it.
    EXPECT_EQ(registry_name_compare("ab", std::string("ab\0c", 4).c_str(), 1252), 0);
}

} // namespace
