// libFuzzer target: kvnupd's SOURCE parser (stf build's input).
// Input: one byte choosing a known code page, then SOURCE text.
// Whatever parses must build a file the updater accepts, and dumping that
// file and building the dump must give the same bytes and the same pairs,
// and the dump's parse must warn of nothing.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "format/stf.h"
#include "source_parser.h"
#include "stf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const std::vector<int> &codepages = known_codepages();
    int codepage = codepages[data[0] % codepages.size()];
    std::string text((const char *)data + 1, size - 1);

    source_file source;
    std::string error;
    if (!parse_source(text, codepage, source, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::string file;
    if (!build_stf(source, file, error))
        return 0;
    const unsigned char *image = (const unsigned char *)file.data();
    if (stf_check(image, (long)file.size()) != STF_ACCEPTED)
        __builtin_trap();

    std::string dump;
    dump_stf(image, (long)file.size(), codepage, [&](const std::string &piece) {
        dump += piece;
        return true;
    });
    source_file again;
    if (!parse_source(dump, codepage, again, error))
        __builtin_trap();
    std::string rebuilt;
    if (!build_stf(again, rebuilt, error) || rebuilt != file)
        __builtin_trap();
    if (again.pair_count() != source.pair_count() || again.body != source.body || !again.warnings.empty())
        __builtin_trap();
    for (size_t i = 0; i < source.pair_count(); i++)
        if (source.line(i) < 1 || (i > 0 && source.line(i) <= source.line(i - 1)))
            __builtin_trap();
    return 0;
}
