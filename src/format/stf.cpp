#include "stf.h"

#include <string.h>

#include "bytes.h"

static int32_t signed_lane(unsigned char lane)
{
    return lane < 0x80 ? (int32_t)lane : (int32_t)lane - 256;
}

int32_t stf_checksum(const unsigned char *data, int64_t length)
{
    if (length <= 0)
        return 0;
    size_t n = (size_t)length; // the data is in memory, so its length fits
    // XOR four bytes at a time: byte k of the accumulator, as laid out in
    // memory, is lane k whatever the host's byte order.
    uint32_t word = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t chunk;
        memcpy(&chunk, data + i, 4);
        word ^= chunk;
    }
    unsigned char lane[4];
    memcpy(lane, &word, 4);
    for (; i < n; i++)
        lane[i & 3] ^= data[i];
    // Unsigned arithmetic wraps where the signed sum would overflow.
    uint32_t sum = (uint32_t)signed_lane(lane[3]) + ((uint32_t)signed_lane(lane[2]) << 8)
                   + ((uint32_t)signed_lane(lane[1]) << 16) + ((uint32_t)signed_lane(lane[0]) << 24);
    return (int32_t)sum;
}

// The body's pairs must end, terminator included, before end.
static int body_is_whole(const unsigned char *at, const unsigned char *end)
{
    for (;;) {
        if (at >= end)
            return 0;
        if (*at == 0)
            return 1;
        for (int part = 0; part < 2; part++) { // the name, then the value
            const unsigned char *nul = (const unsigned char *)memchr(at, 0, (size_t)(end - at));
            if (!nul)
                return 0;
            at = nul + 1;
        }
    }
}

int stf_check(const unsigned char *image, int64_t size)
{
    if (size < STF_HEADER_SIZE)
        return STF_BAD_LENGTH;
    if (memcmp(image, STF_MARKER, STF_MARKER_SIZE) != 0)
        return STF_BAD_MARKER;
    // Compared whole: a size past 4 GiB must not wrap onto the total length.
    if (read_le32(image + STF_LENGTH_OFFSET) != (uint64_t)size)
        return STF_BAD_LENGTH;
    // From here the size is at most 4 GiB - 1, and the image is in memory.
    const unsigned char *end = image + (size_t)size;
    if ((uint32_t)stf_checksum(image + STF_HEADER_SIZE, size - STF_HEADER_SIZE)
        != read_le32(image + STF_CHECKSUM_OFFSET))
        return STF_BAD_CHECKSUM;
    if (!body_is_whole(image + STF_HEADER_SIZE, end))
        return STF_BAD_BODY;
    return STF_ACCEPTED;
}

void stf_identifier(const unsigned char *image, char id[3])
{
    id[0] = (char)image[STF_ID_OFFSET];
    id[1] = id[0] ? (char)image[STF_ID_OFFSET + 1] : 0;
    id[2] = 0;
}

void stf_walk(const unsigned char *image, int64_t size, stf_pair_visitor visit, void *context)
{
    const char *at = (const char *)image + STF_HEADER_SIZE;
    const char *end = (const char *)image + (size_t)size;
    while (at < end && *at) {
        const char *value = at + strlen(at) + 1;
        visit(context, at, value);
        at = value + strlen(value) + 1;
    }
}

int stf_is_default_caption(const char *name)
{
    static const char caption[] = "EXTRA_STR_DEFCAPTION";
    for (size_t i = 0;; i++) {
        char a = name[i], b = caption[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (a != b)
            return 0;
        if (!a)
            return 1;
    }
}

size_t stf_write(const char *id, const stf_pair *pairs, size_t count,
                 unsigned char *out, size_t capacity)
{
    uint64_t size = STF_HEADER_SIZE + 1;
    for (size_t i = 0; i < count; i++) {
        if (!pairs[i].name[0])
            return 0;
        size += strlen(pairs[i].name) + 1 + strlen(pairs[i].value) + 1;
    }
    if (size > STF_MAX_SIZE)
        return 0;
    if (size > capacity)
        return (size_t)size;

    size_t at = STF_HEADER_SIZE;
    for (size_t i = 0; i < count; i++) {
        size_t n = strlen(pairs[i].name) + 1;
        memcpy(out + at, pairs[i].name, n);
        at += n;
        n = strlen(pairs[i].value) + 1;
        memcpy(out + at, pairs[i].value, n);
        at += n;
    }
    out[at++] = 0;

    memcpy(out, STF_MARKER, STF_MARKER_SIZE);
    write_le32(out + STF_LENGTH_OFFSET, (uint32_t)size);
    write_le32(out + STF_CHECKSUM_OFFSET, (uint32_t)stf_checksum(out + STF_HEADER_SIZE, (int64_t)(size - STF_HEADER_SIZE)));
    out[STF_ID_OFFSET] = id && id[0] ? (unsigned char)id[0] : 0;
    out[STF_ID_OFFSET + 1] = id && id[0] && id[1] ? (unsigned char)id[1] : 0;
    return (size_t)size;
}
