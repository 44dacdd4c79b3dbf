// {STF2} translation files.
//
//   offset  width  field
//   0       6      marker "{STF2}", no NUL
//   6       4      total length: the whole file, header included (little-endian)
//   10      4      checksum: stf_checksum over bytes 16 to the end (little-endian)
//   14      2      translation identifier: 0, 1 or 2 characters, NUL-padded
//   16      ...    body: pairs (name NUL value NUL), a lone NUL as terminator,
//                  then any bytes up to the total length
#pragma once
#include <stddef.h>
#include <stdint.h>

#define STF_MARKER "{STF2}"
enum {
    STF_MARKER_SIZE = 6,
    STF_LENGTH_OFFSET = 6,
    STF_CHECKSUM_OFFSET = 10,
    STF_ID_OFFSET = 14,
    STF_HEADER_SIZE = 16,
};

// The largest file a total length can count. Sizes are 64-bit throughout:
// a larger file is a wrong length, and is never read or allocated whole.
#define STF_MAX_SIZE 0xFFFFFFFFu

// How a file is classified, in the order the checks run. The body check is
// our own: a body whose pairs do not end inside the file is rejected like a
// wrong length, before anything is written.
enum stf_result {
    STF_ACCEPTED = 0,
    STF_BAD_MARKER = 1,
    STF_BAD_LENGTH = 2,
    STF_BAD_CHECKSUM = 3,
    STF_BAD_BODY = 4,
};

// Four XOR lanes by position mod 4, each taken as a signed byte and added
// as L3 + L2 * 2^8 + L1 * 2^16 + L0 * 2^24, wrapping. 0 for length <= 0.
int32_t stf_checksum(const unsigned char *data, int64_t length);

// Runs the checks on a whole file in memory (size as measured on the file).
int stf_check(const unsigned char *image, int64_t size);

// The identifier from bytes 14 and 15 as a string of at most two characters.
void stf_identifier(const unsigned char *image, char id[3]);

// Calls visit for each pair of a file that stf_check accepted, in file
// order; name and value point into the image.
typedef void (*stf_pair_visitor)(void *context, const char *name, const char *value);
void stf_walk(const unsigned char *image, int64_t size, stf_pair_visitor visit, void *context);

// The pair whose value is also the default window caption: the name
// compared with the letters A to Z in either case, nothing else folded.
int stf_is_default_caption(const char *name);

struct stf_pair {
    const char *name;  // not empty
    const char *value;
};

// Writes a valid file for the identifier (0 to 2 characters) and the pairs
// into out. Returns the file's size, whether or not it fitted in capacity
// (call again with a buffer that large), or 0 when a pair has an empty name
// or the file would pass 4 GiB.
size_t stf_write(const char *id, const stf_pair *pairs, size_t count,
                 unsigned char *out, size_t capacity);
