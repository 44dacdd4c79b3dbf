// kvrun: runs a program the way Kelvane starts update.exe, as a debugger
// would watch it, and prints what it did:
//   kvrun [--preview PREVIEW.reg] IMAGE [TAIL...]
//   kvrun --clear
// the exit code, every trace line, every message box (answered with OK), and
// then the registry trees an update run writes, in REGEDIT4 form. Everything
// is printed in UTF-8, converted from the ANSI code page the run had.
// With --preview, the registry is then compared with kvnupd's preview of
// the run (in that ANSI code page), value for value. With --clear it
// removes those trees and runs nothing: the scripts and Python tests clear
// the registry with it, from the one list of trees the C++ tests use.
//
// Exit code: 0 the program ran (and agreed with the preview), 1 the
// registry differs from the preview, 2 a usage error or the program could
// not be started, 3 the preview cannot be read.
#include <cstdio>
#include <string>

#include "harness.h"
#include "preview_compare.h"
#include "registry.h"
#include "win32_text.h"

namespace {

std::string utf8(const wchar_t *wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], (int)out.size(), NULL, NULL);
    out.resize(n > 0 ? n - 1 : 0);
    return out;
}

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

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && std::wstring(argv[1]) == L"--clear") {
        clear_updater_trees();
        return 0;
    }
    int first = 1;
    std::wstring preview_path;
    if (argc > 2 && std::wstring(argv[1]) == L"--preview") {
        preview_path = argv[2];
        first = 3;
    }
    if (argc <= first) {
        fprintf(stderr, "usage: kvrun [--preview PREVIEW.reg] IMAGE [TAIL...]\n       kvrun --clear\n");
        return 2;
    }
    std::string preview;
    if (!preview_path.empty() && !read_whole(preview_path, preview)) {
        fprintf(stderr, "kvrun: cannot read the preview %s\n", utf8(preview_path.c_str()).c_str());
        return 3;
    }
    std::string image = utf8(argv[first]);
    std::string command_line = "\"" + image + "\"";
    for (int i = first + 1; i < argc; i++)
        command_line += " " + utf8(argv[i]);

    run_result r = run_debuggee(image, command_line);
    if (!r.started) {
        fprintf(stderr, "kvrun: cannot start %s (error %lu)\n", image.c_str(), GetLastError());
        return 2;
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
    if (preview_path.empty())
        return 0;

    size_t compared = 0;
    std::vector<std::string> differences = compare_with_preview(preview, r.traces, &compared);
    if (differences.empty()) {
        printf("\nthe registry agrees with the preview: %u values, value for value\n", (unsigned)compared);
        return 0;
    }
    printf("\nthe registry differs from the preview in %u places:\n", (unsigned)differences.size());
    for (const std::string &d : differences) {
        fputs("  ", stdout);
        print_ansi(d);
        fputc('\n', stdout);
    }
    return 1;
}
