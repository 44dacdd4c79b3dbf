// The registry model behind preview: one value per name as the registry
// compares names, and the longest name it takes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "reg_model.h"

namespace {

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
