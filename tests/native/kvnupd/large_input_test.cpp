// Inputs past 4 GiB, made as sparse files: told from their size alone, as
// the updater tells them, never read whole.
#include "fixture.h"

namespace {

// A sparse update.stf past 4 GiB is a wrong length, told from its size alone
// as the updater tells it, never read whole.
class kvnupd_large : public kvnupd {
protected:
    void SetUp() override
    {
        kvnupd::SetUp();
        file = stf_file('D', 'E', { { "STR_1", "Hallo" } });
        stf = path("update.stf");
        spit(stf, file);
        ASSERT_EQ(truncate(stf.c_str(), ((int64_t)1 << 32) + (int64_t)file.size()), 0);
    }
    std::string file, stf;
};

TEST_F(kvnupd_large, stf_dump_refuses_a_sparse_file_past_4_gib)
{
    tool_result r = run({ "stf", "dump", stf });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(std::to_string(((int64_t)1 << 32) + (int64_t)file.size())
                         + " bytes, more than a total length can count (the updater rejects it silently)"),
              std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(kvnupd_large, stf_build_refuses_a_source_past_4_gib_from_its_size)
{
    tool_result r = run({ "stf", "build", stf, "-o", path("x.stf") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + stf + ": more than 4294967295 bytes: kvnupd reads a source of at most 4 GiB - 1 "
                     "bytes\n");
    EXPECT_FALSE(exists(path("x.stf")));
}

TEST_F(kvnupd_large, preview_says_a_sparse_file_past_4_gib_is_rejected)
{
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--import-translation", "--setting", "A=1" }).exit_code, 0);
    tool_result r = run({ "preview", path("u.exe"), "--install-dir", "C:\\Kelvane", "--stf", stf });
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.out.find("C:\\Kelvane\\update.stf is rejected, with no message; the payload stage ends here and the file stays"),
              std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"_ID\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"A\"="), std::string::npos) << r.out;
}

TEST_F(kvnupd_large, verify_names_an_export_past_4_gib_and_checks_the_others)
{
    // The sparse file stands for an export: told from its size, never read.
    spit(path("preview.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    spit(path("a.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    tool_result r = run({ "verify", path("preview.reg"), stf, path("a.reg") });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, stf + ": unreadable: more than 4294967295 bytes\n" + path("a.reg") + ": complete: 1 value as in the preview\n");
}

// An export too large for the memory kvnupd may use (a whole hive, for the
// 32-bit kvnupd.exe): one unreadable line, and the others still checked.
// The address space is cut to 1 GiB; the sparse export is 3 GiB, within
// what a file may hold.
TEST_F(kvnupd, verify_checks_the_others_past_an_export_too_large_for_memory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    spit(path("preview.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    spit(path("a.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    spit(path("c.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n");
    spit(path("big.reg"), "REGEDIT4\n");
    ASSERT_EQ(truncate(path("big.reg").c_str(), (int64_t)3 << 30), 0);
    tool_result r = run({ "verify", path("preview.reg"), path("a.reg"), path("big.reg"), path("c.reg"), "--format", "csv" },
                        "ulimit -v 1048576 && ");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out << r.err;
    EXPECT_EQ(opening(rows[1], path("a.reg") + ",complete,"), path("a.reg") + ",complete,");
    EXPECT_EQ(rows[2], path("big.reg") + ",unreadable,,,,,,,\"too large for the memory this process may use (3221225472 "
                                         "bytes); export less of the registry (the key HKEY_CURRENT_USER\\SOFTWARE\\"
                                         "Mirelund\\Kelvane alone), or check it with the Linux kvnupd\"\r");
    EXPECT_EQ(opening(rows[3], path("c.reg") + ",complete,"), path("c.reg") + ",complete,");
}

} // namespace

