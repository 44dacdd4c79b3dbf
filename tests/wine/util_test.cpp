// The updater's small helpers, in-process on the real file system.
#include <cstring>
#include <string>

#include "fixture.h"
#include "update/update.h"

namespace {

TEST(file_exists, files_folders_and_the_empty_path)
{
    const std::string dir = "C:\\kvtest\\file_exists";
    remove_folder(dir);
    make_folders(dir + "\\empty");
    make_folders(dir + "\\full");
    write_file(dir + "\\full\\a.txt", "a");
    struct { std::string path; int exists; } cases[] = {
        { dir + "\\full\\a.txt", 1 },
        { dir + "\\full\\missing.txt", 0 },
        { dir + "\\full\\", 1 },   // a folder, by its contents
        { dir + "\\empty\\", 1 },  // "." and ".." are found in an empty folder too
        { dir + "\\nowhere\\", 0 },
        { "", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(file_exists(c.path.c_str()), c.exists) << "\"" << c.path << "\"";
}

TEST(prepend_string, inserts_in_place)
{
    char buf[64] = "";
    EXPECT_STREQ(prepend_string(buf, "text"), "text") << "empty destination";
    strcpy(buf, "dest");
    EXPECT_STREQ(prepend_string(buf, ""), "dest") << "empty text";
    strcpy(buf, "2.5");
    prepend_string(buf, "\\");
    prepend_string(buf, "Kelvane");
    EXPECT_EQ(prepend_string(buf, "SOFTWARE\\Mirelund\\"), buf);
    EXPECT_STREQ(buf, "SOFTWARE\\Mirelund\\Kelvane\\2.5");
}

TEST(file_size, measures_and_keeps_the_position)
{
    const std::string path = "C:\\kvtest\\file_size.bin";
    write_file(path, std::string(12345, 'z'));
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f != NULL);
    fseek(f, 100, SEEK_SET);
    EXPECT_EQ(file_size(f), 12345);
    EXPECT_EQ(ftell(f), 100);
    fclose(f);
    write_file(path, "");
    f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f != NULL);
    EXPECT_EQ(file_size(f), 0);
    fclose(f);
}

} // namespace
