#include "file_builders.h"

#include <algorithm>

#include "format/bytes.h"

namespace {

enum {
    COFF_SIZE = 20,
    OPTIONAL_SIZE_PE32 = 224,
    OPTIONAL_SIZE_PE32_PLUS = 240,
    SECTION_SIZE = 40,
    CERTIFICATE_DIRECTORY = 4,
};

void put32(std::string &b, size_t at, uint32_t value)
{
    write_le32((unsigned char *)&b[at], value);
}

} // namespace

std::string stf_with_body(const std::string &body, const std::string &id)
{
    std::string file = STF_MARKER + std::string(8, '\0') + (id + std::string(2, '\0')).substr(0, 2) + body;
    put32(file, STF_LENGTH_OFFSET, (uint32_t)file.size());
    put32(file, STF_CHECKSUM_OFFSET, (uint32_t)stf_checksum((const unsigned char *)body.data(), (long)body.size()));
    return file;
}

std::string stf_file(unsigned char id0, unsigned char id1,
                     const std::vector<std::pair<std::string, std::string>> &pairs, const std::string &tail)
{
    std::string body;
    for (const auto &p : pairs)
        body += p.first + '\0' + p.second + '\0';
    body += '\0';
    body += tail;
    return stf_with_body(body, std::string({ (char)id0, (char)id1 }));
}

std::string stf_bytes(const char *id, const std::vector<stf_pair> &pairs)
{
    std::string out(stf_write(id, pairs.data(), pairs.size(), nullptr, 0), '\0');
    stf_write(id, pairs.data(), pairs.size(), (unsigned char *)&out[0], out.size());
    return out;
}

std::string trailer_bytes(int import_flag, int settings_flag, const std::vector<trailer_entry> &entries)
{
    std::string out(trailer_write(import_flag, settings_flag, entries.data(), entries.size(), nullptr, 0), '\0');
    trailer_write(import_flag, settings_flag, entries.data(), entries.size(), (unsigned char *)&out[0], out.size());
    return out;
}

pe_layout pe_layout_of(bool i386, uint32_t nt)
{
    pe_layout l;
    l.nt = nt;
    l.optional = nt + 4 + COFF_SIZE;
    l.directory = l.optional + (i386 ? 96 : 112) + 8 * CERTIFICATE_DIRECTORY;
    l.section_table = l.optional + (i386 ? OPTIONAL_SIZE_PE32 : OPTIONAL_SIZE_PE32_PLUS);
    return l;
}

std::string pe_file(const pe_shape &shape)
{
    const pe_layout l = pe_layout_of(shape.i386, shape.nt);
    const size_t zeros = std::max<size_t>(l.section_table + (shape.section ? SECTION_SIZE : 0), shape.size_of_headers);
    std::string b(std::max(shape.size, zeros), 'x');
    b.replace(0, zeros, zeros, '\0');
    b[0] = 'M', b[1] = 'Z';
    put32(b, 0x3C, shape.nt);
    b.replace(l.nt, 4, std::string("PE\0\0", 4));
    if (shape.i386)
        b[l.nt + 4] = 0x4C, b[l.nt + 5] = 0x01;    // machine: i386
    else
        b[l.nt + 4] = 0x64, b[l.nt + 5] = (char)0x86; // machine: x86-64
    b[l.nt + 6] = shape.section ? 1 : 0; // NumberOfSections
    b[l.nt + 4 + 16] = (char)(shape.i386 ? OPTIONAL_SIZE_PE32 : OPTIONAL_SIZE_PE32_PLUS);
    b[l.optional] = 0x0B, b[l.optional + 1] = shape.i386 ? 0x01 : 0x02; // PE32 or PE32+
    put32(b, l.optional + 60, shape.size_of_headers);
    put32(b, l.optional + (shape.i386 ? 92 : 108), 16); // NumberOfRvaAndSizes
    if (shape.section) {
        b.replace(l.section_table, std::string(shape.section).size(), shape.section);
        put32(b, l.section_table + 16, (uint32_t)(shape.size - 0x200)); // SizeOfRawData
        put32(b, l.section_table + 20, 0x200);                         // PointerToRawData
    }
    return b;
}

std::string minimal_pe(size_t size)
{
    return pe_file({ size });
}

namespace {

// The certificate entry of an image pe_file made (of either width).
size_t certificate_directory(const std::string &image)
{
    const uint32_t nt = read_le32((const unsigned char *)image.data() + 0x3C);
    return pe_layout_of(image[nt + 4] == 0x4C, nt).directory;
}

} // namespace

std::string certificate_entry(std::string image, uint32_t at, uint32_t size)
{
    const size_t directory = certificate_directory(image);
    put32(image, directory, at);
    put32(image, directory + 4, size);
    return image;
}

std::string with_certificate(const std::string &image, size_t n)
{
    return certificate_entry(image, (uint32_t)image.size(), (uint32_t)n) + std::string(n, '\x5A');
}
