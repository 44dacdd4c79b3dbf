// The registry model behind preview: names compared as the registry
// compares them, the longest name it takes, and the repeats it merges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
        EXPECT_EQ(registry_name_units(c.name, c.codepage) > REGISTRY_MAX_VALUE_NAME, c.result == REG_WRITE_REFUSED);
    }
}

} // namespace
