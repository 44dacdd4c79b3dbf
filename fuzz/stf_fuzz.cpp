// libFuzzer target: an update.stf as the updater reads it, whole, through
// the three checks, the body check and the walk. Every name and value the
// walk hands on must lie inside the file and end with its NUL there, and
// the writer must turn what the walk read back into a file that the checks
// accept with the same identifier and the same pairs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "format/stf.h"

namespace {

struct walk_record {
    const unsigned char *begin, *end;
    std::vector<std::pair<std::string, std::string>> pairs;
};

void record_pair(void *context, const char *name, const char *value)
{
    walk_record *r = (walk_record *)context;
    const unsigned char *n = (const unsigned char *)name, *v = (const unsigned char *)value;
    if (n < r->begin || n >= r->end || v <= n || v > r->end || !*name)
        __builtin_trap();
    if (!memchr(v, 0, (size_t)(r->end - v)))
        __builtin_trap();
    r->pairs.emplace_back(name, value);
}

walk_record walk(const std::vector<unsigned char> &image)
{
    walk_record r = { image.data(), image.data() + image.size(), {} };
    stf_walk(image.data(), (long)image.size(), record_pair, &r);
    return r;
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
    walk_record read = walk(image);

    // Whole-file oracle: write what was read, then read that again.
    std::vector<stf_pair> pairs;
    for (const auto &p : read.pairs)
        pairs.push_back({ p.first.c_str(), p.second.c_str() });
    size_t need = stf_write(id, pairs.data(), pairs.size(), NULL, 0);
    if (need < STF_HEADER_SIZE + 1 || need > size)
        __builtin_trap(); // the rewrite drops only what lay behind the terminator
    std::vector<unsigned char> again(need);
    if (stf_write(id, pairs.data(), pairs.size(), again.data(), again.size()) != need)
        __builtin_trap();
    if (stf_check(again.data(), (long)again.size()) != STF_ACCEPTED)
        __builtin_trap();
    char id_again[3];
    stf_identifier(again.data(), id_again);
    if (strcmp(id, id_again) != 0 || walk(again).pairs != read.pairs)
        __builtin_trap();
    return 0;
}
