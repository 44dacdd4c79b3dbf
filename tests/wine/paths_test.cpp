// Where the path buffers come from: the updater's own image path.
#include <cstring>
#include <string>

#include "fixture.h"
#include "update/update.h"

namespace {

struct derive_case {
    const char *image_path;
    const char *install;
    const char *main_program;
    const char *translation;
    const char *update_inf;
};

const derive_case derive_cases[] = {
    { "C:\\Apps\\update.exe", "C:\\Apps", "C:\\Apps\\kelvane.exe", "C:\\Apps\\update.stf", "C:\\Apps\\update.inf" },
    { "C:\\update.exe", "C:", "C:\\kelvane.exe", "C:\\update.stf", "C:\\update.inf" },
    { "update.exe", "", "\\kelvane.exe", "\\update.stf", "\\update.inf" },
    { "C:\\Program Files\\Kelvane\\update.exe", "C:\\Program Files\\Kelvane",
      "C:\\Program Files\\Kelvane\\kelvane.exe", "C:\\Program Files\\Kelvane\\update.stf",
      "C:\\Program Files\\Kelvane\\update.inf" },
};

TEST(in_process_derive_path_buffers, fills_the_four_buffers)
{
    for (const derive_case &c : derive_cases) {
        // Full of a non-zero byte, not zeros, so that a missing NUL shows.
        for (char *buffer : { install_folder, main_program_path, translation_file_path, update_inf_path })
            memset(buffer, 'Z', PATH_CHARS);
        strcpy(main_program_path, c.image_path);
        ASSERT_TRUE(derive_path_buffers()) << c.image_path;
        EXPECT_STREQ(install_folder, c.install) << c.image_path;
        EXPECT_STREQ(main_program_path, c.main_program) << c.image_path;
        EXPECT_STREQ(translation_file_path, c.translation) << c.image_path;
        EXPECT_STREQ(update_inf_path, c.update_inf) << c.image_path;
    }
}

TEST(in_process_derive_path_buffers, takes_the_longest_folder_and_refuses_one_more)
{
    std::string longest = folder_of_length(243);
    ASSERT_EQ(longest.size(), 243u);
    strcpy(main_program_path, (longest + "\\update.exe").c_str());
    ASSERT_TRUE(derive_path_buffers());
    EXPECT_EQ(std::string(install_folder), longest);
    EXPECT_EQ(std::string(main_program_path), longest + "\\kelvane.exe");
    EXPECT_EQ(strlen(main_program_path), 255u);

    std::string too_long = folder_of_length(244);
    strcpy(main_program_path, (too_long + "\\update.exe").c_str());
    EXPECT_FALSE(derive_path_buffers());
}

class path_run_test : public updater_test {};

TEST_F(path_run_test, registers_the_folder_it_runs_from)
{
    run_result r = run();
    EXPECT_EQ(r.exit_code, 0u);
    std::string vk = version_key;
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "InstallPath", folder));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk, "Location", folder + "\\kelvane.exe"));
}

TEST_F(path_run_test, at_the_root_of_a_drive_the_folder_is_the_drive)
{
    std::string root_image = "C:\\update.exe";
    ASSERT_TRUE(CopyFileA(bare_updater().c_str(), root_image.c_str(), FALSE));
    write_file("C:\\update.inf", "[update]\n");
    run_result r = run_image(root_image, "DoUpdate");
    DeleteFileA(root_image.c_str());
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", "C:"));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "Location", "C:\\kelvane.exe"));
    EXPECT_FALSE(file_present("C:\\update.inf"));
}

TEST_F(path_run_test, longest_install_folder_is_registered_whole)
{
    std::string where = folder_of_length(243);
    remove_folder("C:\\kvtest\\long");
    std::string exe = install(where);
    run_result r = run_image(exe, "DoUpdate");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "InstallPath", where));
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, version_key, "Location", where + "\\kelvane.exe"));
}

// A folder one character longer, and an image path that GetModuleFileNameA
// would cut: the run fails before it writes anything.
TEST_F(path_run_test, too_long_paths_fail_before_any_write)
{
    for (size_t length : { 244u, 246u }) {
        std::string where = folder_of_length(length);
        remove_folder("C:\\kvtest\\long");
        std::string exe = install(where);
        run_result r = run_image(exe, "DoUpdate");
        EXPECT_EQ(r.exit_code, 4294967295u) << "folder of " << length;
        ASSERT_EQ(r.boxes.size(), 1u) << "folder of " << length;
        EXPECT_EQ(r.boxes[0].caption, "Update");
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, product_key)) << "folder of " << length;
    }
}

} // namespace
