// What every end-to-end test of update.exe starts from: no trees that the
// updater writes, and a fresh install folder holding a copy of the image.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "format/stf.h"
#include "format/trailer.h"
#include "child_process.h"
#include "file_builders.h"
#include "folders.h"
#include "harness.h"
#include "registry.h"
#include "win32_text.h"

// The image under test: the environment variable KV_IMAGE names it,
// "x86_64" (the default: the test program's own build) or "i686" (the
// release image, run by Wine's 32-bit side). Its update.exe,
// update-bare.exe, stage_probe.exe and zipdll-test.dll lie in image_folder().
std::string image_name();
bool image_is_32bit();
std::string image_folder();
std::string own_folder();       // the folder of the test program
std::string bare_updater();    // the image as linked, without a trailer
std::string shipped_updater(); // update.exe with the shipped trailer
void write_file(const std::string &path, const std::string &bytes);
bool file_present(const std::string &path);
std::string read_file(const std::string &path);
// The same for a path in UTF-8, which may hold what the ANSI code page
// cannot (the wide calls).
void write_file_utf8(const std::string &path, const std::string &bytes);
bool file_present_utf8(const std::string &path);
std::string read_file_utf8(const std::string &path);

// A folder path of exactly n characters below C:\kvtest\long, made of
// components that the file system accepts (255 at the most each).
std::string folder_of_length(size_t n);

// The warning a failed run shows, as the tests expect it word for word
// (written here, not taken from the product, so a typo there shows).
inline constexpr char failure_warning_text[] =
    "WARNING: Kelvane was unable to update correctly.\n"
    "Kelvane may not function correctly.\n"
    "\n"
    "Try re-starting your computer and then re-running Kelvane";

// Exact-bytes checks with a message naming the case.
::testing::AssertionResult has_value(HKEY root, const std::string &key, const char *name,
                                     DWORD type, const std::string &bytes);
::testing::AssertionResult has_sz(HKEY root, const std::string &key, const char *name,
                                  const std::string &text);
::testing::AssertionResult lacks_value(HKEY root, const std::string &key, const char *name);

// The bare image, zeros up to offset (by default the first place a trailer
// may take) and then tail: a trailer, whole, cut or bad.
std::string bare_image_with(const std::string &tail, long offset = -1);

// The product tree a registration leaves, written directly: Installed = 1,
// Version, and the version key with its three subkeys.
void make_installed(const std::string &version = "2.5");

// Fails the test for each resource rule the run broke (audit.h); what names
// the run in the message.
void expect_rules_kept(const run_result &r, const std::string &what);

// Runs stage_probe (see stage_probe.cpp) as a debuggee.
run_result run_probe(const std::string &arguments, const run_options &options = run_options());

class updater_test : public ::testing::Test {
protected:
    void SetUp() override;
    // Installs an image as update.exe into a folder (made if missing) and
    // returns its path; by default the bare image, which registers only.
    std::string install(const std::string &where, const std::string &source = bare_updater());
    run_result run(const std::string &tail = "DoUpdate", const run_options &options = run_options());
    run_result run_image(const std::string &image, const std::string &tail,
                         const run_options &options = run_options());
    // The same for a path in UTF-8, which may hold what the ANSI code page cannot.
    run_result run_image_utf8(const std::string &image, const std::string &tail,
                              const run_options &options = run_options());

    std::string folder; // C:\kvtest\<test name>, made fresh for each test
    std::string image;  // folder\update.exe
};
