// The payload stage of real update runs: the trailer found in the image,
// the translation file, the entries and the zipdll.dll probe.
#include <string>
#include <vector>

#include "fixture.h"
#include "format/stf.h"
#include "format/trailer.h"

namespace {

const std::string vk = version_key;
const std::string settings_key = vk + "\\Settings";
const std::string defaults_key = vk + "\\DefSettings";
const std::string translation_key = vk + "\\Translation";
const char ran_mark[] = "C:\\kvtest\\zipdll-ran.txt";

std::string valid_stf()
{
    return stf_bytes("DE", { { "STR_1", "Hallo" }, { "EXTRA_STR_DEFCAPTION", "Aus der Datei" } });
}

// Names of the values the updater sets, in order, after registration's last.
std::vector<std::string> payload_writes(const std::vector<std::string> &all)
{
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == "FileName")
            return std::vector<std::string>(all.begin() + i + 1, all.end());
    return {};
}

run_options record_writes(std::vector<std::string> *names)
{
    run_options o;
    o.stop_module = "advapi32.dll";
    o.stop_function = "RegSetValueExA";
    o.on_call = [names](HANDLE process, HANDLE thread) {
        names->push_back(debuggee_string(process, call_argument(process, thread, 1)));
        return true;
    };
    return o;
}

class payload : public updater_test {
protected:
    void SetUp() override
    {
        updater_test::SetUp();
        DeleteFileA(ran_mark);
    }

    // update.exe in the test folder: the bare image, zeros up to offset and
    // the given tail (a trailer, whole or cut).
    void put_image(const std::string &tail, long offset = -1)
    {
        write_file(image, bare_image_with(tail, offset));
    }

    std::vector<std::string> names_written;
    run_result run_recorded()
    {
        names_written.clear();
        run_result r = run("DoUpdate", record_writes(&names_written));
        EXPECT_EQ(r.exit_code, 0u) << "nothing in the payload stage fails the run";
        return r;
    }

    void expect_nothing_applied(const run_result &r, const char *what)
    {
        EXPECT_TRUE(r.boxes.empty()) << what;
        EXPECT_TRUE(payload_writes(names_written).empty()) << what;
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, settings_key).empty()) << what;
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, defaults_key).empty()) << what;
    }
};

TEST_F(payload, shipped_image_writes_its_defaults_then_the_probe)
{
    install(folder, shipped_updater());
    run_result r = run_recorded();
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.traces.empty());
    EXPECT_EQ(payload_writes(names_written),
              (std::vector<std::string>{ "Def_WndCaption", "Def_Language", "NoKVNArc" }));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Def_WndCaption", "Selbst-extrahierendes Archiv"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Def_Language", "2"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", "1"));
    EXPECT_TRUE(value_names(HKEY_CURRENT_USER, translation_key).empty()) << "no update.stf, no import";
}

TEST_F(payload, shipped_image_imports_and_deletes_a_valid_translation_first)
{
    install(folder, shipped_updater());
    write_file(folder + "\\update.stf", valid_stf());
    run_result r = run_recorded();
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(payload_writes(names_written),
              (std::vector<std::string>{ "_ID", "STR_1", "EXTRA_STR_DEFCAPTION", "Def_WndCaption",
                                         "Def_WndCaption", "Def_Language", "NoKVNArc" }));
    EXPECT_FALSE(file_present(folder + "\\update.stf")) << "deleted after the import";
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation_key, "_ID", "DE"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, translation_key, "STR_1", "Hallo"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Def_WndCaption", "Selbst-extrahierendes Archiv"))
        << "the trailer's entry comes after the import";
}

TEST_F(payload, bad_translation_ends_the_stage_and_stays)
{
    install(folder, shipped_updater());
    std::string bad = valid_stf();
    bad[20] ^= 1;
    write_file(folder + "\\update.stf", bad);
    write_file(folder + "\\update.inf", "[update]\n");
    run_result r = run_recorded();
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Kelvane Update");
    EXPECT_EQ(r.boxes[0].text, "Invalid checksum for kvnupd.stf");
    EXPECT_TRUE(r.boxes[0].wait_window_open) << "shown during the run";
    EXPECT_TRUE(payload_writes(names_written).empty());
    EXPECT_TRUE(file_present(folder + "\\update.stf"));
    EXPECT_FALSE(file_present(folder + "\\update.inf")) << "the run still succeeds and ends as usual";
}

TEST_F(payload, trailers_the_scan_does_not_find_apply_nothing)
{
    const std::string good = trailer_bytes(1, 1, { { 0, "Found", "yes" } });
    std::string bad_seventh = good;
    bad_seventh[7] = 'X';
    long aligned = trailer_offset((long)read_file(bare_updater()).size());
    struct { const char *name; std::string tail; long offset; } cases[] = {
        { "unaligned by 4", good, aligned + 4 },
        { "unaligned by 1", good, aligned + 1 },
        { "seventh marker byte not NUL, valid trailer after it", bad_seventh + std::string(8 - bad_seventh.size() % 8, '\0') + good, aligned },
        { "record alone in the last 8 bytes, unaligned", good.substr(0, 8), aligned + 3 },
        { "no trailer", "", aligned },
    };
    for (const auto &c : cases) {
        clear_updater_trees();
        write_file(folder + "\\update.stf", valid_stf());
        put_image(c.tail, c.offset);
        run_result r = run_recorded();
        expect_nothing_applied(r, c.name);
        EXPECT_TRUE(file_present(folder + "\\update.stf")) << c.name;
    }
}

// An aligned group that holds the marker text behind any other first byte
// does not stop the scan: the trailer after it is found and applied.
TEST_F(payload, marker_text_without_the_marker_byte_is_passed_over)
{
    const std::string good = trailer_bytes(0, 1, { { 0, "Found", "yes" } });
    for (unsigned char first : { 0x00, 0xDB, 0xDD, 0x5C }) {
        const std::string name = "first byte " + std::to_string(first);
        clear_updater_trees();
        put_image(std::string(1, (char)first) + std::string("KVNUpd\0", 7) + good);
        run_recorded();
        EXPECT_EQ(payload_writes(names_written), (std::vector<std::string>{ "Found", "NoKVNArc" })) << name;
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "Found", "yes")) << name;
    }
}

// Any settings flag but 0 counts as set, not only 1.
TEST_F(payload, settings_flag_other_than_0_or_1_counts_as_set)
{
    for (int flag : { 2, 0x80, 0xFF }) {
        const std::string name = "settings flag " + std::to_string(flag);
        clear_updater_trees();
        put_image(trailer_bytes(0, flag, { { 0, "Flagged", "on" } }));
        run_recorded();
        EXPECT_EQ(payload_writes(names_written), (std::vector<std::string>{ "Flagged", "NoKVNArc" })) << name;
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "Flagged", "on")) << name;
    }
}

TEST_F(payload, settings_flag_and_count)
{
    put_image(trailer_bytes(0, 0, {}));
    run_result r = run_recorded();
    expect_nothing_applied(r, "settings flag 0: no entries and no probe");

    clear_updater_trees();
    put_image(trailer_bytes(0, 1, {}));
    run_recorded();
    EXPECT_EQ(payload_writes(names_written), (std::vector<std::string>{ "NoKVNArc" })) << "count 0 still probes";
}

TEST_F(payload, entries_go_where_their_kind_says)
{
    put_image(trailer_bytes(0, 1, {
        { 0, "Kind0", "s" }, { 1, "Kind1", "d1" }, { 2, "Kind2", "d2" }, { 255, "Kind255", "d255" },
        { 0, "", "default of Settings" }, { 1, "Empty", "" }, { 0, "WithCR", "a\r" },
        { 0, "NoKVNArc", "mine" },
    }));
    run_result r = run_recorded();
    EXPECT_TRUE(r.traces.empty());
    EXPECT_EQ(payload_writes(names_written),
              (std::vector<std::string>{ "Kind0", "Kind1", "Kind2", "Kind255", "", "Empty", "WithCR",
                                         "NoKVNArc", "NoKVNArc" }));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "Kind0", "s"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Kind1", "d1"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Kind2", "d2"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, defaults_key, "Kind255", "d255"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, NULL, "default of Settings"));
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, defaults_key, "Empty", REG_SZ, std::string(1, '\0')));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "WithCR", "a\r")) << "a CR before the LF stays";
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", "1")) << "the probe writes last";
}

TEST_F(payload, import_flag_without_a_file_still_applies_the_entries)
{
    put_image(trailer_bytes(1, 1, { { 0, "After", "import" } }));
    run_recorded();
    EXPECT_EQ(payload_writes(names_written), (std::vector<std::string>{ "After", "NoKVNArc" }));
}

// A trailer cut short at each field: the entries read whole before the cut
// are written in order, and nothing after it, the probe included.
TEST_F(payload, cut_trailers_apply_what_came_whole)
{
    const std::string whole = trailer_bytes(0, 1, { { 0, "First", "one" }, { 1, "Second", "two" } });
    const size_t second_kind = 8 + 3 + 1 + 6 + 4; // record, flags, count, first entry
    struct { const char *name; size_t keep; std::vector<std::string> writes; } cases[] = {
        { "record only", 8, {} },
        { "after the import flag", 9, {} },
        { "after the settings flag", 10, {} },
        { "after the count", 11, {} },
        { "inside the first name", 14, {} },
        { "first value without its LF", 11 + 1 + 6 + 3, {} },
        { "after the first entry", second_kind, { "First" } },
        { "inside the second value", second_kind + 1 + 7 + 2, { "First" } },
        { "last LF missing", whole.size() - 4 - 1, { "First" } },
        { "whole", whole.size(), { "First", "Second", "NoKVNArc" } },
    };
    for (const auto &c : cases) {
        clear_updater_trees();
        put_image(whole.substr(0, c.keep));
        run_recorded();
        EXPECT_EQ(payload_writes(names_written), c.writes) << c.name;
    }
}

TEST_F(payload, overlong_line_ends_the_stage_there)
{
    // Built by hand: the writer refuses such a line.
    std::string t = trailer_bytes(0, 1, { { 0, "Fine", "ok" } });
    t.resize(t.size() - 4);
    t[10] = 3;
    t += std::string(1, '\0') + std::string(254, 'a') + "\n" + "254 is fine\n";
    t += std::string(1, '\0') + std::string(255, 'b') + "\n" + "Tail\nx\n";
    put_image(t + std::string(4, '\0'));
    run_recorded();
    EXPECT_EQ(payload_writes(names_written), (std::vector<std::string>{ "Fine", std::string(254, 'a') }))
        << "the 255-character line and everything after it are not applied";
    EXPECT_FALSE(has_sz(HKEY_CURRENT_USER, settings_key, "Tail", "x"));
}

// The probe loads zipdll.dll from the updater's folder or the system's,
// never from the working folder.
TEST_F(payload, probe_finds_the_library_beside_the_updater_only)
{
    const std::string dll = image_folder() + "\\zipdll-test.dll";
    put_image(trailer_bytes(0, 1, {}));

    ASSERT_TRUE(CopyFileA(dll.c_str(), (folder + "\\zipdll.dll").c_str(), FALSE));
    run_recorded();
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", "0"));
    EXPECT_TRUE(file_present(ran_mark)) << "the copy beside the updater was loaded";

    clear_updater_trees();
    DeleteFileA((folder + "\\zipdll.dll").c_str());
    DeleteFileA(ran_mark);
    std::string work = folder + "\\work";
    make_folders(work);
    ASSERT_TRUE(CopyFileA(dll.c_str(), (work + "\\zipdll.dll").c_str(), FALSE));
    run_options o;
    o.directory = work;
    run_result r = run("DoUpdate", o);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", "1"));
    EXPECT_FALSE(file_present(ran_mark)) << "the planted copy in the working folder never ran";
}

} // namespace
