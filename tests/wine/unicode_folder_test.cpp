// Install folders in real Unicode folders, the updater started with a
// Unicode command line: a folder that the ANSI code page cannot spell fails
// the run before anything is written, as a folder too long for the path
// buffers does; one that it can spell is registered byte for byte.
#include <string>

#include "fixture.h"
#include "stand_in.h"

namespace {

class code_page : public updater_test {
protected:
    void SetUp() override
    {
        updater_test::SetUp();
        ASSERT_EQ(GetACP(), 1252u) << "the cases are chosen for Windows-1252";
    }
    void TearDown() override
    {
        for (const std::wstring &f : made) {
            DeleteFileW((f + L"\\update.exe").c_str());
            DeleteFileW((f + L"\\update.inf").c_str());
            RemoveDirectoryW(f.c_str());
        }
    }

    // A fresh folder of that (UTF-8) name below the test's folder, holding
    // the bare image and an update.inf. Returns the image's path in UTF-8.
    std::string install_in(const std::string &name)
    {
        std::string where = folder + "\\" + name;
        std::wstring w = wide(where);
        made.push_back(w);
        DeleteFileW((w + L"\\update.exe").c_str());
        DeleteFileW((w + L"\\update.inf").c_str());
        EXPECT_TRUE(CreateDirectoryW(w.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS) << name;
        EXPECT_TRUE(CopyFileW(wide(bare_updater()).c_str(), (w + L"\\update.exe").c_str(), FALSE)) << name;
        HANDLE inf = CreateFileW((w + L"\\update.inf").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        EXPECT_NE(inf, INVALID_HANDLE_VALUE) << name;
        CloseHandle(inf);
        return where + "\\update.exe";
    }

    bool inf_left(const std::string &name)
    {
        return GetFileAttributesW(wide(folder + "\\" + name + "\\update.inf").c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::vector<std::wstring> made;
};

struct spelling_case {
    const char *name;    // the folder's name, UTF-8
    const char *ansi;    // its Windows-1252 bytes; nullptr: 1252 cannot spell it
};

const spelling_case spelling_cases[] = {
    { "Кельвейн", nullptr },
    { "日本語", nullptr },
    { "Kelv\xC4\x81ne", nullptr },       // a-macron, which best fit would turn into a plain a
    { "Kelvane \xC3\x84", "Kelvane \xC4" }, // A-umlaut, which 1252 holds
};

TEST_F(code_page, a_folder_the_code_page_cannot_spell_fails_before_any_write)
{
    for (const spelling_case &c : spelling_cases) {
        clear_updater_trees();
        run_result r = run_image_utf8(install_in(c.name), "DoUpdate");
        if (c.ansi) {
            std::string install = folder + "\\" + c.ansi;
            EXPECT_EQ(r.exit_code, 0u) << c.name;
            EXPECT_TRUE(r.boxes.empty()) << c.name;
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", install)) << c.name;
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "Location", install + "\\kelvane.exe")) << c.name;
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, winzip_key, "zip2exe", install + "\\kelvane.exe")) << c.name;
            EXPECT_FALSE(inf_left(c.name)) << c.name << ": update.inf is deleted after a successful run";
            continue;
        }
        EXPECT_EQ(r.exit_code, 4294967295u) << c.name;
        ASSERT_EQ(r.boxes.size(), 1u) << c.name;
        EXPECT_EQ(r.boxes[0].caption, "Update") << c.name;
        EXPECT_EQ(r.boxes[0].text, failure_warning_text) << c.name;
        EXPECT_FALSE(r.boxes[0].wait_window_open) << c.name << ": the wait window is gone first";
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, "SOFTWARE\\Mirelund")) << c.name;
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, app_paths_key)) << c.name;
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, winzip_key)) << c.name;
        EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, ".kvn")) << c.name;
        EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "KelvaneProject")) << c.name;
        EXPECT_TRUE(inf_left(c.name)) << c.name << ": update.inf is kept";
    }
}

// Where GetModuleFileNameW is not implemented (it returns 0), the ANSI path
// is all there is, and the run takes it. Wine implements the call, so that
// one call is answered by a stand-in.
TEST_F(code_page, without_the_wide_call_the_ansi_path_is_taken)
{
    int stood_in = 0;
    run_options o;
    o.stop_module = "kernel32.dll";
    o.stop_function = "GetModuleFileNameW";
    o.calls_from_image_only = true;
    o.on_call = [&stood_in](HANDLE process, HANDLE thread) {
        stood_in++;
        return return_at_once(process, thread, 0, 12);
    };
    run_result r = run_image_utf8(install_in("Kelvane \xC3\x84"), "DoUpdate", o);
    EXPECT_EQ(stood_in, 1) << "the image path is read once";
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", folder + "\\Kelvane \xC4"));
}

} // namespace
