// libFuzzer target: the bytes after offset 5000 of an image, read exactly
// as the updater reads its own image. Names and values handed on must fit
// the 256-character line buffers and hold no LF.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "format/trailer.h"

namespace {

int import(void *context)
{
    // The first input byte decides whether the import "fails".
    return *(const unsigned char *)context & 1;
}

void entry(void *, int kind, const char *name, const char *value)
{
    if (kind < 0 || kind > 255 || strlen(name) > TRAILER_MAX_TEXT || strlen(value) > TRAILER_MAX_TEXT
        || strchr(name, '\n') || strchr(value, '\n'))
        __builtin_trap();
}

void probe(void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    std::vector<unsigned char> image(TRAILER_SCAN_START, 0);
    image.insert(image.end(), data, data + size);
    unsigned char flag = size ? data[0] : 0;
    memory_source memory = { image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { &flag, import, entry, probe };
    trailer_report report;
    int end = trailer_walk(&source, &visitor, &report);
    if (end != report.end || report.entries_applied > 255)
        __builtin_trap();
    if (report.record_offset >= 0
        && (report.record_offset < TRAILER_SCAN_START || report.record_offset > (long)image.size() - 8))
        __builtin_trap();
    return 0;
}
