// Reading an input whole, with a limit: a file refused from its size, a
// stream once it passes the limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "files.h"

namespace {

class read_limit : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kvnupd-files-test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // A writer whose reader has stopped gets EPIPE, not a signal.
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

TEST_F(read_limit, a_file_past_the_limit_is_refused_from_its_size)
{
    struct {
        size_t size;
        bool read;
    } cases[] = { { 10, true }, { 11, false }, { 0, true } };
    for (const auto &c : cases) {
        std::string path = dir + "/f";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(std::string(c.size, 'x').data(), 1, c.size, f);
        fclose(f);
        std::string bytes, error;
        bool too_large = true;
        EXPECT_EQ(read_whole_file(path, bytes, error, 10, &too_large), c.read) << c.size;
        EXPECT_EQ(too_large, !c.read) << c.size;
        EXPECT_EQ(bytes.size(), c.read ? c.size : 0) << c.size;
        EXPECT_EQ(error, c.read ? "" : path + ": more than 10 bytes") << c.size;
    }
}

TEST_F(read_limit, a_stream_is_read_up_to_the_limit_and_no_further)
{
    for (size_t written : { (size_t)10, (size_t)11, (size_t)100000 }) {
        std::string fifo = dir + "/fifo";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The writer stops when the reader closes: a stream without end.
        std::thread writer([&] {
            FILE *f = fopen(fifo.c_str(), "wb");
            if (!f)
                return;
            setvbuf(f, nullptr, _IONBF, 0);
            std::string chunk(written, 'x');
            fwrite(chunk.data(), 1, chunk.size(), f);
            fclose(f);
        });
        std::string bytes, error;
        bool too_large = false;
        bool read = read_whole_file(fifo, bytes, error, 10, &too_large);
        writer.join();
        EXPECT_EQ(read, written <= 10) << written;
        EXPECT_EQ(too_large, written > 10) << written;
        EXPECT_EQ(error, written <= 10 ? "" : fifo + ": more than 10 bytes") << written;
    }
}

} // namespace
