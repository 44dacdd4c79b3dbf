// Prints every code page's table as kvnupd converts it: what each byte and
// each two-byte sequence reads as, and what each character writes as. The
// Linux and the Windows build must print the same; a test compares them.
//   kvnupd-codepages [--platform] [-o FILE] [CODEPAGE...]   (default: every known code page)
// --platform prints the platform's own tables, before the mending that makes
// them agree (gen_codepage_fixes.py turns two such listings into the mending).
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif
#include <stdlib.h>

#include <string>
#include <vector>

#include "codepage.h"

static FILE *out = stdout;

static void print_table(int codepage)
{
    fprintf(out, "code page %d\n", codepage);
    for (int first = 0; first < 256; first++) {
        std::string text(1, (char)first);
        codepage_char c = codepage_read(codepage, text, 0);
        if (c.code >= 0) {
            fprintf(out, "read %02X U+%04X\n", first, (unsigned)c.code);
            continue;
        }
        for (int second = 0; second < 256; second++) {
            std::string two = { (char)first, (char)second };
            c = codepage_read(codepage, two, 0);
            if (c.length == 2)
                fprintf(out, "read %02X%02X U+%04X\n", first, second, (unsigned)c.code);
        }
    }
    for (uint32_t code = 0; code < 0x10000; code++) {
        std::string bytes;
        if (!codepage_write(codepage, code, bytes))
            continue;
        fprintf(out, "write U+%04X ", (unsigned)code);
        for (unsigned char b : bytes)
            fprintf(out, "%02X", b);
        fprintf(out, "\n");
    }
}

int main(int argc, char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY); // the same bytes as on Linux
#endif
    std::vector<int> pages;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--platform") == 0) {
            codepage_platform_tables_only();
        } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = fopen(argv[++i], "wb");
            if (!out) {
                perror(argv[i]);
                return 1;
            }
        } else {
            pages.push_back(atoi(argv[i]));
        }
    }
    if (pages.empty())
        pages = known_codepages();
    for (int cp : pages) {
        if (!codepage_known(cp)) {
            fprintf(stderr, "kvnupd-codepages: code page %d is unknown\n", cp);
            return 1;
        }
        print_table(cp);
    }
    return fflush(out) == 0 && !ferror(out) && (out == stdout || fclose(out) == 0) ? 0 : 1;
}
