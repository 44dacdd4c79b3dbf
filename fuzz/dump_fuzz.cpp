// libFuzzer target: kvnupd's encoder (stf dump's output).
// Input: one byte choosing a known code page, two identifier bytes, then the
// body of an {STF2} file; the header is made to match, and three NULs
// close the body, so that every input is a file the updater accepts.
// Its dump must be UTF-8 lines without control characters, nothing in it
// may read as a likely mistake (a parse of it warns of nothing), and
// building the dump must give back the file byte for byte.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "codepage.h"
#include "format/bytes.h"
#include "format/stf.h"
#include "source_parser.h"
#include "stf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    const std::vector<int> &codepages = known_codepages();
    int codepage = codepages[data[0] % codepages.size()];
    std::string file = "{STF2}" + std::string(8, '\0') + std::string((const char *)data + 1, size - 1)
                       + std::string(3, '\0');
    unsigned char *image = (unsigned char *)&file[0];
    write_le32(image + STF_LENGTH_OFFSET, (uint32_t)file.size());
    write_le32(image + STF_CHECKSUM_OFFSET,
               (uint32_t)stf_checksum(image + STF_HEADER_SIZE, (long)file.size() - STF_HEADER_SIZE));
    if (stf_check(image, (long)file.size()) != STF_ACCEPTED)
        __builtin_trap();

    std::string dump;
    dump_stf(image, (long)file.size(), codepage, [&](const std::string &piece) {
        dump += piece;
        return true;
    });
    if (utf8_check(dump) != std::string::npos)
        __builtin_trap();
    for (unsigned char c : dump)
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            __builtin_trap();

    source_file source;
    std::string error, rebuilt;
    if (!parse_source(dump, codepage, source, error) || !build_stf(source, rebuilt, error))
        __builtin_trap();
    if (!source.warnings.empty())
        __builtin_trap();
    if (rebuilt != file)
        __builtin_trap();
    return 0;
}
