// Calls one stage of the updater in a process of its own, so that the
// harness sees its trace lines and message boxes as it would the updater's:
//   stage_probe setting FILE   FILE holds NUL-terminated triples (value name,
//                              subkey, value text); exit code: bit i set when
//                              set_product_setting i returned 1
//   stage_probe import PATH    exit code: what import_translation_file returned
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "update/update.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        return 100;
    if (strcmp(argv[1], "import") == 0)
        return import_translation_file(argv[2]);
    if (strcmp(argv[1], "setting") != 0)
        return 100;

    FILE *f = fopen(argv[2], "rb");
    if (!f)
        return 101;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, n);
    fclose(f);
    std::vector<std::string> parts;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos)
            return 102;
        parts.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    int results = 0;
    for (size_t i = 0; i + 2 < parts.size() && i / 3 < 30; i += 3)
        if (set_product_setting(parts[i].c_str(), parts[i + 1].c_str(), parts[i + 2].c_str()))
            results |= 1 << (i / 3);
    return results;
}
