// Sizes past 4 GiB: the format code compares them whole, and kvnupd tells a
// sparse update.stf of that size for a wrong length from its size alone,
// as the updater does, without reading it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/stf.h"

namespace {

const int64_t four_gib = (int64_t)1 << 32;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string a_valid_file()
{
    const stf_pair pairs[] = { { "STR_1", "Hallo" } };
    std::string out(stf_write("DE", pairs, 1, nullptr, 0), '\0');
    stf_write("DE", pairs, 1, (unsigned char *)&out[0], out.size());
    return out;
}

// A size that wraps onto the total length is still a wrong length; the
// check stops at the header, so the buffer need only hold the file's head.
TEST(stf_check, sizes_past_4_gib_are_a_wrong_length)
{
    const std::string f = a_valid_file();
    const unsigned char *head = (const unsigned char *)f.data();
    EXPECT_EQ(stf_check(head, (int64_t)f.size()), STF_ACCEPTED);
    EXPECT_EQ(stf_check(head, four_gib + (int64_t)f.size()), STF_BAD_LENGTH);
    EXPECT_EQ(stf_check(head, 2 * four_gib + (int64_t)f.size()), STF_BAD_LENGTH);
}

class kvnupd_large : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvnupd-large.XXXXXX";
        dir = mkdtemp(tmpl);
        stf = dir + "/update.stf";
        std::ofstream(stf, std::ios::binary) << a_valid_file();
        ASSERT_EQ(truncate(stf.c_str(), four_gib + (int64_t)a_valid_file().size()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    int run(const std::string &args)
    {
        std::string cmd = std::string("'") + KVNUPD_PATH + "' " + args + " >'" + dir + "/out.txt' 2>'" + dir + "/err.txt'";
        int status = std::system(cmd.c_str());
        out = slurp(dir + "/out.txt");
        err = slurp(dir + "/err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir, stf, out, err;
};

TEST_F(kvnupd_large, stf_dump_refuses_a_sparse_file_past_4_gib)
{
    EXPECT_EQ(run("stf dump '" + stf + "'"), 1);
    EXPECT_NE(err.find("4294967325 bytes, more than a total length can count (the updater rejects it silently)"),
              std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(kvnupd_large, preview_says_a_sparse_file_past_4_gib_is_rejected)
{
    std::string image(6001, 'x');
    std::ofstream(dir + "/image.exe", std::ios::binary) << image;
    ASSERT_EQ(run("pack '" + dir + "/image.exe' -o '" + dir + "/u.exe' --import-translation --setting A=1"), 0) << err;
    ASSERT_EQ(run("preview '" + dir + "/u.exe' --install-dir 'C:\\Kelvane' --stf '" + stf + "'"), 0) << err;
    EXPECT_NE(out.find("C:\\Kelvane\\update.stf is rejected, with no message; the payload stage ends here and the file stays"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("\"_ID\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\"A\"="), std::string::npos) << out;
}

} // namespace
