// An update.stf of 4 GiB or more, made as a sparse file in the real file
// system: its size, taken modulo 2^32, could match a valid total length,
// but it is a wrong length, turned away silently, and it stays.
#include <string>

#include "fixture.h"
#include "format/stf.h"
#include "update/update.h"

namespace {

const std::string vk = version_key;

// A valid file, then zeros up to size bytes, without writing them.
bool write_sparse(const std::string &path, const std::string &head, ULONGLONG size)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    bool ok = WriteFile(f, head.data(), (DWORD)head.size(), &done, NULL) && done == head.size()
              && SetFilePointerEx(f, end, NULL, FILE_BEGIN) && SetEndOfFile(f);
    CloseHandle(f);
    return ok;
}

ULONGLONG size_of(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (ULONGLONG)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

using large_file = updater_test;

TEST_F(large_file, past_4_gib_is_a_wrong_length)
{
    const std::string valid = stf_bytes("DE", { { "STR_1", "Hallo" } });
    const ULONGLONG four_gib = 1ull << 32;
    struct { const char *name; ULONGLONG size; } cases[] = {
        { "4 GiB and the valid length: the low 32 bits match", four_gib + valid.size() },
        { "8 GiB and the valid length", 2 * four_gib + valid.size() },
    };
    install(folder, shipped_updater());
    const std::string stf = folder + "\\update.stf";
    for (const auto &c : cases) {
        clear_updater_trees();
        ASSERT_TRUE(write_sparse(stf, valid, c.size)) << c.name;
        ASSERT_EQ(size_of(stf), c.size) << c.name;
        run_result r = run();
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        EXPECT_TRUE(r.boxes.empty()) << c.name << ": a wrong length is silent";
        EXPECT_EQ(size_of(stf), c.size) << c.name << ": the file stays";
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\Translation").empty()) << c.name;
        EXPECT_TRUE(value_names(HKEY_CURRENT_USER, vk + "\\DefSettings").empty())
            << c.name << ": a failed import ends the payload stage";
    }
    DeleteFileA(stf.c_str());
}

// The same file at its own 57 bytes is taken, so the cases above fail on
// their size alone.
TEST_F(large_file, the_same_file_at_its_own_length_is_imported)
{
    install(folder, shipped_updater());
    const std::string stf = folder + "\\update.stf";
    write_file(stf, stf_bytes("DE", { { "STR_1", "Hallo" } }));
    run_result r = run();
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Translation", "STR_1", "Hallo"));
    EXPECT_FALSE(file_present(stf));
}

TEST(file_size_64, measures_past_4_gib)
{
    const std::string path = "C:\\kvtest\\file_size_64.bin";
    make_folders("C:\\kvtest");
    const ULONGLONG size = (1ull << 32) + 57;
    ASSERT_TRUE(write_sparse(path, "0123456789", size));
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f != NULL);
    fgetc(f);
    fgetc(f);
    EXPECT_EQ(file_size(f), (long long)size);
    EXPECT_EQ(fgetc(f), '2') << "the position is kept";
    fclose(f);
    DeleteFileA(path.c_str());
}

} // namespace
