// Just enough of the PE format for pack: is this a Windows image, and does
// it carry an Authenticode signature (the certificate table, which a
// trailer appended behind it would put outside what the signature covers).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

struct pe_image {
    size_t directory_at = 0;   // file offset of the certificate table's directory entry
    uint32_t table_at = 0;     // the certificate table: a file offset, not an address
    uint32_t table_size = 0;   // 0: not signed
    uint64_t data_end = 0;     // where the headers and the sections' raw data end
    uint16_t machine = 0;      // the COFF header's machine: 0x14C i386, 0x8664 x86_64
};

// The machine as the try command and the prediction name it: "i386",
// "x86_64", or "" for another.
const char *pe_machine_name(uint16_t machine);

// Reads the headers; false with the reason when the bytes are not a PE image.
bool read_pe_image(const std::string &bytes, pe_image &pe, std::string &why);

// Whether the file holds the whole image: its headers and every section's
// raw data (data_end) within its size. False with where it is cut, for an
// image cut short (a download that stopped, a file copied in part): no
// Windows starts it, and a trailer behind it would land inside its data.
bool pe_image_whole(const pe_image &pe, uint64_t size, std::string &why);

// True, with why, for bytes that are a Windows image cut short; false for a
// whole image and for bytes that are no image at all.
bool pe_image_cut_short(const std::string &bytes, std::string &why);

// Removes the certificate table and its directory entry. The table must
// lie wholly behind the image's own data (at or after data_end) and end
// the file: cutting anywhere else would cut the image. False with the
// reason, naming the table's offset, otherwise.
bool strip_signature(std::string &bytes, const pe_image &pe, std::string &why);
