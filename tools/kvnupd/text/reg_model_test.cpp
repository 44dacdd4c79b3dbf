// The registry model behind preview: names compared as the registry
// compares them, the longest name it takes, and the repeats it merges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "reg_model.h"

namespace {

TEST(registry_name_key, folds_case_as_the_registry_does)
{
    struct {
        const char *name;
        std::string a, b;
        int codepage;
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
    EXPECT_EQ(registry_name_key("ab\xE9", 1252), u"AB\u00C9");
}

TEST(repeated_names, each_repeat_with_its_first)
{
    const std::vector<std::string> names = { "A", "B", "a", "C", "b", "A", "Gr\xF6\xDF" "e", "GR\xD6\xDF" "E" };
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
        for (size_t i = 0; i < c.names.size(); i++)
            words.push_back(i);
        registry_name_partners(
            words, [&](uint32_t i) { return c.names[i].c_str(); }, c.codepage);
        std::vector<std::pair<uint32_t, uint32_t>> got;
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
    for (const std::u16string &key : { registry_name_key(names[1], 936), registry_name_key(names[2], 936) })
        ASSERT_EQ(std::hash<std::u16string>()(key), std::hash<std::u16string>()(registry_name_key(names[0], 936)));
    names.push_back(names[2]);
    std::vector<uint64_t> words = { 0, 1, 2, 3, 4 };
    registry_name_partners(
        words, [&](uint32_t i) { return names[i].c_str(); }, 936);
    EXPECT_EQ(words, (std::vector<uint64_t>{ (uint64_t)2 << 32 | 4, (uint64_t)4 << 32 | 2 }));
}

TEST(reg_model, one_value_per_name_with_the_first_spelling_and_the_last_data)
{
    reg_model model(1252);
    const std::string key = "HKEY_CURRENT_USER\\Software\\Test";
    std::string first;
    EXPECT_EQ(model.value(key, "Str", 1, std::string("a\0", 2)), REG_WRITE_NEW);
    EXPECT_EQ(model.value(key, "STR", 1, std::string("b\0", 2), &first), REG_WRITE_REPLACED);
    EXPECT_EQ(first, "Str");
    EXPECT_EQ(model.value("hkey_current_user\\software\\TEST", "str", 1, std::string("c\0", 2)), REG_WRITE_REPLACED)
        << "key names ignore case too";
    EXPECT_EQ(model.value(key, nullptr, 1, std::string("d\0", 2)), REG_WRITE_NEW);
    EXPECT_EQ(model.value(key, "", 1, std::string("e\0", 2)), REG_WRITE_REPLACED) << "both are the default value";
    EXPECT_EQ(model.render(), "REGEDIT4\n\n[" + key + "]\n\"Str\"=\"c\"\n@=\"e\"\n");
}

TEST(reg_model, names_of_16384_characters_are_refused)
{
    struct {
        std::string name;
        int codepage;
        reg_write_result result;
    } cases[] = {
        { std::string(16383, 'B'), 1252, REG_WRITE_NEW },
        { std::string(16384, 'A'), 1252, REG_WRITE_REFUSED },
        // Two bytes make one character in 932.
        { [] { std::string s; for (int i = 0; i < 8192; i++) s += "\x82\xA0"; return s; }(), 932, REG_WRITE_NEW },
        { [] { std::string s; for (int i = 0; i < 16384; i++) s += "\x82\xA0"; return s; }(), 932, REG_WRITE_REFUSED },
    };
    for (const auto &c : cases) {
        reg_model model(c.codepage);
        EXPECT_EQ(model.value("HKEY_CURRENT_USER\\x", c.name.c_str(), 1, std::string("v\0", 2)), c.result)
            << c.name.size() << " bytes in " << c.codepage;
        EXPECT_EQ(registry_name_units(c.name.c_str(), c.codepage) > REGISTRY_MAX_VALUE_NAME, c.result == REG_WRITE_REFUSED);
    }
}

} // namespace
