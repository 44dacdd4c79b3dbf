// The administrators' roll-out as docs/deploying.md gives it: the page's
// logon batch, taken from the page as it stands, run by Wine's cmd.exe for
// users of two PCs of one prefix (USERNAME and COMPUTERNAME set for each),
// with Wine's own reg export; then kvnupd verify over the share. And what
// a run does while files of the install folder are in use.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const char kelvane_folder[] = "C:\\Program Files (x86)\\Kelvane";
const char work[] = "C:\\kvtest\\rollout";

// The batch below the page's marker, with the page's indentation taken
// off, in CR LF lines as a batch file on Windows has them.
std::string logon_batch()
{
    const std::string page = read_file(std::string(KV_SOURCE_DIR) + "/docs/deploying.md");
    size_t marker = page.find("<!-- the logon batch:");
    size_t begin = marker == std::string::npos ? marker : page.find("```bat\n", marker);
    size_t end = begin == std::string::npos ? begin : page.find("```\n", begin + 7);
    if (end == std::string::npos)
        return "";
    std::string batch;
    for (size_t at = begin + 7; at < end;) {
        size_t eol = page.find('\n', at);
        batch += page.substr(at, eol - at) + "\r\n";
        at = eol + 1;
    }
    return batch;
}

// Removes what the batch makes besides the updater's trees.
void clear_batch_keys()
{
    for (const char *key : { "Software\\Classes\\.kvn", "Software\\Classes\\KelvaneProject",
                             "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kelvane.exe" })
        delete_tree(HKEY_CURRENT_USER, key);
}

void writable(const std::string &path)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

struct logon {
    DWORD exit_code;
    std::vector<seen_box> boxes;
    bool batch_waited; // each box came up while cmd.exe still ran the batch
    double seconds;
    std::string output;
};

class rollout : public updater_test {
protected:
    void SetUp() override
    {
        updater_test::SetUp();
        clear_batch_keys();
        clean_folders();
        make_folders(std::string(work) + "\\share");
        make_folders(kelvane_folder);
    }
    void TearDown() override
    {
        clear_updater_trees();
        clear_batch_keys();
        delete_tree(HKEY_CLASSES_ROOT, ".kvn");
        clean_folders();
    }
    void clean_folders()
    {
        for (const char *name : { "update.exe", "update.stf", "update.inf", "zipdll.dll", "kelvane.exe" })
            writable(std::string(kelvane_folder) + "\\" + name);
        remove_folder(kelvane_folder);
        remove_folder(work);
    }

    // The batch as the user of the computer logs on.
    logon log_on(const std::string &computer, const std::string &user)
    {
        const std::string batch = std::string(work) + "\\kelvane-update.cmd";
        const std::string out = std::string(work) + "\\" + computer + "-" + user + ".log";
        logon result = {};
        auto start = std::chrono::steady_clock::now();
        // A box that comes up while the batch still runs: the batch waits.
        std::vector<bool> waited;
        box_answerer answerer([&](HWND, const seen_box &) { waited.push_back(batch_running_); });
        batch_running_ = true;
        result.exit_code = run_to_file("C:\\windows\\system32\\cmd.exe",
                                       "cmd.exe /c \"\"" + batch + "\" \"" + work + "\\share\"\"", out, 120000,
                                       { "USERNAME=" + user, "COMPUTERNAME=" + computer });
        batch_running_ = false;
        result.boxes = answerer.finish();
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.batch_waited = !waited.empty();
        for (bool w : waited)
            result.batch_waited = result.batch_waited && w;
        result.output = read_file(out);
        printf("logon of %s on %s: exit code %d in %.1f s, %zu message box(es)\n", user.c_str(), computer.c_str(),
               (int)result.exit_code, result.seconds, result.boxes.size());
        return result;
    }
    volatile bool batch_running_ = false;
};

// Three users of two PCs: alice's run succeeds, bob's fails before the
// release's key (a volatile product key), carol's fails at the file type
// after the product tree is whole (a volatile .kvn), so her translation and
// settings are missing. The users may not delete files in Kelvane's
// folder (they are read-only), so every run finds update.stf.
TEST_F(rollout, the_pages_logon_batch_for_three_users_then_verify)
{
    const std::string batch = logon_batch();
    ASSERT_NE(batch.find("reg export"), std::string::npos) << "no logon batch below the marker in docs/deploying.md";
    write_file(std::string(work) + "\\kelvane-update.cmd", batch);

    const std::string folder_of_update = kelvane_folder;
    const std::string update = folder_of_update + "\\update.exe";
    write_file(update, bare_image_with(trailer_bytes(1, 1, { { 1, "Def_Language", "2" }, { 0, "Colour", "blau" } })));
    write_file(folder_of_update + "\\update.stf",
               stf_bytes("DE", { { "STR_OPEN", "\xD6" "ffnen" }, { "EXTRA_STR_DEFCAPTION", "Archiv" } }));
    write_file(folder_of_update + "\\update.inf", "[update]\r\n");
    for (const char *name : { "update.stf", "update.inf" })
        ASSERT_TRUE(SetFileAttributesA((folder_of_update + "\\" + name).c_str(), FILE_ATTRIBUTE_READONLY));

    // The preview of that update for that folder, as the page makes it.
    const std::string kvnupd = image_folder() + "\\kvnupd.exe";
    const std::string preview = std::string(work) + "\\preview.reg";
    ASSERT_EQ(run_to_file(kvnupd, "\"" + kvnupd + "\" preview \"" + update + "\" --install-dir \"" + folder_of_update
                                      + "\" --stf \"" + folder_of_update + "\\update.stf\" -o \"" + preview + "\"",
                          std::string(work) + "\\preview.log"),
              0u)
        << read_file(std::string(work) + "\\preview.log");

    const std::string share = std::string(work) + "\\share\\";
    logon alice = log_on("PC1", "alice");
    EXPECT_EQ(alice.exit_code, 0u) << alice.output;
    EXPECT_TRUE(alice.boxes.empty());
    EXPECT_EQ(read_file(share + "PC1-alice.txt"), "0\r\n");
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, std::string(version_key) + "\\Translation", "_ID", "DE"));
    EXPECT_TRUE(file_present(folder_of_update + "\\update.stf")) << "read-only: the run cannot delete it";

    // alice again: her .txt says 0, so the batch does not run the update
    // (the trees cleared here stay empty).
    clear_updater_trees();
    const std::string first_export = read_file(share + "PC1-alice.reg");
    logon again = log_on("PC1", "alice");
    EXPECT_EQ(again.exit_code, 0u) << again.output;
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, product_key)) << "the update ran again";
    EXPECT_EQ(read_file(share + "PC1-alice.reg"), first_export);

    const std::string warning = "WARNING: Kelvane was unable to update correctly.";
    struct {
        const char *computer, *user;
        HKEY root;
        const char *volatile_key;
    } failing[] = {
        { "PC2", "bob", HKEY_CURRENT_USER, product_key },
        { "PC2", "carol", HKEY_CLASSES_ROOT, ".kvn" },
    };
    for (const auto &f : failing) {
        clear_updater_trees();
        clear_batch_keys();
        ASSERT_EQ(make_volatile(f.root, f.volatile_key), ERROR_SUCCESS);
        logon run = log_on(f.computer, f.user);
        EXPECT_EQ(run.exit_code, 4294967295u) << f.user << "\n" << run.output;
        ASSERT_EQ(run.boxes.size(), 1u) << f.user;
        EXPECT_EQ(run.boxes[0].caption, "Update");
        EXPECT_EQ(run.boxes[0].text.substr(0, warning.size()), warning);
        EXPECT_TRUE(run.batch_waited) << f.user << ": the box came up after the batch had ended";
        EXPECT_EQ(read_file(share + f.computer + "-" + f.user + ".txt"), "-1\r\n") << f.user;
        delete_tree(f.root, f.volatile_key);
    }

    // The one command over the share.
    const std::string report = std::string(work) + "\\verify.txt";
    DWORD code = run_to_file(kvnupd, "\"" + kvnupd + "\" verify \"" + preview + "\" \"" + work + "\\share\" -o \""
                                         + report + "\"",
                             std::string(work) + "\\verify.log");
    const std::string lines = read_file(report);
    EXPECT_EQ(code, 3u) << read_file(std::string(work) + "\\verify.log");
    const std::string starts[] = {
        share + "PC1-alice.reg: complete: 13 values as in the preview; not checked, outside this export: 10 keys",
        share + "PC2-bob.reg: not updated: no key HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5; 11 of 13 values "
                "differ or are missing:",
        share + "PC2-carol.reg: partial: 7 of 13 values differ or are missing: HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\"
                "Kelvane\\2.5\\Translation \"_ID\" missing,",
    };
    size_t at = 0;
    for (const std::string &start : starts) {
        EXPECT_EQ(lines.compare(at, start.size(), start), 0) << "expected a line starting\n" << start << "\nin\n" << lines;
        at = lines.find('\n', at);
        at = at == std::string::npos ? lines.size() : at + 1;
    }
    EXPECT_EQ(at, lines.size()) << lines;
}

// Kelvane starts the updater itself, so Kelvane is open while it runs; a
// program may hold other files of the folder open too. Each held here as
// such a program holds it: a running program's image and a library it
// loaded as a mapped file, a file being read with others allowed to read
// it too, or a file opened for itself alone.
TEST_F(rollout, files_of_the_install_folder_in_use)
{
    const std::string stf = stf_bytes("DE", { { "STR_OPEN", "Offnen" } });
    const std::string with_payload = bare_image_with(trailer_bytes(1, 1, { { 0, "Colour", "blau" } }));
    struct {
        const char *name;
        std::vector<std::pair<const char *, DWORD>> held; // file, share mode (as CreateFile takes it)
        bool map_zipdll;
        bool imported, stf_stays, inf_stays;
        const char *probe; // NoKVNArc, "" for none
    } cases[] = {
        { "kelvane.exe running, zipdll.dll loaded", { { "kelvane.exe", FILE_SHARE_READ } }, true, true, false, false,
          "0" },
        { "update.stf and update.inf being read", { { "update.stf", FILE_SHARE_READ }, { "update.inf", FILE_SHARE_READ } },
          false, true, true, true, "1" },
        { "update.stf opened for one program alone", { { "update.stf", 0 } }, false, false, true, false, "" },
    };
    for (const auto &c : cases) {
        clear_updater_trees();
        remove_folder(folder);
        write_file(install(folder), with_payload);
        write_file(folder + "\\update.stf", stf);
        write_file(folder + "\\update.inf", "[update]\r\n");
        write_file(folder + "\\kelvane.exe", read_file(bare_updater()));
        HMODULE zipdll = NULL;
        if (c.map_zipdll) {
            ASSERT_TRUE(CopyFileA((image_folder() + "\\zipdll-test.dll").c_str(), (folder + "\\zipdll.dll").c_str(), FALSE));
            zipdll = LoadLibraryExA((folder + "\\zipdll.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
            ASSERT_NE(zipdll, (HMODULE)NULL) << c.name;
        }
        std::vector<HANDLE> handles;
        for (const auto &h : c.held) {
            HANDLE f = CreateFileA((folder + "\\" + h.first).c_str(), GENERIC_READ, h.second, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(f, INVALID_HANDLE_VALUE) << c.name << ": " << h.first;
            handles.push_back(f);
        }
        run_result r = run("DoUpdate");
        for (HANDLE f : handles)
            CloseHandle(f);
        if (zipdll)
            FreeLibrary(zipdll);
        EXPECT_EQ(r.exit_code, 0u) << c.name;
        EXPECT_TRUE(r.boxes.empty()) << c.name;
        const std::string vk = version_key;
        EXPECT_EQ(has_sz(HKEY_CURRENT_USER, vk + "\\Translation", "_ID", "DE") == ::testing::AssertionSuccess(),
                  c.imported) << c.name;
        EXPECT_EQ(file_present(folder + "\\update.stf"), c.stf_stays) << c.name;
        EXPECT_EQ(file_present(folder + "\\update.inf"), c.inf_stays) << c.name;
        if (*c.probe) {
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc", c.probe)) << c.name;
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, vk + "\\Settings", "Colour", "blau")) << c.name;
        } else {
            EXPECT_TRUE(lacks_value(HKEY_CURRENT_USER, vk + "\\Settings", "NoKVNArc")) << c.name;
            EXPECT_TRUE(lacks_value(HKEY_CURRENT_USER, vk + "\\Settings", "Colour")) << c.name;
        }
        printf("%s: exit code %u, traces %zu, update.stf %s, update.inf %s\n", c.name, (unsigned)r.exit_code,
               r.traces.size(), file_present(folder + "\\update.stf") ? "stays" : "deleted",
               file_present(folder + "\\update.inf") ? "stays" : "deleted");
    }
}

} // namespace
