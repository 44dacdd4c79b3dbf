// Hostile inputs to the whole updater: each ends with its defined result,
// a clean exit, and nothing written where nothing is due.
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "format/bytes.h"
#include "format/stf.h"
#include "format/trailer.h"

namespace {

const std::string vk = version_key;

class hostile : public updater_test {
protected:
    void put_trailer(const std::string &tail)
    {
        write_file(image, bare_image_with(tail));
    }
};

// update.stf files the import must turn away or take, whatever their size.
TEST_F(hostile, translation_files)
{
    const std::string small = stf_bytes("EN", { { "STR_1", "Hallo" } });

    // 64 MiB: one pair, then junk behind the terminator that the length and
    // checksum cover.
    std::string big = small;
    big.resize((size_t)64 << 20, '\x5A');
    write_le32((unsigned char *)&big[6], (uint32_t)big.size());
    write_le32((unsigned char *)&big[10],
               (uint32_t)stf_checksum((const unsigned char *)big.data() + 16, (long)big.size() - 16));
    std::string four_gib = small;
    write_le32((unsigned char *)&four_gib[6], 0xFFFFFFFFu);

    struct { const char *name; std::string file; bool accepted; } cases[] = {
        { "0 bytes", "", false },
        { "64 MiB", big, true },
        { "total length 4 GiB", four_gib, false },
    };
    for (const auto &c : cases) {
        clear_updater_trees();
        install(folder, shipped_updater());
        write_file(folder + "\\update.stf", c.file);
        run_result r = run();
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        EXPECT_TRUE(r.boxes.empty()) << c.name;
        EXPECT_EQ(file_present(folder + "\\update.stf"), !c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Translation", "STR_1", "Hallo")) << c.name;
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc", "1")) << c.name;
        } else {
            EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\Translation").empty()) << c.name;
            EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\Settings").empty()) << c.name;
        }
    }
}

TEST_F(hostile, largest_trailer_the_format_holds)
{
    std::vector<std::string> names, values;
    std::vector<trailer_entry> entries;
    for (int i = 0; i < 255; i++) {
        char index[8];
        snprintf(index, sizeof index, "%03d", i);
        names.push_back(std::string(251, 'n') + index);
        values.push_back(std::string(251, 'v') + index);
    }
    for (int i = 0; i < 255; i++)
        entries.push_back({ i % 2, names[i].c_str(), values[i].c_str() });
    std::string t = trailer_bytes(0, 1, entries);
    ASSERT_GT(t.size(), 255u * 510);
    put_trailer(t);
    run_result r = run();
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.traces.empty());
    EXPECT_EQ(value_names(HKEY_CURRENT_USER, vk + "\\Settings").size(), 128u + 1) << "with NoKVNArc";
    EXPECT_EQ(value_names(HKEY_CURRENT_USER, vk + "\\DefSettings").size(), 127u);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", names[254].c_str(), values[254]));
}

TEST_F(hostile, random_bytes_after_a_valid_marker)
{
    std::mt19937 random(20261213);
    for (int round = 0; round < 12; round++) {
        clear_updater_trees();
        std::string tail = std::string("\xDCKVNUpd\0", 8);
        size_t length = random() % 4096;
        for (size_t i = 0; i < length; i++)
            tail += (char)(random() % 256);
        put_trailer(tail);
        run_result r = run();
        EXPECT_EQ(r.exit_code, 0u) << "round " << round;
        EXPECT_FALSE(r.timed_out) << "round " << round;
        EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, vk)) << "round " << round;
    }
}

// A third party left a Version too long for the settings writer's buffer:
// registration replaces it first, so the run and its settings go through.
TEST_F(hostile, overlong_version_left_by_a_third_party)
{
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, product_key, "Version", std::string(600, '7')), ERROR_SUCCESS);
    install(folder, shipped_updater());
    run_result r = run();
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.traces.empty());
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, product_key, "Version", "2.5"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\DefSettings", "Def_Language", "2"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc", "1"));
}

} // namespace
