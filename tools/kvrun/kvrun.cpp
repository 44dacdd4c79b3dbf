// kvrun: runs a program the way Kelvane starts update.exe, as a debugger
// would watch it, and prints what it did:
//   kvrun [--check PREDICTION PREVIEW] IMAGE [TAIL...]
//   kvrun --clear
// the exit code, every trace line, every message box (answered with OK), and
// then the registry trees an update run writes, in REGEDIT4 form. Everything
// is printed in UTF-8, converted from the ANSI code page the run had.
//
// With --check it holds the run against kvnupd's prediction of it (the
// text form that make and preview write with --prediction) and the
// preview.reg made with it: the exit code, the message boxes, the trace
// lines, which of update.stf and update.inf the run deleted, and the
// registry, by verify's own comparison (exact: what the preview does not
// show counts too). The last line is the try's verdict. With --clear it
// removes the trees an update run writes and runs nothing.
//
// Exit code: 0 the program ran (with --check: as predicted, its whole
// payload applied); with --check 3 it failed as predicted, 4 it did not
// apply its whole payload, as predicted, 5 it differs from the prediction,
// 1 the prediction or the preview cannot be read; 2 a usage error or the
// program could not be started.
#include <algorithm>
#include <cstdio>
#include <string>

#include "format/product.h"
#include "files_platform.h"
#include "format/registration.h"
#include "harness.h"
#include "kvnupd.h"
#include "prediction.h"
#include "registry_source.h"
#include "registry_trees.h"
#include "verify.h"
#include "win32_text.h"

namespace {

enum { RAN = 0, CANNOT_CHECK = 1, USAGE = 2, DIFFERS = 5 };

// Lines of text as read from the run, each in the ANSI code page.
void print_ansi(const std::string &ansi)
{
    size_t at = 0;
    while (at <= ansi.size()) {
        size_t end = ansi.find('\n', at);
        if (end == std::string::npos)
            end = ansi.size();
        fputs(utf8_from_ansi(ansi.substr(at, end - at)).c_str(), stdout);
        if (end < ansi.size())
            fputc('\n', stdout);
        at = end + 1;
    }
}

bool read_whole(const std::wstring &path, std::string &out)
{
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool file_there(const std::string &path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string plural(size_t n, const char *one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// What was predicted and what was seen, each as its lines; the run's in
// the ANSI code page, as the prediction's are.
std::string listed(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += (out.empty() ? "" : " | ") + l;
    return out.empty() ? "none" : out;
}

struct check_inputs {
    prediction_record prediction;
    verify_preview preview;
};

// The registry after the run against the preview, with verify's
// comparison; each difference a line. False when there is one.
bool compare_registry(const check_inputs &in, std::vector<std::string> &differences, size_t &compared)
{
    const size_t before = differences.size();
    std::vector<std::string> trees;
    for (const update_tree &tree : update_trees)
        trees.push_back(std::string(registration_root_name(tree.root)) + "\\" + tree.key);
    std::string why;
    std::unique_ptr<registry_items> live = live_registry_items(trees, why);
    if (!live) {
        differences.push_back("the registry could not be read: " + why);
        return false;
    }
    compare_options exact;
    exact.exact = true;
    exact.shown = 20;
    verify_result r = verify_items(in.preview, *live, exact);
    compared = r.checked;
    if (r.outcome == verify_result::UNREADABLE) {
        differences.push_back("the registry could not be read: " + r.error);
        return false;
    }
    size_t failed = r.differing + r.missing;
    for (const std::string &f : r.first)
        differences.push_back("the registry: " + f);
    if (failed > r.first.size())
        differences.push_back("the registry: " + std::to_string(failed - r.first.size()) + " more differ or are missing");
    for (const std::string &u : r.first_unexpected)
        differences.push_back("the registry: " + u);
    if (r.unexpected > r.first_unexpected.size())
        differences.push_back("the registry: " + std::to_string(r.unexpected - r.first_unexpected.size())
                              + " more the preview does not show");
    if (r.keys_not_checked)
        differences.push_back("the registry: " + plural(r.keys_not_checked, "key") + " of the preview lie outside "
                              "the trees an update run writes");
    return differences.size() == before;
}

// The run against the prediction: its differences, one a line, in UTF-8.
std::vector<std::string> check_run(const check_inputs &in, const run_result &r, const std::string &folder,
                                   bool stf_before, bool inf_before, size_t &compared, bool &registry_agrees)
{
    const prediction_record &p = in.prediction;
    std::vector<std::string> differences;
    if ((int)GetACP() != p.codepage)
        differences.push_back("the run had ANSI code page " + std::to_string(GetACP()) + ", the prediction is for "
                              + std::to_string(p.codepage));
    DWORD expected_code = (DWORD)(LONG)p.exit_code;
    if (r.exit_code != expected_code)
        differences.push_back("exit code " + std::to_string(r.exit_code) + " where the prediction says "
                              + std::to_string(expected_code));
    std::vector<std::string> seen, predicted;
    for (const seen_box &b : r.boxes)
        seen.push_back("[" + b.caption + "] " + b.text);
    for (const predicted_box &b : p.boxes)
        predicted.push_back("[" + b.caption + "] " + b.text);
    if (seen != predicted)
        differences.push_back("message boxes: the prediction says " + utf8_from_ansi(listed(predicted))
                              + "; the run showed " + utf8_from_ansi(listed(seen)));
    if (r.traces != p.traces)
        differences.push_back("trace lines: the prediction says " + utf8_from_ansi(listed(p.traces))
                              + "; the run wrote " + utf8_from_ansi(listed(r.traces)));
    auto deletes = [&](const char *name) {
        return std::find(p.deleted.begin(), p.deleted.end(), name) != p.deleted.end();
    };
    const struct {
        const char *name;
        bool before;
    } files[] = { { TRANSLATION_FILE_NAME, stf_before }, { UPDATE_INF_NAME, inf_before } };
    for (const auto &f : files) {
        if (!f.before)
            continue;
        bool there = file_there(folder + "\\" + f.name);
        if (deletes(f.name) && there)
            differences.push_back(std::string(f.name) + " stayed where the prediction says the run deletes it");
        else if (!deletes(f.name) && !there)
            differences.push_back(std::string(f.name) + " was deleted where the prediction says it stays");
    }
    registry_agrees = compare_registry(in, differences, compared);
    return differences;
}

std::string folder_of(const std::string &image)
{
    size_t cut = image.find_last_of("\\/");
    return cut == std::string::npos ? "." : image.substr(0, cut);
}

// The one-line account of the run, and the verdict.
int verdict(const check_inputs &in, const run_result &r, const std::string &folder, bool stf_before,
            const std::vector<std::string> &differences)
{
    const prediction_record &p = in.prediction;
    const std::string vk = VERSION_KEY;
    size_t translation = values_of(HKEY_CURRENT_USER, vk + "\\" TRANSLATION_SUBKEY).size();
    size_t settings = values_of(HKEY_CURRENT_USER, vk + "\\" SETTINGS_SUBKEY).size()
                      + values_of(HKEY_CURRENT_USER, vk + "\\" DEFAULT_SETTINGS_SUBKEY).size();
    auto left = [&](const char *name) {
        return std::string(name) + (file_there(folder + "\\" + name) ? " kept" : " removed");
    };
    std::string code = r.exit_code == 0xFFFFFFFFu ? "-1 (4294967295)" : std::to_string(r.exit_code);
    std::string messages = r.boxes.empty() ? "no message" : plural(r.boxes.size(), "message");
    printf("update run: exit code %s, %s, %s imported, %s written%s, %s\n", code.c_str(), messages.c_str(),
           plural(translation, "Translation value").c_str(), plural(settings, "setting").c_str(),
           stf_before ? (", " + left(TRANSLATION_FILE_NAME)).c_str() : "", left(UPDATE_INF_NAME).c_str());
    const std::string cp = "code page " + std::to_string(p.codepage);
    if (!differences.empty()) {
        for (const std::string &d : differences) {
            // In UTF-8: the registry's differences are verify's, the
            // texts of the run were read from the ANSI code page above.
            printf("   differs: %s\n", d.c_str());
        }
        printf("verdict: the run DIFFERS from the preview (%s); see above (exit 5)\n", cp.c_str());
        return DIFFERS;
    }
    switch (p.outcome) {
    case PREVIEW_RUN_FAILS:
        printf("verdict: the run FAILED with the updater's warning, as the preview says (%s; exit 3)\n", cp.c_str());
        return PREVIEW_RUN_FAILS;
    case PREVIEW_PAYLOAD_INCOMPLETE: {
        std::string missing;
        for (const std::string &problem : p.problems)
            missing += (missing.empty() ? "" : "; ") + problem;
        printf("verdict: the run succeeded but did NOT apply its whole payload (%s), as the preview says (%s; "
               "exit 4)\n",
               missing.empty() ? "see above" : missing.c_str(), cp.c_str());
        return PREVIEW_PAYLOAD_INCOMPLETE;
    }
    }
    printf("verdict: the run succeeded, applied its whole payload and matched the preview (%s)\n", cp.c_str());
    return RAN;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && std::wstring(argv[1]) == L"--clear") {
        clear_updater_trees();
        return RAN;
    }
    int first = 1;
    std::wstring prediction_path, preview_path;
    if (argc > 3 && std::wstring(argv[1]) == L"--check") {
        prediction_path = argv[2];
        preview_path = argv[3];
        first = 4;
    }
    if (argc <= first) {
        fprintf(stderr, "usage: kvrun [--check PREDICTION PREVIEW] IMAGE [TAIL...]\n       kvrun --clear\n");
        return USAGE;
    }
    check_inputs in;
    if (!prediction_path.empty()) {
        std::string text, preview, why;
        if (!read_whole(prediction_path, text) || !read_prediction(text, in.prediction, why)) {
            fprintf(stderr, "kvrun: %s: not a prediction kvnupd wrote%s%s\n", platform::narrow(prediction_path).c_str(),
                    why.empty() ? "" : ": ", why.c_str());
            return CANNOT_CHECK;
        }
        if (!read_whole(preview_path, preview) || !in.preview.read(std::move(preview), in.prediction.codepage, why)) {
            fprintf(stderr, "kvrun: %s: not a preview kvnupd wrote%s%s\n", platform::narrow(preview_path).c_str(),
                    why.empty() ? "" : ": ", why.c_str());
            return CANNOT_CHECK;
        }
    }
    std::string image = platform::narrow(argv[first]);
    std::string command_line = "\"" + image + "\"";
    for (int i = first + 1; i < argc; i++)
        command_line += " " + platform::narrow(argv[i]);
    const std::string folder = folder_of(image);
    const bool stf_before = file_there(folder + "\\" TRANSLATION_FILE_NAME);
    const bool inf_before = file_there(folder + "\\" UPDATE_INF_NAME);

    run_result r = run_debuggee(image, command_line);
    if (!r.started) {
        fprintf(stderr, "kvrun: cannot start %s (error %lu)\n", image.c_str(), (unsigned long)r.start_error);
        return USAGE;
    }
    printf("command line: %s\n", command_line.c_str());
    printf("image: %s\n", r.image_is_32bit ? "32-bit (i386)" : "64-bit (x86_64)");
    printf("ANSI code page: %u\n", GetACP());
    printf("exit code: %lu (0x%08lX)%s\n", (unsigned long)r.exit_code, (unsigned long)r.exit_code,
           r.timed_out ? " (ended by kvrun: no end within its time)" : "");
    printf("trace lines: %u\n", (unsigned)r.traces.size());
    for (const std::string &t : r.traces) {
        fputs("  ", stdout);
        print_ansi(t);
        fputc('\n', stdout);
    }
    printf("message boxes: %u\n", (unsigned)r.boxes.size());
    for (const seen_box &b : r.boxes) {
        fputs("  [", stdout);
        print_ansi(b.caption);
        fputs("] ", stdout);
        // The text's further lines indented under its first.
        std::string text = b.text;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
            text.replace(at, 1, "\n    ");
        print_ansi(text);
        fputc('\n', stdout);
    }

    reg_file reg;
    reg.codepage = (int)GetACP();
    export_updater_trees(reg);
    printf("\nregistry after the run:\n");
    print_ansi(reg.text);
    if (prediction_path.empty())
        return RAN;

    size_t compared = 0;
    bool registry_agrees = false;
    std::vector<std::string> differences = check_run(in, r, folder, stf_before, inf_before, compared, registry_agrees);
    if (registry_agrees)
        printf("\nthe registry agrees with the preview: %u values, value for value\n", (unsigned)compared);
    else
        printf("\nthe registry differs from the preview\n");
    return verdict(in, r, folder, stf_before, differences);
}
