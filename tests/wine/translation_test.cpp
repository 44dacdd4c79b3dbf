// import_translation_file against real files, the real registry and real
// message boxes.
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "format/bytes.h"
#include "format/stf.h"

namespace {

const std::string vk = version_key;
using pairs = std::vector<std::pair<std::string, std::string>>;

std::string stf(const char *id, const pairs &in)
{
    std::vector<stf_pair> p;
    for (const auto &kv : in)
        p.push_back({ kv.first.c_str(), kv.second.c_str() });
    return stf_bytes(id, p);
}

// A file around a raw body, with a total length and checksum to match.
std::string stf_with_body(const std::string &body, const char *id = "EN")
{
    std::string f = "{STF2}" + std::string(8, '\0') + std::string(id, 2) + body;
    write_le32((unsigned char *)&f[6], (uint32_t)f.size());
    write_le32((unsigned char *)&f[10], (uint32_t)stf_checksum((const unsigned char *)body.data(), (long)body.size()));
    return f;
}

pairs values_of(const std::string &key)
{
    pairs out;
    for (const std::string &name : value_names(HKEY_CURRENT_USER, key)) {
        reg_value v = read_value(HKEY_CURRENT_USER, key, name.c_str());
        EXPECT_EQ(v.type, (DWORD)REG_SZ) << key << " " << name;
        out.push_back({ name, std::string(v.data.c_str()) });
    }
    return out;
}

struct import_case {
    const char *name;
    std::string file;
    DWORD result;
    const char *message;      // nullptr: no message box
    pairs translation;        // every value of Translation afterwards
    pairs def_settings;       // every value of DefSettings afterwards
};

const char bad_marker[] = "Invalid STF translation file, kvnupd.stf";
const char bad_checksum[] = "Invalid checksum for kvnupd.stf";

std::vector<import_case> import_cases()
{
    const std::string good = stf("EN", { { "STR_1", "Hallo" }, { "STR_2", "Welt" } });
    auto with = [&](auto change) { std::string f = good; change(f); return f; };
    return {
        { "smallest file", stf("", {}), 1, nullptr, { { "_ID", "" } }, {} },
        { "example file", stf("EN", { { "A", "B" } }), 1, nullptr, { { "_ID", "EN" }, { "A", "B" } }, {} },
        { "identifier 00 41", stf_with_body(std::string(1, '\0'), std::string("\0A", 2).c_str()), 1, nullptr, { { "_ID", "" } }, {} },
        { "identifier 41 00", stf_with_body(std::string(1, '\0'), std::string("A\0", 2).c_str()), 1, nullptr, { { "_ID", "A" } }, {} },
        { "lower-case marker", with([](std::string &f) { f.replace(0, 6, "{stf2}"); }), 0, bad_marker, {}, {} },
        { "length one more", with([](std::string &f) { write_le32((unsigned char *)&f[6], (uint32_t)f.size() + 1); }), 0, nullptr, {}, {} },
        { "length one less", with([](std::string &f) { write_le32((unsigned char *)&f[6], (uint32_t)f.size() - 1); }), 0, nullptr, {}, {} },
        { "body byte changed", with([](std::string &f) { f[17] ^= 1; }), 0, bad_checksum, {}, {} },
        { "checksum byte-reversed", with([](std::string &f) { std::swap(f[10], f[13]); std::swap(f[11], f[12]); }), 0, bad_checksum, {}, {} },
        { "mixed-case default caption", stf("EN", { { "Extra_Str_DefCaption", "Archiv" } }), 1, nullptr,
          { { "_ID", "EN" }, { "Extra_Str_DefCaption", "Archiv" } }, { { "Def_WndCaption", "Archiv" } } },
        { "empty value", stf("EN", { { "STR_EMPTY", "" } }), 1, nullptr, { { "_ID", "EN" }, { "STR_EMPTY", "" } }, {} },
        { "_ID in the body", stf("EN", { { "_ID", "DE" } }), 1, nullptr, { { "_ID", "DE" } }, {} },
        { "a name twice", stf("EN", { { "STR", "first" }, { "STR", "second" } }), 1, nullptr, { { "_ID", "EN" }, { "STR", "second" } }, {} },
        { "bytes behind the terminator", stf_with_body(std::string("K\0V\0\0X\0Y\0", 10)), 1, nullptr, { { "_ID", "EN" }, { "K", "V" } }, {} },
        { "no terminator", stf_with_body(std::string("K\0V\0", 4)), 0, nullptr, {}, {} },
        { "value runs to the end", stf_with_body(std::string("K\0V", 3)), 0, nullptr, {}, {} },
        { "header alone", with([](std::string &f) { f.resize(16); write_le32((unsigned char *)&f[6], 16); write_le32((unsigned char *)&f[10], 0); }), 0, nullptr, {}, {} },
        { "16 bytes without the marker", std::string("{STF1}\x10\0\0\0\0\0\0\0EN", 16), 0, bad_marker, {}, {} },
        { "15 bytes", good.substr(0, 15), 0, nullptr, {}, {} },
        { "empty file", "", 0, nullptr, {}, {} },
    };
}

class translation_import : public updater_test {};

TEST_F(translation_import, checks_then_writes)
{
    for (const import_case &c : import_cases()) {
        clear_updater_trees();
        make_installed();
        std::string path = folder + "\\update.stf";
        write_file(path, c.file);
        run_result r = run_probe("import " + path);
        EXPECT_EQ(r.exit_code, c.result) << c.name;
        if (c.message) {
            ASSERT_EQ(r.boxes.size(), 1u) << c.name;
            EXPECT_EQ(r.boxes[0].caption, "Kelvane Update") << c.name;
            EXPECT_EQ(r.boxes[0].text, c.message) << c.name;
        } else {
            EXPECT_TRUE(r.boxes.empty()) << c.name;
        }
        EXPECT_TRUE(r.traces.empty()) << c.name;
        EXPECT_EQ(values_of(vk + "\\Translation"), c.translation) << c.name;
        EXPECT_EQ(values_of(vk + "\\DefSettings"), c.def_settings) << c.name;
        EXPECT_EQ(read_file(path), c.file) << c.name << ": the import never changes the file";
    }
}

TEST_F(translation_import, missing_file_is_rejected_silently)
{
    make_installed();
    run_result r = run_probe("import " + folder + "\\update.stf");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
}

// Every write fails and is traced, and the import still succeeds.
TEST_F(translation_import, missing_translation_key_traces_each_write)
{
    make_installed();
    delete_tree(HKEY_CURRENT_USER, vk + "\\Translation");
    std::string path = folder + "\\update.stf";
    write_file(path, stf("EN", { { "STR_1", "a" }, { "EXTRA_STR_DEFCAPTION", "b" } }));
    run_result r = run_probe("import " + path);
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.traces, (std::vector<std::string>{ "RegOpenKey failed @ update (324)",
                                                    "RegOpenKey failed @ update (324)",
                                                    "RegOpenKey failed @ update (324)" }));
    EXPECT_EQ(values_of(vk + "\\DefSettings"), (pairs{ { "Def_WndCaption", "b" } }));
}

} // namespace
