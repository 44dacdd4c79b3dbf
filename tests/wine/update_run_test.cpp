// Whole update runs of the real update.exe: messages, exit codes, the product
// tree it registers, and what a failed run leaves.
#include <string>

#include "fixture.h"

namespace {

const char usage_text[] =
    "Kelvane will call update automatically.\r\n"
    "Simply place update.exe in the Kelvane folder\r\n"
    "and run Kelvane to perform this update.";

// Counts the debuggee's RegFlushKey calls on HKEY_CURRENT_USER.
run_options count_flushes(int *count)
{
    run_options o;
    o.stop_module = "advapi32.dll";
    o.stop_function = "RegFlushKey";
    o.on_call = [count](HANDLE process, HANDLE thread) {
        // A 32-bit image passes the handle as 0x80000001, zero-extended here.
        if ((DWORD)call_argument(process, thread, 0) == (DWORD)(ULONG_PTR)HKEY_CURRENT_USER)
            ++*count;
        return true;
    };
    return o;
}

using update_run = updater_test;

TEST_F(update_run, usage_mode_shows_the_usage_message_and_exits_minus_two)
{
    run_result r = run("");
    EXPECT_EQ(r.exit_code, 4294967294u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Update");
    EXPECT_EQ(r.boxes[0].text, usage_text); // CR LF between the lines
    EXPECT_TRUE(r.traces.empty());
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "SOFTWARE\\Mirelund"));
}

TEST_F(update_run, success_shows_nothing_and_exits_zero)
{
    write_file(folder + "\\update.inf", "[update]\n");
    int flushes = 0;
    run_result r = run("DoUpdate", count_flushes(&flushes));
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.traces.empty());
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(file_present(folder + "\\update.inf")) << "deleted after success";
}

TEST_F(update_run, success_without_update_inf)
{
    run_result r = run("DoUpdate");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, version_key));
}

TEST_F(update_run, registers_the_product_tree_exactly)
{
    ASSERT_EQ(run("DoUpdate").exit_code, 0u);
    const std::string pk = product_key, vk = version_key;
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, pk, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4)));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk, "Version", "2.5"));
    EXPECT_EQ(value_names(HKEY_CURRENT_USER, pk), (std::vector<std::string>{ "Installed", "Version" }));
    EXPECT_EQ(subkey_names(HKEY_CURRENT_USER, pk), (std::vector<std::string>{ "2.5" }));

    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, NULL, "Copyright (C) 2001 Mirelund"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "InstallPath", folder));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "Location", folder + "\\kelvane.exe"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "Release", "21 May 2001"));
    EXPECT_EQ(value_names(HKEY_CURRENT_USER, vk),
              (std::vector<std::string>{ "", "InstallPath", "Location", "Release" }));
    EXPECT_EQ(subkey_names(HKEY_CURRENT_USER, vk),
              (std::vector<std::string>{ "DefSettings", "Settings", "Translation" }));
    // The bare image carries no trailer: nothing but registration is written.
    for (const char *sub : { "Settings", "DefSettings", "Translation" }) {
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\" + sub).empty()) << sub;
        EXPECT_TRUE(subkey_names(HKEY_CURRENT_USER, vk + "\\" + sub).empty()) << sub;
    }
}

// The other tests reach the keys through the harness's names, which come
// from the same header as the updater's: here the paths are spelt out, so a
// misspelt key path cannot move the updater and the tests alike.
TEST_F(update_run, writes_at_the_fixed_key_paths)
{
    ASSERT_EQ(run_image(install(folder, shipped_updater()), "DoUpdate").exit_code, 0u);
    const char vendor[] = "SOFTWARE\\Mirelund";
    const std::string pk = std::string(vendor) + "\\Kelvane", vk = pk + "\\2.5";
    const char app_paths[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe";
    const char winzip_vendor[] = "Software\\Nico Mak Computing";
    const std::string winzip = std::string(winzip_vendor) + "\\WinZip\\Programs";

    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, pk, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4)));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "InstallPath", folder));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc", "1"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\DefSettings", "Def_Language", "2"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, vk + "\\Translation"));
    EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths, "Path", folder));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip, "zip2exe", folder + "\\kelvane.exe"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn", NULL, "KelvaneProject"));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Open\\Command"));

    EXPECT_EQ(product_key, pk);
    EXPECT_EQ(version_key, vk);
    EXPECT_STREQ(app_paths_key, app_paths);
    EXPECT_EQ(winzip_key, winzip);
    std::vector<std::string> trees;
    for (const update_tree &tree : update_trees)
        trees.push_back(std::string(registration_root_name(tree.root)) + "\\" + tree.key);
    EXPECT_EQ(trees, (std::vector<std::string>{ "HKEY_CURRENT_USER\\" + std::string(vendor),
                                                "HKEY_LOCAL_MACHINE\\" + std::string(app_paths),
                                                "HKEY_CURRENT_USER\\" + std::string(winzip_vendor),
                                                "HKEY_CLASSES_ROOT\\.kvn", "HKEY_CLASSES_ROOT\\KelvaneProject" }));
}

TEST_F(update_run, second_run_keeps_other_releases_and_unnamed_values)
{
    const std::string pk = product_key, vk = version_key;
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, pk, "Version", "2.4"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, pk, "Licence", "kept"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, pk + "\\2.4", "InstallPath", "C:\\Old"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, pk + "\\2.4\\Settings", "Colour", "red"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, vk + "\\Settings", "Window", "max"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, vk + "\\Translation", "STR_1", "Hallo"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, vk, "InstallPath", "C:\\Elsewhere"), ERROR_SUCCESS);

    ASSERT_EQ(run("DoUpdate").exit_code, 0u);
    std::string first;
    export_tree(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "SOFTWARE\\Mirelund", first);
    ASSERT_EQ(run("DoUpdate").exit_code, 0u);
    std::string second;
    export_tree(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "SOFTWARE\\Mirelund", second);
    EXPECT_EQ(first, second) << "a second run changes nothing";

    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk, "Version", "2.5"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk, "Licence", "kept"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk + "\\2.4", "InstallPath", "C:\\Old"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk + "\\2.4\\Settings", "Colour", "red"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "Window", "max"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Translation", "STR_1", "Hallo"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "InstallPath", folder)) << "named values are rewritten";
}

TEST_F(update_run, failed_registration_warns_after_the_window_is_gone)
{
    // The registry refuses the version key under a volatile product key,
    // after Installed and Version have gone into it.
    ASSERT_EQ(make_volatile(HKEY_CURRENT_USER, product_key), ERROR_SUCCESS);
    write_file(folder + "\\update.inf", "[update]\n");
    int flushes = 0;
    run_result r = run("DoUpdate", count_flushes(&flushes));
    EXPECT_EQ(r.exit_code, 4294967295u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Update");
    EXPECT_EQ(r.boxes[0].text, failure_warning_text); // LF alone, no full stop at the end
    EXPECT_FALSE(r.boxes[0].wait_window_open);
    EXPECT_TRUE(r.traces.empty()) << "the first half traces nothing";
    EXPECT_EQ(flushes, 0) << "no flush after a failed registration";
    EXPECT_TRUE(file_present(folder + "\\update.inf")) << "kept after a failure";

    // What was written before the failing step stays.
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, product_key, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4)));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, product_key, "Version", "2.5"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, version_key));
}

// The shipped image whose registration fails at the file type, after the
// version key and its subkeys were made: the payload stage never runs, so
// update.stf stays as it was and no setting is written, not even NoKVNArc.
TEST_F(update_run, failed_registration_with_the_shipped_image_applies_no_payload)
{
    install(folder, shipped_updater());
    const std::string stf = stf_bytes("DE", { { "STR_1", "Hallo" }, { "EXTRA_STR_DEFCAPTION", "Archiv" } });
    write_file(folder + "\\update.stf", stf);
    write_file(folder + "\\update.inf", "[update]\n");
    ASSERT_EQ(make_volatile(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Edit"), ERROR_SUCCESS);

    run_result r = run("DoUpdate");
    EXPECT_EQ(r.exit_code, 4294967295u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Update");
    EXPECT_EQ(r.boxes[0].text, failure_warning_text);
    EXPECT_TRUE(r.traces.empty());
    EXPECT_EQ(read_file(folder + "\\update.stf"), stf) << "update.stf stays, unchanged";
    EXPECT_TRUE(file_present(folder + "\\update.inf"));
    const std::string vk = version_key;
    for (const char *sub : { "Settings", "DefSettings", "Translation" }) {
        EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, vk + "\\" + sub)) << sub << " was made by registration";
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\" + sub).empty()) << sub << " holds no setting";
    }
}

} // namespace
