// The zipdll.dll probe gives the same answer with and without the library
// search flags: found beside the updater or in the system folder, never in
// the working folder. Wine has the flags; "this Windows has no search flags"
// is the one answer a stand-in gives: GetProcAddress finds no
// AddDllDirectory. Every load itself is real.
#include <cctype>
#include <string>
#include <vector>

#include "fixture.h"
#include "stand_in.h"

namespace {

const std::string settings_key = std::string(version_key) + "\\Settings";
const char ran_mark[] = "C:\\kvtest\\zipdll-ran.txt";

// The system folder as the image sees it: a 32-bit process on 64-bit
// Windows is shown SysWOW64 under the name of System32.
std::string system_folder_of(const std::string &image)
{
    std::string bytes = read_file(image);
    bool is_32bit = bytes.size() > 0x40 && bytes.size() > *(const DWORD *)&bytes[0x3C] + 6u
                    && *(const WORD *)&bytes[*(const DWORD *)&bytes[0x3C] + 4] == IMAGE_FILE_MACHINE_I386;
    char path[MAX_PATH] = "";
    if (is_32bit)
        GetSystemWow64DirectoryA(path, sizeof path);
    else
        GetSystemDirectoryA(path, sizeof path);
    return path;
}

std::string lower_case(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

enum where { NOWHERE, BESIDE, SYSTEM_FOLDER, WORKING_FOLDER, BESIDE_AND_SYSTEM_FOLDER };

struct probe_case {
    const char *name;
    where library;
    const char *no_kvn_arc;
};

const probe_case probe_cases[] = {
    { "beside the updater", BESIDE, "0" },
    { "in the system folder", SYSTEM_FOLDER, "0" },
    { "only in the working folder", WORKING_FOLDER, "1" },
    { "nowhere", NOWHERE, "1" },
};

class probe : public updater_test {
protected:
    void SetUp() override
    {
        updater_test::SetUp();
        write_file(image, bare_image_with(trailer_bytes(0, 1, {})));
        work = folder + "\\work";
        make_folders(work);
        system_copy = system_folder_of(image) + "\\zipdll.dll";
    }
    void TearDown() override
    {
        DeleteFileA(system_copy.c_str());
        DeleteFileA(ran_mark);
    }

    // One update run with the library at one place. flags: whether this
    // Windows has the search flags; the probe must ask either way.
    run_result run_with(where library, bool flags, int *asked)
    {
        const std::string dll = image_folder() + "\\zipdll-test.dll"; // of the image's own width
        clear_updater_trees();
        DeleteFileA(ran_mark);
        for (const std::string &copy : { folder + "\\zipdll.dll", work + "\\zipdll.dll", system_copy })
            DeleteFileA(copy.c_str());
        std::vector<std::string> places;
        if (library == BESIDE || library == BESIDE_AND_SYSTEM_FOLDER)
            places.push_back(folder + "\\zipdll.dll");
        if (library == SYSTEM_FOLDER || library == BESIDE_AND_SYSTEM_FOLDER)
            places.push_back(system_copy);
        if (library == WORKING_FOLDER)
            places.push_back(work + "\\zipdll.dll");
        for (const std::string &place : places) {
            EXPECT_TRUE(CopyFileA(dll.c_str(), place.c_str(), FALSE)) << place;
        }

        run_options o;
        o.directory = work;
        o.stop_module = "kernel32.dll";
        o.stop_function = "GetProcAddress";
        o.calls_from_image_only = true;
        o.on_call = [asked, flags](HANDLE process, HANDLE thread) {
            if (debuggee_string(process, call_argument(process, thread, 1)) != "AddDllDirectory")
                return true;
            ++*asked;
            return flags || return_at_once(process, thread, 0, 8);
        };
        return run("DoUpdate", o);
    }

    std::string work;
    std::string system_copy;
};

TEST_F(probe, same_answer_with_and_without_the_search_flags)
{
    for (bool flags : { true, false }) {
        for (const probe_case &c : probe_cases) {
            std::string name = std::string(c.name) + (flags ? ", search flags" : ", no search flags");
            int asked = 0;
            run_result r = run_with(c.library, flags, &asked);
            EXPECT_EQ(r.exit_code, 0u) << name;
            EXPECT_EQ(asked, 1) << name << ": the probe asks for AddDllDirectory once";
            EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", c.no_kvn_arc)) << name;
            EXPECT_EQ(file_present(ran_mark), c.no_kvn_arc[0] == '0')
                << name << ": the library's code ran exactly when it counts as present";
        }
    }
}

// Two copies, one beside the updater and one in the system folder: the
// mark that the loaded copy leaves names the one beside the updater.
TEST_F(probe, copy_beside_the_updater_comes_before_the_system_folder)
{
    const std::string beside = lower_case(folder + "\\zipdll.dll");
    for (bool flags : { true, false }) {
        const char *name = flags ? "search flags" : "no search flags";
        int asked = 0;
        run_result r = run_with(BESIDE_AND_SYSTEM_FOLDER, flags, &asked);
        EXPECT_EQ(r.exit_code, 0u) << name;
        EXPECT_EQ(asked, 1) << name;
        EXPECT_TRUE(has_sz(HKEY_CURRENT_USER, settings_key, "NoKVNArc", "0")) << name;
        EXPECT_EQ(lower_case(read_file(ran_mark)), beside) << name << ": the copy that was loaded";
    }
}

} // namespace
