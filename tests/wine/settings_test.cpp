// set_product_setting against the real registry: every trace line it can
// write, produced for real.
#include <functional>
#include <string>

#include "fixture.h"

namespace {

const std::string pk = product_key;
const std::string vk = version_key;

class settings : public updater_test {
protected:
    // Calls set_product_setting once per triple in a process of its own.
    run_result call(const std::vector<std::string> &triples, const run_options &options = run_options())
    {
        std::string file;
        for (const std::string &s : triples)
            file += s + '\0';
        write_file(folder + "\\calls.bin", file);
        return run_probe("setting " + folder + "\\calls.bin", options);
    }
};

TEST_F(settings, writes_into_the_installed_release)
{
    make_installed();
    run_result r = call({ "NoKVNArc", "Settings", "1",
                          "Def_Language", "DefSettings", "2",
                          "STR_1", "Translation", "Hallo",
                          "Empty", "Settings", "",
                          "", "Settings", "default value" });
    EXPECT_EQ(r.exit_code, 0x1Fu) << "every call returned 1";
    EXPECT_TRUE(r.traces.empty());
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc", REG_SZ, std::string("1", 2)));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\DefSettings", "Def_Language", "2"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Translation", "STR_1", "Hallo"));
    EXPECT_TRUE(has_value(HKEY_CURRENT_USER, vk + "\\Settings", "Empty", REG_SZ, std::string("", 1)));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", NULL, "default value"));
}

TEST_F(settings, follows_the_version_the_product_key_names)
{
    make_installed("2.51");
    run_result r = call({ "Colour", "Settings", "blue" });
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, pk + "\\2.51\\Settings", "Colour", "blue"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, vk));
}

struct failure_case {
    const char *name;
    std::function<void()> setup;
    std::vector<std::string> traces;
};

TEST_F(settings, every_failure_traces_its_line_and_writes_nothing)
{
    const std::string dword0("\0\0\0\0", 4);
    const failure_case cases[] = {
        { "no product key", [] {}, { "RegOpenKey failed @ update (334)" } },
        { "no Installed", [&] { make_installed(); RegDeleteKeyValueA(HKEY_CURRENT_USER, pk.c_str(), "Installed"); },
          { "RegQueryValueEx failed @ update (271)" } },
        { "Installed = 0", [&] { make_installed(); put_bytes(HKEY_CURRENT_USER, pk, "Installed", REG_DWORD, dword0); },
          { "Software not installed @ update (280)" } },
        { "Installed as the text 1", [&] { make_installed(); put_string(HKEY_CURRENT_USER, pk, "Installed", "1"); },
          { "Software not installed @ update (280)" } },
        { "no Version", [&] { make_installed(); RegDeleteKeyValueA(HKEY_CURRENT_USER, pk.c_str(), "Version"); },
          { "Software not installed @ update (290)" } },
        { "Version longer than 512 bytes", [&] { make_installed(); put_string(HKEY_CURRENT_USER, pk, "Version", std::string(600, '9')); },
          { "Software not installed @ update (290)" } },
        { "Version too long for the subkey path", [&] { make_installed(); put_string(HKEY_CURRENT_USER, pk, "Version", std::string(480, '9')); },
          { "Software not installed @ update (290)" } },
        { "no Settings subkey", [&] { make_installed(); delete_tree(HKEY_CURRENT_USER, vk + "\\Settings"); },
          { "RegOpenKey failed @ update (324)" } },
        { "no version key", [&] { make_installed(); put_string(HKEY_CURRENT_USER, pk, "Version", "3.0"); },
          { "RegOpenKey failed @ update (324)" } },
    };
    for (const failure_case &c : cases) {
        clear_updater_trees();
        c.setup();
        std::string before;
        export_tree(HKEY_CURRENT_USER, "HKCU", "SOFTWARE\\Mirelund", before);
        run_result r = call({ "NoKVNArc", "Settings", "1" });
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        EXPECT_EQ(r.traces, c.traces) << c.name;
        std::string after;
        export_tree(HKEY_CURRENT_USER, "HKCU", "SOFTWARE\\Mirelund", after);
        EXPECT_EQ(after, before) << c.name << ": nothing written, no key created";
    }
}

// The subkey path is composed in a buffer of 512 bytes: the product key,
// the version, the subkey, two backslashes and the NUL. A path that fills
// it exactly is composed and opened whole, its NUL in the buffer's last
// byte; the open then fails, since Wine takes no ANSI key path longer than
// 260 characters (234). With one character more nothing is composed or
// opened, as a NUL would land past the buffer, and the call traces a
// release that cannot exist.
TEST_F(settings, subkey_path_fills_its_buffer_and_no_more)
{
    const std::string prefix = "SOFTWARE\\Mirelund\\Kelvane";
    const std::string long_subkey(243, 's');
    struct boundary_case {
        const char *name;
        size_t version_length;
        std::string subkey;
        bool composed;
        std::vector<std::string> traces;
    };
    const boundary_case cases[] = {
        { "version of 476 and Settings: 511 characters", 476, "Settings", true, { "RegOpenKey failed @ update (324)" } },
        { "version of 477 and Settings", 477, "Settings", false, { "Software not installed @ update (290)" } },
        { "version of 241 and a subkey of 243: 511 characters", 241, long_subkey, true, { "RegOpenKey failed @ update (324)" } },
        { "version of 242 and a subkey of 243", 242, long_subkey, false, { "Software not installed @ update (290)" } },
    };
    for (const boundary_case &c : cases) {
        clear_updater_trees();
        const std::string version(c.version_length, '9');
        ASSERT_EQ(put_bytes(HKEY_CURRENT_USER, prefix, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
        ASSERT_EQ(put_string(HKEY_CURRENT_USER, prefix, "Version", version), ERROR_SUCCESS);
        std::string before;
        export_tree(HKEY_CURRENT_USER, "HKCU", "SOFTWARE\\Mirelund", before);

        std::vector<std::string> opened;
        run_options o;
        o.stop_module = "advapi32.dll";
        o.stop_function = "RegOpenKeyExA";
        o.calls_from_image_only = true;
        o.on_call = [&opened](HANDLE process, HANDLE thread) {
            opened.push_back(debuggee_string(process, call_argument(process, thread, 1)));
            return true;
        };
        run_result r = call({ "Boundary", c.subkey, "v" }, o);
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        EXPECT_EQ(r.traces, c.traces) << c.name;
        std::vector<std::string> want_opened = { prefix };
        if (c.composed)
            want_opened.push_back(prefix + "\\" + version + "\\" + c.subkey);
        EXPECT_EQ(opened, want_opened) << c.name;
        std::string after;
        export_tree(HKEY_CURRENT_USER, "HKCU", "SOFTWARE\\Mirelund", after);
        EXPECT_EQ(after, before) << c.name << ": nothing written";
    }
}

// Wine refuses a value name of 16,384 characters: the set fails after the
// subkey opened, and the first trace line, longer than 4,096 characters,
// is cut there safely.
TEST_F(settings, refused_value_traces_310_and_cuts_a_long_line)
{
    make_installed();
    std::string name(16384, 'n');
    run_result r = call({ name, "Settings", "v" });
    EXPECT_EQ(r.exit_code, 0u);
    ASSERT_EQ(r.traces.size(), 2u);
    std::string full = "Could not set setting " + name + " to v";
    EXPECT_EQ(r.traces[0], full.substr(0, 4095));
    EXPECT_EQ(r.traces[1], "RegSetValueEx failed @ update (310)");
    EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\Settings").empty());
}

} // namespace
