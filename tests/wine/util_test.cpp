// The updater's small helpers, in-process on the real file system.
#include <cstring>
#include <string>

#include "fixture.h"
#include "format/text.h"
#include "update/update.h"

namespace {

TEST(in_process_file_exists, files_folders_and_the_empty_path)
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

// Buffers start full of a non-zero byte, not zeros, so that a missing NUL
// shows.
const char filler = 'Z';

TEST(in_process_prepend_string, inserts_in_place)
{
    char buf[64];
    memset(buf, filler, sizeof buf);
    buf[0] = 0;
    EXPECT_STREQ(prepend_string(buf, "text"), "text") << "empty destination";
    strcpy(buf, "dest");
    EXPECT_STREQ(prepend_string(buf, ""), "dest") << "empty text";
    strcpy(buf, "2.5");
    prepend_string(buf, "\\");
    prepend_string(buf, "Kelvane");
    EXPECT_EQ(prepend_string(buf, "SOFTWARE\\Mirelund\\"), buf);
    EXPECT_STREQ(buf, "SOFTWARE\\Mirelund\\Kelvane\\2.5");
}

// msvcrt's _vsnprintf leaves a text that fills the buffer, or overflows
// it, without a NUL: format_text writes one, and nothing past the buffer.
TEST(in_process_format_text, terminates_within_the_buffer)
{
    struct { const char *text; size_t size; int fitted; const char *kept; } cases[] = {
        { "", 8, 1, "" },
        { "abcdefg", 8, 1, "abcdefg" }, // the NUL takes the last byte
        { "abcdefgh", 8, 0, "abcdefg" }, // one more: cut
        { "abcdefghijkl", 8, 0, "abcdefg" },
        { "a", 1, 0, "" },
    };
    for (const auto &c : cases) {
        char buf[16];
        memset(buf, filler, sizeof buf);
        EXPECT_EQ(format_text(buf, c.size, "%s", c.text), c.fitted) << c.text << " in " << c.size;
        EXPECT_EQ(std::string(buf, strnlen(buf, c.size)), c.kept) << c.text << " in " << c.size;
        EXPECT_EQ(std::string(buf + c.size, sizeof buf - c.size), std::string(sizeof buf - c.size, filler))
            << c.text << " in " << c.size << ": nothing written past the buffer";
    }
    char untouched = filler;
    EXPECT_EQ(format_text(&untouched, 0, "%s", "x"), 0);
    EXPECT_EQ(untouched, filler) << "a buffer of no size is not written";
}

TEST(in_process_file_size, measures_and_keeps_the_position)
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
