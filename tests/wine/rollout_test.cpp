// The administrators' roll-out as docs/deploying.md gives it: the page's
// logon batch, taken from the page as it stands, run by Wine's cmd.exe for
// users of several PCs of one prefix (USERNAME and COMPUTERNAME set for
// each), in a folder named in the language of the code page it runs in,
// with kvnupd.exe and Wine's own reg export; then kvnupd verify over the
// share, and the detection rule. And what a run does while files of the
// install folder are in use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const char work[] = "C:\\kvtest\\rollout";

// Kelvane's folder, and a PC and user, named in the language of the code
// page the test runs in (KV_CODEPAGE): where the page's batch must find
// Kelvane without a name passing through a code page. In 1252 the folder
// is a default one, found without the App Paths entry.
struct language {
    unsigned codepage;
    const char *folder;           // UTF-8
    const char *computer, *user;  // the second user's PC and name
    bool app_paths;               // Kelvane's installer made its App Paths entry
};
const language languages[] = {
    { 1252, "C:\\Program Files (x86)\\Kelvane", "PC2", "bob", false },
    { 1250, "C:\\Programy\\Kelvane \u010Ce\u0161tina", "JI\u0158\u00CD-PC", "Ji\u0159\u00ED", true },
    { 932, "C:\\Program Files\\\u30B1\u30EB\u30F4\u30A1\u30F3", "\u5C71\u7530-PC", "\u82B1\u5B50", true },
};

const language &this_language()
{
    for (const language &l : languages)
        if (l.codepage == GetACP())
            return l;
    return languages[0];
}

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

// Kelvane's App Paths entry, as its installer writes it: in Unicode.
LONG put_app_paths(const std::string &folder)
{
    HKEY k;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kelvane.exe",
                                  0, NULL, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &k, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    for (const std::pair<const wchar_t *, std::wstring> &v :
         { std::make_pair((const wchar_t *)NULL, wide(folder + "\\kelvane.exe")), std::make_pair(L"Path", wide(folder)) })
        if (status == ERROR_SUCCESS)
            status = RegSetValueExW(k, v.first, 0, REG_SZ, (const BYTE *)v.second.c_str(),
                                    (DWORD)((v.second.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return status;
}

void writable(const std::string &path)
{
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

void make_folders_utf8(const std::string &path)
{
    for (size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
        CreateDirectoryW(wide(path.substr(0, at)).c_str(), NULL);
        if (at == std::string::npos)
            break;
    }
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
        make_folders_utf8(this_language().folder);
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
        const std::string kelvane = this_language().folder;
        for (const char *name : { "update.exe", "update.stf", "update.inf", "zipdll.dll", "kelvane.exe" }) {
            writable(kelvane + "\\" + name);
            DeleteFileW(wide(kelvane + "\\" + name).c_str());
        }
        RemoveDirectoryW(wide(kelvane).c_str());
        remove_folder(work);
    }

    // The batch as the user of the computer logs on.
    logon log_on(const std::string &computer, const std::string &user)
    {
        const std::string batch = std::string(work) + "\\kelvane-update.cmd";
        const std::string out = std::string(work) + "\\logon.log";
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
        printf("logon of %s on %s (code page %u): exit code %d in %.1f s, %zu message box(es)\n", user.c_str(),
               computer.c_str(), GetACP(), (int)result.exit_code, result.seconds, result.boxes.size());
        return result;
    }

    // kvnupd.exe from the share, as an administrator or a deployment tool
    // runs it: its exit code, and its standard output in out.
    DWORD kvnupd(const std::string &arguments, std::string &out)
    {
        const std::string exe = std::string(work) + "\\share\\kvnupd.exe";
        const std::string log = std::string(work) + "\\kvnupd.log", err = std::string(work) + "\\kvnupd.err";
        DWORD code = run_to_file("C:\\windows\\system32\\cmd.exe", "cmd.exe /c \"\"" + exe + "\" " + arguments
                                                                       + " 2>\"" + err + "\"\"",
                                 log);
        out = read_file_utf8(log);
        return code;
    }
    volatile bool batch_running_ = false;
};

// The page's batch, as it stands, in a folder named in the language of the
// PCs (run in 1252, 1250 and 932): alice's first logon completes; the second
// user (named in that language too) finds no update.stf, is not complete,
// and is completed at the next logon once the file is back; carol's run
// fails at the file type (a volatile .kvn: the warning, after the product
// tree); PC4 never logs on. Then the share as one table, with the PCs
// rolled out to, and the detection rule after a complete run, a partial
// one and none.
TEST_F(rollout, the_pages_logon_batch_in_every_language)
{
    const language &l = this_language();
    ASSERT_EQ(l.codepage, GetACP()) << "a code page the test has no language for";
    const std::string batch = logon_batch();
    ASSERT_NE(batch.find("run-update"), std::string::npos) << "no logon batch below the marker in docs/deploying.md";
    write_file(std::string(work) + "\\kelvane-update.cmd", batch);
    const std::string share = std::string(work) + "\\share\\";
    ASSERT_TRUE(CopyFileA((image_folder() + "\\kvnupd.exe").c_str(), (share + "kvnupd.exe").c_str(), FALSE));

    const std::string kelvane = l.folder, update = kelvane + "\\update.exe", stf = kelvane + "\\update.stf";
    const std::string stf_text = stf_bytes("DE", { { "STR_OPEN", "\xD6" "ffnen" }, { "EXTRA_STR_DEFCAPTION", "Archiv" } });
    write_file_utf8(update, bare_image_with(trailer_bytes(1, 1, { { 1, "Def_Language", "2" }, { 0, "Colour", "blau" } })));
    write_file_utf8(stf, stf_text);
    write_file_utf8(kelvane + "\\update.inf", "[update]\r\n");
    // The users may not delete files in Kelvane's folder: every run finds them.
    for (const char *name : { "update.stf", "update.inf" })
        ASSERT_TRUE(SetFileAttributesW(wide(kelvane + "\\" + name).c_str(), FILE_ATTRIBUTE_READONLY));
    if (l.app_paths) {
        ASSERT_EQ(put_app_paths(kelvane), ERROR_SUCCESS);
    }

    // The preview of that update for that folder, as the page makes it, on the share.
    std::string said;
    ASSERT_EQ(kvnupd("preview \"" + update + "\" --install-dir \"" + kelvane + "\" --stf \"" + stf + "\" --codepage "
                         + std::to_string(l.codepage) + " -o \"" + share + "preview.reg\"",
                     said),
              0u)
        << read_file(std::string(work) + "\\kvnupd.err");

    logon alice = log_on("PC1", "alice");
    EXPECT_EQ(alice.exit_code, 0u) << alice.output;
    EXPECT_TRUE(alice.boxes.empty());
    EXPECT_EQ(read_file(share + "PC1-alice.txt"), "complete\r\n") << alice.output;
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, std::string(version_key) + "\\Translation", "_ID", "DE")) << alice.output;
    EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, std::string(version_key), "InstallPath", ansi_from_utf8(kelvane)))
        << "the folder as it is named";

    // The detection rule after a complete run: a line, and 0.
    std::string detected;
    EXPECT_EQ(kvnupd("verify \"" + share + "preview.reg\" --registry --detection", detected), 0u);
    EXPECT_EQ(detected.rfind("this user's registry: complete: 13 values as in the preview", 0), 0u) << detected;

    // alice again: complete, so the batch does not run the update (the
    // trees cleared here stay empty).
    clear_updater_trees();
    if (l.app_paths) {
        ASSERT_EQ(put_app_paths(kelvane), ERROR_SUCCESS);
    }
    const std::string first_export = read_file(share + "PC1-alice.reg");
    logon again = log_on("PC1", "alice");
    EXPECT_EQ(again.exit_code, 0u) << again.output;
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, product_key)) << "the update ran again";
    EXPECT_EQ(read_file(share + "PC1-alice.reg"), first_export);

    // The second user, named in the PC's language: update.stf is missing.
    writable(stf);
    ASSERT_TRUE(DeleteFileW(wide(stf).c_str()));
    const std::string second = share + l.computer + "-" + l.user;
    logon partial = log_on(l.computer, l.user);
    EXPECT_EQ(partial.exit_code, 3u) << partial.output;
    EXPECT_EQ(read_file_utf8(second + ".txt"), "not complete, update.exe ended with 0\r\n") << partial.output;
    EXPECT_TRUE(file_present_utf8(second + ".reg"));
    EXPECT_EQ(kvnupd("verify \"" + share + "preview.reg\" --registry --detection", detected), 0u);
    EXPECT_EQ(detected, "") << "a partial run is not detected";

    // carol: the run fails at the file type, after the product tree.
    clear_updater_trees();
    clear_batch_keys();
    if (l.app_paths) {
        ASSERT_EQ(put_app_paths(kelvane), ERROR_SUCCESS);
    }
    ASSERT_EQ(make_volatile(HKEY_CLASSES_ROOT, ".kvn"), ERROR_SUCCESS);
    logon failed = log_on("PC3", "carol");
    EXPECT_EQ(failed.exit_code, 3u) << failed.output;
    ASSERT_EQ(failed.boxes.size(), 1u) << failed.output << read_file(share + "PC3-carol.txt");
    EXPECT_EQ(failed.boxes[0].caption, "Update");
    EXPECT_EQ(failed.boxes[0].text, failure_warning_text);
    EXPECT_TRUE(failed.batch_waited) << "the box came up after the batch had ended";
    EXPECT_EQ(read_file(share + "PC3-carol.txt"), "not complete, update.exe ended with -1\r\n");
    delete_tree(HKEY_CLASSES_ROOT, ".kvn");

    // The share as one table, at the first logons, PC4 never logged on.
    write_file_utf8(std::string(work) + "\\rolled-out.txt", std::string("PC1\r\n") + l.computer + "-" + l.user
                                                                + "\r\nPC3\r\nPC4\r\n");
    std::string table;
    EXPECT_EQ(kvnupd("verify \"" + share + "preview.reg\" \"" + work + "\\share\" --expect \"" + work
                         + "\\rolled-out.txt\"",
                     table),
              4u)
        << read_file(std::string(work) + "\\kvnupd.err");
    const std::string version = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5";
    const std::string starts[] = {
        share + "PC1-alice.reg: complete: 13 values as in the preview; not checked, outside this export: 10 keys",
        share + "PC3-carol.reg: partial: 7 of 13 values differ or are missing: " + version + "\\Translation \"_ID\" missing,",
        second + ".reg: partial: 4 of 13 values differ or are missing: " + version + "\\Translation \"_ID\" missing,",
        "PC4: no export: no PC4.reg (nor PC4-USER.reg) among the exports:",
    };
    std::vector<std::string> lines;
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end - at));
        at = end == std::string::npos ? table.size() : end + 1;
    }
    // The shares' names sort as bytes: the second user's may come first.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want(std::begin(starts), std::end(starts));
    std::sort(want.begin(), want.end());
    ASSERT_EQ(lines.size(), want.size()) << table;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i].compare(0, want[i].size(), want[i]), 0) << "expected a line starting\n" << want[i] << "\nin\n"
                                                                  << table;

    // update.stf is back: the second user's next logon completes the update.
    write_file_utf8(stf, stf_text);
    clear_updater_trees();
    if (l.app_paths) {
        ASSERT_EQ(put_app_paths(kelvane), ERROR_SUCCESS);
    }
    logon fixed = log_on(l.computer, l.user);
    EXPECT_EQ(fixed.exit_code, 0u) << fixed.output;
    EXPECT_EQ(read_file_utf8(second + ".txt"), "complete\r\n") << fixed.output;

    // No run at all: nothing detected.
    clear_updater_trees();
    EXPECT_EQ(kvnupd("verify \"" + share + "preview.reg\" --registry --detection", detected), 0u);
    EXPECT_EQ(detected, "") << "no run is not detected";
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
