// The files tests build, byte for byte: {STF2} translation files, payload
// trailers and small Windows programs. Each is written once here, for the
// native tests, kvnupd's unit tests, the fuzzers and the Wine tests alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "format/stf.h"
#include "format/trailer.h"

// An {STF2} file around any body, with a total length and checksum to
// match; id: the two identifier bytes as they stand (a NUL among them too).
std::string stf_with_body(const std::string &body, const std::string &id = "EN");

// A valid {STF2} file of the identifier bytes and pairs (name NUL value NUL,
// then the terminating NUL), with tail after the terminator.
std::string stf_file(unsigned char id0, unsigned char id1,
                     const std::vector<std::pair<std::string, std::string>> &pairs, const std::string &tail = "");

// The same through the format's own writers, as kvnupd writes them.
std::string stf_bytes(const char *id, const std::vector<stf_pair> &pairs);
std::string trailer_bytes(int import_flag, int settings_flag, const std::vector<trailer_entry> &entries);

// A Windows program as small as kvnupd's PE reader takes one: the MZ
// header pointing at the PE header, the machine, an optional header with
// its 16 data directory entries and at most one section. Zeros up to the
// end of the section table (or SizeOfHeaders, when larger), then 'x' up to
// size: no trailer marker anywhere.
struct pe_shape {
    size_t size;                   // the file's size
    bool i386 = false;             // PE32 for i386; else PE32+ for x86-64
    uint32_t nt = 0x40;            // where the MZ header points
    uint32_t size_of_headers = 0;  // the optional header's SizeOfHeaders
    const char *section = nullptr; // one section of this name, its raw data from 0x200 up to size
};
std::string pe_file(const pe_shape &shape);

// An x86-64 image of size bytes without a section: pe_file({ size }).
std::string minimal_pe(size_t size);

// Where the headers of pe_file's images lie, for tests that change them.
struct pe_layout {
    size_t nt;            // "PE\0\0"
    size_t optional;      // the optional header
    size_t directory;     // the certificate table's entry of the data directory
    size_t section_table;
};
pe_layout pe_layout_of(bool i386, uint32_t nt = 0x40);

// The image with its certificate directory entry set, and nothing added.
std::string certificate_entry(std::string image, uint32_t at, uint32_t size);
// The image with a certificate table of n bytes appended and named in its
// directory, as a signing tool leaves it.
std::string with_certificate(const std::string &image, size_t n);
