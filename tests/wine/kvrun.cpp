// kvrun: runs a program the way Kelvane starts update.exe, as a debugger
// would watch it, and prints what it did:
//   kvrun IMAGE [TAIL...]
// the exit code, every trace line, every message box (answered with OK), and
// then the registry trees an update run writes, in REGEDIT4 form.
#include <cstdio>
#include <string>

#include "harness.h"
#include "registry.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kvrun IMAGE [TAIL...]\n");
        return 2;
    }
    std::string image = utf8_from_ansi(argv[1]); // argv is in the ANSI code page
    std::string command_line = "\"" + image + "\"";
    for (int i = 2; i < argc; i++)
        command_line += " " + utf8_from_ansi(argv[i]);

    run_result r = run_debuggee(image, command_line);
    if (!r.started) {
        fprintf(stderr, "kvrun: cannot start %s (error %lu)\n", image.c_str(), GetLastError());
        return 2;
    }
    printf("command line: %s\n", command_line.c_str());
    printf("image: %s\n", r.image_is_32bit ? "32-bit (i386)" : "64-bit (x86_64)");
    printf("exit code: %lu (0x%08lX)\n", (unsigned long)r.exit_code, (unsigned long)r.exit_code);
    printf("trace lines: %u\n", (unsigned)r.traces.size());
    for (const std::string &t : r.traces)
        printf("  %s\n", t.c_str());
    printf("message boxes: %u\n", (unsigned)r.boxes.size());
    for (const seen_box &b : r.boxes)
        printf("  [%s] %s\n", b.caption.c_str(), b.text.c_str());

    reg_file reg;
    export_updater_trees(reg);
    printf("\nregistry after the run:\n%s", reg.text.c_str());
    return 0;
}
