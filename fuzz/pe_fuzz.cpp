// libFuzzer target: the PE reader behind pack (a whole image, and
// --strip-signature), on any bytes. It must never read outside them; an
// image cut short is told from where its data ends; a table it removes must lie
// wholly behind the image's own data and end the file, and removing it
// leaves exactly the bytes before it with the directory entry cleared; a
// refusal leaves the bytes as they were.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string input((const char *)data, size);
    pe_image pe;
    std::string why;
    if (!read_pe_image(input, pe, why)) {
        if (why.empty())
            __builtin_trap();
        return 0;
    }
    if (pe.table_size != 0 && (pe.directory_at < 64 || pe.directory_at + 8 > pe.data_end))
        __builtin_trap();
    // An image is whole exactly when its data ends within the file; a cut
    // one is named with both offsets.
    std::string cut;
    bool whole = pe_image_whole(pe, size, cut);
    if (whole != (pe.data_end <= size) || pe_image_cut_short(input, cut) == whole
        || (!whole && cut.find("end at offset " + std::to_string(pe.data_end) + ", the file at " + std::to_string(size))
                          == std::string::npos))
        __builtin_trap();
    std::string bytes = input;
    if (!strip_signature(bytes, pe, why)) {
        if (bytes != input || why.find("offset " + std::to_string(pe.table_at)) == std::string::npos)
            __builtin_trap();
        return 0;
    }
    if (pe.table_size == 0) {
        if (bytes != input)
            __builtin_trap();
        return 0;
    }
    if (pe.table_at < pe.data_end || (uint64_t)pe.table_at + pe.table_size != size || bytes.size() != pe.table_at)
        __builtin_trap();
    std::string expected = input.substr(0, pe.table_at);
    expected.replace(pe.directory_at, 8, 8, '\0');
    if (bytes != expected)
        __builtin_trap();
    // What remains is an image with nothing left to remove.
    pe_image again;
    if (!read_pe_image(bytes, again, why) || again.table_size != 0)
        __builtin_trap();
    return 0;
}
