// The second half of registration: App Paths, WinZip's key and the .kvn file
// type, written for real and made to fail for real.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const char open_command_key[] = "KelvaneProject\\Shell\\Open\\Command";
const char edit_command_key[] = "KelvaneProject\\Shell\\Edit\\Command";
const char compile_command_key[] = "KelvaneProject\\Shell\\Compile\\Command";

// Every value of the second half, exactly, for an install folder.
void expect_outside_entries(const std::string &where)
{
    const std::string main_program = where + "\\kelvane.exe";
    EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, NULL, main_program));
    EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, "Path", where));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe", main_program));
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, winzip_key, "zip2exe_init", REG_SZ, std::string("1", 2)));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn", NULL, "KelvaneProject"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject", NULL, "Kelvane Project File"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, open_command_key, NULL, "\"" + main_program + "\" \"%1\""));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, edit_command_key, NULL, "notepad \"%1\""));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, compile_command_key, NULL, "\"" + where + "\\kvncmd.exe\" \"%1\""));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\QuickView", NULL, "*"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\DefaultIcon", NULL, main_program + ",0"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn\\ShellNew", "FileName", "template.kvn"));
}

using registration = updater_test;

TEST_F(registration, writes_every_outside_entry)
{
    ASSERT_EQ(run().exit_code, 0u);
    expect_outside_entries(folder);
    EXPECT_EQ(value_names(HKEY_LOCAL_MACHINE, app_paths_key), (std::vector<std::string>{ "", "Path" }));
    EXPECT_EQ(value_names(HKEY_CURRENT_USER, winzip_key),
              (std::vector<std::string>{ "zip2exe", "zip2exe_init" }));
}

TEST_F(registration, quotes_commands_for_a_folder_with_spaces)
{
    std::string where = folder + "\\Program Files\\Kelvane";
    ASSERT_EQ(run_image(install(where), "DoUpdate").exit_code, 0u);
    expect_outside_entries(where);
}

// The longest folder the run accepts gives a 255-character main program
// path; its quoted Open command (262 characters) is written whole.
TEST_F(registration, longest_folder_gives_whole_commands)
{
    std::string where = folder_of_length(243);
    remove_folder("C:\\kvtest\\long");
    ASSERT_EQ(run_image(install(where), "DoUpdate").exit_code, 0u);
    expect_outside_entries(where);
    EXPECT_EQ(read_value(HKEY_CLASSES_ROOT, open_command_key, NULL).data.size(), 263u);
}

TEST_F(registration, second_run_changes_nothing_and_keeps_unnamed_entries)
{
    ASSERT_EQ(put_string(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Print\\Command", NULL, "print.exe \"%1\""), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CLASSES_ROOT, ".kvn", "Content Type", "application/x-kelvane"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CLASSES_ROOT, edit_command_key, "Extra", "kept"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, winzip_key, "wzzip", "C:\\WinZip\\wzzip.exe"), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_LOCAL_MACHINE, app_paths_key, "UseUrl", "1"), ERROR_SUCCESS);

    auto snapshot = [] {
        std::string out;
        export_updater_trees(out);
        return out;
    };
    ASSERT_EQ(run().exit_code, 0u);
    std::string first = snapshot();
    ASSERT_EQ(run().exit_code, 0u);
    EXPECT_EQ(snapshot(), first);

    expect_outside_entries(folder);
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Print\\Command", NULL, "print.exe \"%1\""));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn", "Content Type", "application/x-kelvane"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, edit_command_key, "Extra", "kept"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "wzzip", "C:\\WinZip\\wzzip.exe"));
    EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, "UseUrl", "1"));
}

// The Edit verb's key cannot be made (a volatile parent): the entries before
// it stay, none after it is written, and the run fails without a trace.
TEST_F(registration, file_type_stops_at_its_first_failed_write)
{
    ASSERT_EQ(put_string(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell", "x", "y"), ERROR_SUCCESS);
    RegDeleteValueA(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell"); // keep the key only
    ASSERT_EQ(make_volatile(HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Edit"), ERROR_SUCCESS);
    write_file(folder + "\\update.inf", "[update]\n");

    run_result r = run();
    EXPECT_EQ(r.exit_code, 4294967295u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Update");
    EXPECT_TRUE(r.traces.empty()) << "a key that cannot be made is not traced";
    EXPECT_TRUE(file_present(folder + "\\update.inf"));

    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn", NULL, "KelvaneProject"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject", NULL, "Kelvane Project File"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, open_command_key, NULL, "\"" + folder + "\\kelvane.exe\" \"%1\""));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, edit_command_key));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, compile_command_key));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject\\QuickView"));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject\\DefaultIcon"));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn\\ShellNew"));
}

// No write access to the App Paths key: the entry is missing, everything
// else is written and the run succeeds.
TEST_F(registration, app_paths_failure_is_ignored)
{
    ASSERT_EQ(lock_key(HKEY_LOCAL_MACHINE, app_paths_key), ERROR_SUCCESS);
    run_result r = run();
    EXPECT_EQ(unlock_key(HKEY_LOCAL_MACHINE, app_paths_key), ERROR_SUCCESS);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.traces.empty()) << "a key that cannot be opened is not traced";
    EXPECT_TRUE(value_names(HKEY_LOCAL_MACHINE, app_paths_key).empty());
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe", folder + "\\kelvane.exe"));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn\\ShellNew", "FileName", "template.kvn"));
}

// A user without write access under HKEY_LOCAL_MACHINE, as a standard user
// is: App Paths and the .kvn key both refuse the updater. App Paths is
// skipped; the file type fails the run before the payload, so the product
// tree and WinZip's key are written, no translation or setting is, and
// update.stf and update.inf stay.
TEST_F(registration, without_write_access_to_the_file_type_the_run_fails)
{
    install(folder, shipped_updater());
    write_file(folder + "\\update.stf", stf_bytes("DE", { { "STR_1", "Hallo" } }));
    write_file(folder + "\\update.inf", "[update]\n");
    ASSERT_EQ(lock_key(HKEY_LOCAL_MACHINE, app_paths_key), ERROR_SUCCESS);
    ASSERT_EQ(lock_key(HKEY_CLASSES_ROOT, ".kvn"), ERROR_SUCCESS);
    run_result r = run();
    EXPECT_EQ(unlock_key(HKEY_CLASSES_ROOT, ".kvn"), ERROR_SUCCESS);
    EXPECT_EQ(unlock_key(HKEY_LOCAL_MACHINE, app_paths_key), ERROR_SUCCESS);

    EXPECT_EQ(r.exit_code, 4294967295u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].caption, "Update");
    EXPECT_TRUE(r.traces.empty()) << "a key that cannot be opened is not traced";
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", folder));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe_init", "1"));
    EXPECT_TRUE(value_names(HKEY_LOCAL_MACHINE, app_paths_key).empty());
    EXPECT_TRUE(value_names(HKEY_CLASSES_ROOT, ".kvn").empty());
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject"));
    const std::string vk = version_key;
    for (const char *subkey : { "\\Translation", "\\DefSettings", "\\Settings" })
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + subkey).empty()) << subkey << ": no payload";
    EXPECT_TRUE(file_present(folder + "\\update.stf"));
    EXPECT_TRUE(file_present(folder + "\\update.inf"));
}

// WinZip's key cannot be made or opened: the stage fails there, untraced,
// and the file type is not written.
TEST_F(registration, winzip_failure_fails_the_stage_untraced)
{
    struct { const char *name; bool volatile_parent; } cases[] = {
        { "volatile WinZip parent", true },
        { "locked Programs key", false },
    };
    for (const auto &c : cases) {
        clear_updater_trees();
        LONG made = c.volatile_parent
                        ? make_volatile(HKEY_CURRENT_USER, "Software\\Nico Mak Computing\\WinZip")
                        : lock_key(HKEY_CURRENT_USER, winzip_key);
        ASSERT_EQ(made, ERROR_SUCCESS) << c.name;
        run_result r = run();
        unlock_key(HKEY_CURRENT_USER, winzip_key);
        EXPECT_EQ(r.exit_code, 4294967295u) << c.name;
        EXPECT_EQ(r.boxes.size(), 1u) << c.name;
        EXPECT_TRUE(r.traces.empty()) << c.name;
        EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, "Path", folder)) << c.name;
        EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn")) << c.name;
    }
}

// A value write that fails after its key was made: the harness deletes the
// key while the updater holds it open, at the moment it calls
// RegSetValueExA, and the registry refuses the write (1018).
run_options delete_key_before_set(const std::string &name, const std::string &data,
                                  HKEY root, const std::string &key)
{
    run_options o;
    o.stop_module = "advapi32.dll";
    o.stop_function = "RegSetValueExA";
    o.on_call = [=](HANDLE process, HANDLE thread) {
        if (debuggee_string(process, call_argument(process, thread, 1)) == name
            && debuggee_string(process, call_argument(process, thread, 4)) == data) {
            EXPECT_EQ(delete_tree(root, key), ERROR_SUCCESS) << key;
        }
        return true;
    };
    return o;
}

TEST_F(registration, failed_value_write_is_traced_453)
{
    // App Paths: traced, and the stage goes on.
    run_result r = run("DoUpdate", delete_key_before_set("Path", folder, HKEY_LOCAL_MACHINE, app_paths_key));
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.traces, (std::vector<std::string>{ "RegSetValueEx failed @ update (453)" }));
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn\\ShellNew", "FileName", "template.kvn"));

    // The icon text: traced, and the stage ends before the ShellNew entry.
    clear_updater_trees();
    r = run("DoUpdate", delete_key_before_set("", folder + "\\kelvane.exe,0", HKEY_CLASSES_ROOT,
                                              "KelvaneProject\\DefaultIcon"));
    EXPECT_EQ(r.exit_code, 4294967295u);
    EXPECT_EQ(r.traces, (std::vector<std::string>{ "RegSetValueEx failed @ update (453)" }));
    EXPECT_EQ(r.boxes.size(), 1u);
    EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, "KelvaneProject\\QuickView", NULL, "*"));
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn\\ShellNew"));
}

// The registry refuses one value write for real: when the updater calls
// RegSetValueExA for that value, the harness hands the call a value name of
// 16,384 characters, which the registry turns away (87), leaving the key
// and every earlier write as they were.
run_options refuse_write(const std::string &name, const std::string &data, int *refused)
{
    run_options o;
    o.stop_module = "advapi32.dll";
    o.stop_function = "RegSetValueExA";
    o.calls_from_image_only = true;
    o.on_call = [=](HANDLE process, HANDLE thread) {
        if (debuggee_string(process, call_argument(process, thread, 1)) == name
            && debuggee_string(process, call_argument(process, thread, 4)) == data) {
            DWORD64 long_name = debuggee_copy(process, std::string(16384, 'n'));
            EXPECT_NE(long_name, 0u);
            EXPECT_TRUE(set_call_argument(process, thread, 1, long_name));
            ++*refused;
        }
        return true;
    };
    return o;
}

struct refused_write_case {
    const char *name;
    std::string value, data;   // the write that is refused
    DWORD exit_code;
    std::vector<std::string> traces;
    // Checks of what stays written and what is never written.
    std::function<void(const std::string &folder)> check;
};

TEST_F(registration, a_refused_write_has_the_outcome_of_its_step)
{
    const std::string pk = product_key, vk = version_key;
    const std::string one("\x01\0\0\0", 4);
    const refused_write_case cases[] = {
        { "Version", "Version", "2.5", 4294967295u, {},
          [&](const std::string &) {
              EXPECT_TRUE(has_value(HKEY_CURRENT_USER, pk, "Installed", REG_DWORD, one));
              EXPECT_TRUE(lacks_value(HKEY_CURRENT_USER, pk, "Version"));
              EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, vk));
              EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, app_paths_key));
              EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, winzip_key));
              EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn"));
          } },
        { "Location", "Location", "", 4294967295u, {},
          [&](const std::string &where) {
              EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk, "Version", "2.5"));
              EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, NULL, "Copyright (C) 2001 Mirelund"));
              EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "InstallPath", where));
              EXPECT_EQ(value_names(HKEY_CURRENT_USER, vk), (std::vector<std::string>{ "", "InstallPath" }));
              EXPECT_TRUE(subkey_names(HKEY_CURRENT_USER, vk).empty()) << "no Settings, DefSettings, Translation";
              EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, app_paths_key));
              EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, winzip_key));
              EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn"));
          } },
        { "zip2exe", "zip2exe", "", 4294967295u, {},
          [&](const std::string &where) {
              EXPECT_EQ(subkey_names(HKEY_CURRENT_USER, vk),
                        (std::vector<std::string>{ "DefSettings", "Settings", "Translation" }));
              EXPECT_TRUE(has_sz(HKEY_LOCAL_MACHINE, app_paths_key, "Path", where));
              EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, winzip_key)) << "the key was made";
              EXPECT_TRUE(value_names(HKEY_CURRENT_USER, winzip_key).empty()) << "zip2exe_init never written";
              EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn"));
              EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject"));
          } },
        { "App Paths default value", "", "", 0u, { "RegSetValueEx failed @ update (453)" },
          [&](const std::string &) {
              EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, app_paths_key));
              EXPECT_EQ(value_names(HKEY_LOCAL_MACHINE, app_paths_key), (std::vector<std::string>{ "Path" }))
                  << "Path is written after the refused default value";
              EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe_init", "1"));
              EXPECT_TRUE(has_sz(HKEY_CLASSES_ROOT, ".kvn\\ShellNew", "FileName", "template.kvn"));
          } },
    };
    for (const refused_write_case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_updater_trees();
        write_file(folder + "\\update.inf", "[update]\n");
        // Location, zip2exe and the App Paths default all hold the main program's path.
        const std::string data = c.data.empty() && c.value != "Version" ? folder + "\\kelvane.exe" : c.data;
        int refused = 0;
        run_result r = run("DoUpdate", refuse_write(c.value, data, &refused));
        EXPECT_EQ(refused, 1) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.traces, c.traces) << c.name;
        EXPECT_EQ(r.boxes.size(), c.exit_code ? 1u : 0u) << c.name;
        EXPECT_EQ(file_present(folder + "\\update.inf"), c.exit_code != 0) << c.name;
        c.check(folder);
    }
}

// Every value registration writes, in the order of writing, as the image
// hands it to RegSetValueExA: the key as opened, the name, the type and the
// bytes with the length passed. The stored values alone cannot show the
// order, nor a string written without its NUL.
TEST_F(registration, writes_every_value_in_order)
{
    const std::string main_program = folder + "\\kelvane.exe";
    auto sz = [](const std::string &text) { return std::string(text.c_str(), text.size() + 1); };
    const std::string product = "HKCU\\SOFTWARE\\Mirelund\\Kelvane";
    const std::string release = product + "\\2.5";
    const std::string app_paths = "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe";
    const std::string winzip = "HKCU\\Software\\Nico Mak Computing\\WinZip\\Programs";
    const std::vector<value_write> expected = {
        { product, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4) },
        { product, "Version", REG_SZ, sz("2.5") },
        { release, "", REG_SZ, sz("Copyright (C) 2001 Mirelund") },
        { release, "InstallPath", REG_SZ, sz(folder) },
        { release, "Location", REG_SZ, sz(main_program) },
        { release, "Release", REG_SZ, sz("21 May 2001") },
        { app_paths, "", REG_SZ, sz(main_program) },
        { app_paths, "Path", REG_SZ, sz(folder) },
        { winzip, "zip2exe", REG_SZ, sz(main_program) },
        { winzip, "zip2exe_init", REG_SZ, sz("1") },
        { "HKCR\\.kvn", "", REG_SZ, sz("KelvaneProject") },
        { "HKCR\\KelvaneProject", "", REG_SZ, sz("Kelvane Project File") },
        { "HKCR\\KelvaneProject\\Shell\\Open\\Command", "", REG_SZ, sz("\"" + main_program + "\" \"%1\"") },
        { "HKCR\\KelvaneProject\\Shell\\Edit\\Command", "", REG_SZ, sz("notepad \"%1\"") },
        { "HKCR\\KelvaneProject\\Shell\\Compile\\Command", "", REG_SZ, sz("\"" + folder + "\\kvncmd.exe\" \"%1\"") },
        { "HKCR\\KelvaneProject\\QuickView", "", REG_SZ, sz("*") },
        { "HKCR\\KelvaneProject\\DefaultIcon", "", REG_SZ, sz(main_program + ",0") },
        { "HKCR\\.kvn\\ShellNew", "FileName", REG_SZ, sz("template.kvn") },
    };
    run_result r = run();
    ASSERT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.audit.writes, expected);
}

// Where each key lands, per image. 64-bit programs (Explorer, the shell)
// read the 64-bit registry view. A 32-bit image on 64-bit Windows writes
// HKEY_LOCAL_MACHINE\\SOFTWARE to the 32-bit view unless it asks for the
// 64-bit one (KEY_WOW64_64KEY), so App Paths asks for it; for the x86_64
// image, and on 32-bit Windows, the flag changes nothing. HKEY_CLASSES_ROOT's file types and the
// product and WinZip trees under HKEY_CURRENT_USER\\Software are shared
// between the views: no image asks for a view there, and nothing lands in
// the 32-bit classes' own branch.
TEST_F(registration, every_key_lands_where_64_bit_programs_read_it)
{
    std::vector<std::pair<std::string, DWORD>> creations; // (key, samDesired)
    run_options o;
    o.stop_module = "advapi32.dll";
    o.stop_function = "RegCreateKeyExA";
    o.calls_from_image_only = true;
    o.on_call = [&](HANDLE process, HANDLE thread) {
        creations.push_back({ debuggee_string(process, call_argument(process, thread, 1)),
                              (DWORD)call_argument(process, thread, 5) });
        return true;
    };
    ASSERT_EQ(run("DoUpdate", o).exit_code, 0u);
    expect_outside_entries(folder);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", folder));

    ASSERT_FALSE(creations.empty());
    for (const auto &c : creations) {
        const bool app_paths = c.first == app_paths_key;
        const DWORD view = c.second & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
        EXPECT_EQ(c.second & ~(DWORD)(KEY_WOW64_64KEY | KEY_WOW64_32KEY), (DWORD)KEY_ALL_ACCESS) << c.first;
        EXPECT_EQ(view, app_paths ? (DWORD)KEY_WOW64_64KEY : 0u)
            << c.first << ": the registry view asked for by the " << image_name() << " image";
    }
    for (const char *key : { "SOFTWARE\\Classes\\Wow6432Node\\.kvn", "SOFTWARE\\Classes\\Wow6432Node\\KelvaneProject" })
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, key)) << key;
}

} // namespace
