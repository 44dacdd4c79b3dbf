// The registration table and the texts composed from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/registration.h"

namespace {

// Buffers start full of this byte, not zeros, so that a missing NUL shows.
const char filler = 0x55;

const reg_args run_args = { "2.5", "C:\\Program Files\\Kelvane",
                            "C:\\Program Files\\Kelvane\\kelvane.exe", "21 May 2001" };

std::string compose(reg_data data, const reg_args &args, size_t size = REGISTRATION_WORK_CHARS,
                    int *ok = nullptr)
{
    reg_entry entry = { ROOT_CLASSES_ROOT, "", REG_WRITE_VALUE, NULL, data, "fixed %1", FAIL_STAGE };
    char buf[1024];
    memset(buf, filler, sizeof buf);
    unsigned type = 0, length = 0;
    int fitted = compose_registration_data(&entry, &args, buf, size, &type, &length);
    if (ok)
        *ok = fitted;
    if (!fitted)
        return "<refused>";
    EXPECT_EQ(type, (unsigned)VALUE_TYPE_SZ);
    EXPECT_EQ(length, strlen(buf) + 1) << "the NUL is counted";
    return buf;
}

TEST(registration_data, composes_each_kind)
{
    struct { reg_data data; const char *text; } cases[] = {
        { DATA_FIXED, "fixed %1" },
        { DATA_VERSION, "2.5" },
        { DATA_COPYRIGHT, "Copyright (C) 2001 Mirelund" },
        { DATA_INSTALL_FOLDER, "C:\\Program Files\\Kelvane" },
        { DATA_MAIN_PROGRAM, "C:\\Program Files\\Kelvane\\kelvane.exe" },
        { DATA_RELEASE, "21 May 2001" },
        { DATA_OPEN_COMMAND, "\"C:\\Program Files\\Kelvane\\kelvane.exe\" \"%1\"" },
        { DATA_COMPILE_COMMAND, "\"C:\\Program Files\\Kelvane\\kvncmd.exe\" \"%1\"" },
        { DATA_ICON_TEXT, "C:\\Program Files\\Kelvane\\kelvane.exe,0" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(compose(c.data, run_args), c.text) << "data kind " << c.data;
}

TEST(registration_data, installed_is_a_little_endian_dword_one)
{
    reg_entry entry = { ROOT_CURRENT_USER, "", REG_SET_ON_KEY, "Installed", DATA_DWORD_ONE, NULL, FAIL_STAGE };
    char buf[8];
    memset(buf, filler, sizeof buf);
    unsigned type = 0, length = 0;
    ASSERT_TRUE(compose_registration_data(&entry, &run_args, buf, sizeof buf, &type, &length));
    EXPECT_EQ(type, (unsigned)VALUE_TYPE_DWORD);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(buf, 4), std::string("\x01\0\0\0", 4));
}

TEST(registration_data, compile_command_for_paths_without_a_folder)
{
    reg_args bare = run_args;
    bare.main_program = "kelvane.exe";
    EXPECT_EQ(compose(DATA_COMPILE_COMMAND, bare), "\"kvncmd.exe\" \"%1\"");
    bare.main_program = "\\kelvane.exe"; // an install folder that came out empty
    EXPECT_EQ(compose(DATA_COMPILE_COMMAND, bare), "\"\\kvncmd.exe\" \"%1\"");
    bare.main_program = "C:\\kelvane.exe";
    EXPECT_EQ(compose(DATA_COMPILE_COMMAND, bare), "\"C:\\kvncmd.exe\" \"%1\"");
}

// The work buffer holds the longest command for the longest main program
// path the run accepts (255 characters); anything longer is refused, not cut.
TEST(registration_data, longest_commands_fit_and_longer_ones_are_refused)
{
    std::string folder(243, 'f');
    std::string main_program = folder + "\\kelvane.exe";
    ASSERT_EQ(main_program.size(), 255u);
    reg_args longest = { "2.5", folder.c_str(), main_program.c_str(), "21 May 2001" };
    EXPECT_EQ(compose(DATA_OPEN_COMMAND, longest), "\"" + main_program + "\" \"%1\"");
    EXPECT_EQ(compose(DATA_COMPILE_COMMAND, longest), "\"" + folder + "\\kvncmd.exe\" \"%1\"");
    EXPECT_EQ(compose(DATA_OPEN_COMMAND, longest).size() + 1, (size_t)REGISTRATION_WORK_CHARS);

    std::string longer = main_program + "x";
    reg_args too_long = { "2.5", folder.c_str(), longer.c_str(), "21 May 2001" };
    int ok = 1;
    compose(DATA_OPEN_COMMAND, too_long, REGISTRATION_WORK_CHARS, &ok);
    EXPECT_EQ(ok, 0);
    compose(DATA_MAIN_PROGRAM, run_args, 10, &ok);
    EXPECT_EQ(ok, 0) << "a small buffer refuses rather than cuts";
}

TEST(registration_keys, compose_with_product_and_version)
{
    reg_args args = run_args;
    char buf[REGISTRATION_WORK_CHARS];
    std::string keys;
    for (int i = 0; i < registration_entry_count; i++) {
        memset(buf, filler, sizeof buf);
        ASSERT_TRUE(compose_registration_key(&registration_entries[i], &args, buf, sizeof buf));
        keys += std::string(registration_root_name(registration_entries[i].root)) + "\\" + buf + "\n";
    }
    EXPECT_EQ(keys,
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Settings\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\DefSettings\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\kelvane.exe\n"
              "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs\n"
              "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs\n"
              "HKEY_CURRENT_USER\\Software\\Nico Mak Computing\\WinZip\\Programs\n"
              "HKEY_CLASSES_ROOT\\.kvn\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Open\\Command\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Edit\\Command\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\\Shell\\Compile\\Command\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\\QuickView\n"
              "HKEY_CLASSES_ROOT\\KelvaneProject\\DefaultIcon\n"
              "HKEY_CLASSES_ROOT\\.kvn\\ShellNew\n");
}

// Only write_string_value rows may let the stage go on, and only the two
// App Paths rows do.
TEST(registration_table, failure_rules)
{
    int ignored = 0;
    for (int i = 0; i < registration_entry_count; i++) {
        const reg_entry &e = registration_entries[i];
        if (e.on_fail == FAIL_IGNORED) {
            EXPECT_EQ(e.how, REG_WRITE_VALUE) << "row " << i;
            EXPECT_EQ(e.root, ROOT_LOCAL_MACHINE) << "row " << i;
            ignored++;
        }
        if (e.how == REG_SET_ON_KEY) {
            EXPECT_TRUE(i > 0 && (registration_entries[i - 1].how == REG_OPEN_KEY
                                  || registration_entries[i - 1].how == REG_SET_ON_KEY))
                << "row " << i << " sets a value with no key open";
        }
    }
    EXPECT_EQ(ignored, 2);
}

} // namespace
