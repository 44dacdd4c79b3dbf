// libFuzzer target: an update.stf as the updater reads it, whole, through
// the three checks, the body check and the walk. Every name and value the
// walk hands on must lie inside the file and end with its NUL there.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "format/stf.h"

namespace {

struct bounds {
    const unsigned char *begin, *end;
};

void check_pair(void *context, const char *name, const char *value)
{
    const bounds *b = (const bounds *)context;
    const unsigned char *n = (const unsigned char *)name, *v = (const unsigned char *)value;
    if (n < b->begin || n >= b->end || v <= n || v > b->end || !*name)
        __builtin_trap();
    if (!memchr(v, 0, (size_t)(b->end - v)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // A copy of exactly the file's size, as the import allocates it, so that
    // any read past the end is caught.
    std::vector<unsigned char> image(data, data + size);
    if (size < STF_HEADER_SIZE)
        return 0;
    if (stf_check(image.data(), (long)size) != STF_ACCEPTED)
        return 0;
    char id[3];
    stf_identifier(image.data(), id);
    bounds b = { image.data(), image.data() + size };
    stf_walk(image.data(), (long)size, check_pair, &b);
    return 0;
}
