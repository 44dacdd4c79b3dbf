#include "fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::string own_folder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.rfind('\\'));
}

std::string image_name()
{
    const char *name = getenv("KV_IMAGE");
    return name && *name ? name : "x86_64";
}

bool image_is_32bit()
{
    return image_name() == "i686";
}

std::string image_folder()
{
    return image_is_32bit() ? own_folder() + "\\i686" : own_folder();
}

std::string bare_updater()
{
    return image_folder() + "\\update-bare.exe";
}

std::string shipped_updater()
{
    return image_folder() + "\\update.exe";
}

// The machine field of a PE file, 0 when it cannot be read.
static WORD image_machine(const std::string &path)
{
    std::string bytes = read_file(path);
    if (bytes.size() < 64)
        return 0;
    uint32_t pe = (unsigned char)bytes[60] | (unsigned char)bytes[61] << 8
                  | (unsigned char)bytes[62] << 16 | (uint32_t)(unsigned char)bytes[63] << 24;
    if (pe + 6 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return (WORD)((unsigned char)bytes[pe + 4] | (unsigned char)bytes[pe + 5] << 8);
}

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != NULL) << "cannot write " << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void write_file_utf8(const std::string &utf8_path, const std::string &bytes)
{
    HANDLE f = CreateFileW(wide(utf8_path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << "cannot write " << utf8_path;
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(f, bytes.data(), (DWORD)bytes.size(), &done, NULL) && done == bytes.size());
    CloseHandle(f);
}

std::string read_file_utf8(const std::string &utf8_path)
{
    std::string bytes;
    HANDLE f = CreateFileW(wide(utf8_path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, NULL) && got > 0)
        bytes.append(buf, got);
    CloseHandle(f);
    return bytes;
}

bool file_present_utf8(const std::string &utf8_path)
{
    return GetFileAttributesW(wide(utf8_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool file_present(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

std::string folder_of_length(size_t n)
{
    std::string path = "C:\\kvtest\\long";
    while (path.size() < n) {
        size_t room = n - path.size() - 1; // the backslash
        if (room == 0) { // no room for a backslash and a name: lengthen the last name
            path += 'd';
            continue;
        }
        path += "\\" + std::string(room > 200 ? 200 : room, 'd');
    }
    return path;
}

static std::string show_bytes(const std::string &bytes)
{
    std::string out;
    char buf[8];
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out.empty() ? "(none)" : out;
}

static const char *root_name(HKEY root)
{
    return root == HKEY_CURRENT_USER    ? "HKCU"
           : root == HKEY_LOCAL_MACHINE ? "HKLM"
           : root == HKEY_CLASSES_ROOT  ? "HKCR"
                                        : "?";
}

::testing::AssertionResult has_value(HKEY root, const std::string &key, const char *name,
                                     DWORD type, const std::string &bytes)
{
    reg_value v = read_value(root, key, name);
    std::string where = std::string(root_name(root)) + "\\" + key + " value "
                        + (name ? "\"" + std::string(name) + "\"" : std::string("(default)"));
    if (!v.present)
        return ::testing::AssertionFailure() << where << " is missing";
    if (v.type != type || v.data != bytes)
        return ::testing::AssertionFailure()
               << where << ": type " << v.type << ", bytes " << show_bytes(v.data)
               << "; expected type " << type << ", bytes " << show_bytes(bytes);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult has_sz(HKEY root, const std::string &key, const char *name,
                                  const std::string &text)
{
    return has_value(root, key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

::testing::AssertionResult lacks_value(HKEY root, const std::string &key, const char *name)
{
    reg_value v = read_value(root, key, name);
    if (v.present)
        return ::testing::AssertionFailure()
               << root_name(root) << "\\" << key << " value \"" << (name ? name : "(default)")
               << "\" should be absent; it holds " << show_bytes(v.data);
    return ::testing::AssertionSuccess();
}

std::string bare_image_with(const std::string &tail, long offset)
{
    std::string image = read_file(bare_updater());
    EXPECT_GT(image.size(), 5000u);
    if (offset < 0)
        offset = trailer_offset((long)image.size());
    image.resize((size_t)offset, '\0');
    return image + tail;
}

void make_installed(const std::string &version)
{
    const std::string pk = product_key;
    ASSERT_EQ(put_bytes(HKEY_CURRENT_USER, pk, "Installed", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
    ASSERT_EQ(put_string(HKEY_CURRENT_USER, pk, "Version", version), ERROR_SUCCESS);
    for (const char *sub : { "Settings", "DefSettings", "Translation" }) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (pk + "\\" + version + "\\" + sub).c_str(), 0,
                                  NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL), ERROR_SUCCESS);
        RegCloseKey(k);
    }
}

void expect_rules_kept(const run_result &r, const std::string &what)
{
    if (!r.started)
        return;
    EXPECT_TRUE(r.audit.watched) << what << ": its calls were not watched";
    std::string faults;
    for (const std::string &fault : r.audit.faults)
        faults += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << what << " broke the rules for keys, memory, the library or lengths:" << faults;
}

run_result run_probe(const std::string &arguments, const run_options &given)
{
    std::string probe = image_folder() + "\\stage_probe.exe";
    run_options options = given;
    // The probe's C++ runtime takes blocks at start-up that it keeps for
    // the process's life; the updater's own heap is watched in update runs.
    options.audit_heap = false;
    run_result r = run_debuggee(probe, "\"" + probe + "\" " + arguments, options);
    EXPECT_TRUE(r.started) << "could not start " << probe << ": error " << r.start_error;
    EXPECT_FALSE(r.timed_out);
    expect_rules_kept(r, "stage_probe " + arguments);
    return r;
}

void updater_test::SetUp()
{
    // A run against the wrong image would pass for the other one.
    const WORD machine = image_is_32bit() ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    ASSERT_TRUE(image_name() == "x86_64" || image_name() == "i686") << "KV_IMAGE=" << image_name();
    for (const std::string &file : { bare_updater(), shipped_updater(), image_folder() + "\\stage_probe.exe",
                                      image_folder() + "\\zipdll-test.dll" })
        ASSERT_EQ(image_machine(file), machine) << file << " is missing or not a " << image_name() << " image";
    clear_updater_trees();
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    folder = "C:\\kvtest\\" + name;
    remove_folder(folder);
    image = install(folder);
}

std::string updater_test::install(const std::string &where, const std::string &source)
{
    make_folders(where);
    std::string path = where + "\\update.exe";
    EXPECT_TRUE(CopyFileA(source.c_str(), path.c_str(), FALSE))
        << "cannot copy update.exe to " << path;
    return path;
}

run_result updater_test::run_image(const std::string &exe, const std::string &tail,
                                   const run_options &options)
{
    // The fixture's paths come from the A functions, in the ANSI code page.
    return run_image_utf8(utf8_from_ansi(exe), tail, options);
}

run_result updater_test::run_image_utf8(const std::string &exe, const std::string &tail,
                                        const run_options &options)
{
    run_result r = run_debuggee(exe, "\"" + exe + "\" " + tail, options);
    EXPECT_TRUE(r.started) << "could not start " << exe << ": error " << r.start_error;
    EXPECT_FALSE(r.timed_out) << exe << " did not finish";
    if (r.started) {
        EXPECT_EQ(r.image_is_32bit, image_is_32bit()) << exe << " ran as the wrong kind of process";
        EXPECT_TRUE(r.audit.heap_watched || !options.audit) << exe << ": its heap was not watched";
    }
    if (options.audit)
        expect_rules_kept(r, exe + " " + tail);
    return r;
}

run_result updater_test::run(const std::string &tail, const run_options &options)
{
    return run_image(image, tail, options);
}
