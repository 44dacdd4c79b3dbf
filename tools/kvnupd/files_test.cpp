// Reading an input whole, with a limit: a file refused from its size, a
// stream once it passes the limit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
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

// Outputs that replace their files together (kvnupd make): all of them,
// or none, whichever step fails; never a file left behind.
class together : public read_limit {
protected:
    std::string at(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const std::string &bytes)
    {
        FILE *f = fopen(at(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Every file in the folder (hidden ones too) with its bytes.
    std::map<std::string, std::string> state(const std::string &folder = "") const
    {
        std::map<std::string, std::string> files;
        DIR *d = opendir((folder.empty() ? dir : folder).c_str());
        if (!d)
            return files;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name, bytes, error;
            if (name != "." && name != "..")
                files[name] = read_whole_file((folder.empty() ? dir : folder) + "/" + name, bytes, error) ? bytes
                                                                                                           : "(" + error + ")";
        }
        closedir(d);
        return files;
    }
};

TEST_F(together, every_output_or_none)
{
    struct {
        const char *name;
        bool vanish; // the third output's temporary file is gone before the commit
    } cases[] = { { "all renamed", false }, { "the third rename fails", true } };
    for (const auto &c : cases) {
        EXPECT_EQ(system(("rm -rf '" + dir + "'/* '" + dir + "'/.[!.]*").c_str()), 0);
        put("a", "old a");
        put("b", "old b");
        put("stale", "old stale");
        std::map<std::string, std::string> before = state();
        {
            output_file a, b, n;
            std::string error;
            ASSERT_TRUE(a.open(at("a"), {}, error) && a.write("new a", error)) << error;
            ASSERT_TRUE(b.open(at("b"), {}, error) && b.write("new b", error)) << error;
            ASSERT_TRUE(n.open(at("n"), {}, error) && n.write("new n", error)) << error;
            if (c.vanish) {
                for (const auto &file : state())
                    if (file.first.rfind(".n.", 0) == 0)
                        unlink(at(file.first).c_str());
            }
            bool done = commit_together({ &a, &b, &n }, { at("stale") }, error);
            EXPECT_EQ(done, !c.vanish) << c.name << ": " << error;
            EXPECT_EQ(error.rfind(c.vanish ? at("n") + ": " : "", 0), 0u) << c.name << ": " << error;
        }
        std::map<std::string, std::string> after = state();
        if (c.vanish)
            EXPECT_EQ(after, before) << c.name;
        else
            EXPECT_EQ(after, (std::map<std::string, std::string>{ { "a", "new a" }, { "b", "new b" }, { "n", "new n" } }))
                << c.name;
    }
}

// A file that cannot be moved aside stops it all before anything changes.
TEST_F(together, a_file_that_cannot_be_moved_aside_changes_nothing)
{
    put("a", "old a");
    ASSERT_EQ(mkdir(at("b").c_str(), 0755), 0);
    std::map<std::string, std::string> before = state();
    {
        output_file a, b;
        std::string error;
        ASSERT_TRUE(a.open(at("a"), {}, error) && a.write("new a", error)) << error;
        ASSERT_EQ(rmdir(at("b").c_str()), 0); // b opens as a file to be made...
        ASSERT_TRUE(b.open(at("b"), {}, error) && b.write("new b", error)) << error;
        ASSERT_EQ(mkdir(at("b").c_str(), 0755), 0); // ...and is a folder again, with a file in it
        put("b/inside", "x");
        EXPECT_FALSE(commit_together({ &a, &b }, {}, error));
        EXPECT_EQ(error.rfind(at("b") + ": ", 0), 0u) << error;
    }
    std::map<std::string, std::string> after = state();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after["a"], "old a");
    EXPECT_EQ(state(at("b")), (std::map<std::string, std::string>{ { "inside", "x" } }));
}

// Ctrl-C or kill while several outputs are open in folders made for them:
// the temporary files go, then the folders, and the process ends by the
// signal.
TEST_F(together, a_signal_removes_every_temporary_file_and_the_folders_made)
{
    for (int sig : { SIGINT, SIGTERM, SIGHUP }) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            made_folders folders;
            output_file a, b, c;
            std::string error;
            bool ready = folders.make(at("new/out"), error) && a.open(at("new/out/a"), {}, error)
                         && a.write("a", error) && b.open(at("new/out/b"), {}, error) && c.open(at("new/out/c"), {}, error);
            if (ready)
                raise(sig);
            _exit(ready ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": status " << status;
        EXPECT_TRUE(state().empty()) << strsignal(sig) << ": " << state().size() << " left";
    }
}

// A folder that is not there is made with its parents, and they go again
// unless kept; one that was there stays.
TEST_F(together, folders_made_go_unless_kept)
{
    std::string error;
    {
        made_folders folders;
        ASSERT_TRUE(folders.make(at("x/y/z"), error)) << error;
        EXPECT_EQ(state(at("x/y")).count("z"), 1u);
    }
    EXPECT_TRUE(state().empty());
    {
        made_folders folders;
        ASSERT_TRUE(folders.make(at("x/y/"), error)) << error;
        folders.keep();
    }
    EXPECT_EQ(state(at("x")).count("y"), 1u);
    {
        made_folders folders;
        ASSERT_TRUE(folders.make(at("x/y/z"), error)) << error;
    }
    EXPECT_EQ(state(at("x")).count("y"), 1u) << "a folder that was there stays";
    EXPECT_TRUE(state(at("x/y")).empty());
    put("file", "f");
    made_folders folders;
    EXPECT_FALSE(folders.make(at("file/sub"), error));
    EXPECT_EQ(error, at("file/sub") + ": " + at("file") + " is a file");
}

} // namespace
