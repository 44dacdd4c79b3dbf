#include "pe_image.h"

#include <algorithm>

#include "format/bytes.h"

namespace {

uint16_t le16(const std::string &b, size_t at)
{
    return (uint16_t)((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}

uint32_t le32(const std::string &b, size_t at)
{
    return read_le32((const unsigned char *)b.data() + at);
}

// Offsets fixed by the PE format.
enum {
    DOS_NEW_HEADER_AT = 0x3C,
    COFF_SIZE = 20,
    SECTION_SIZE = 40,
    OPTIONAL_MAGIC_PE32 = 0x10B,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20B,
    CERTIFICATE_DIRECTORY = 4,
};

} // namespace

bool read_pe_image(const std::string &b, pe_image &pe, std::string &why)
{
    pe = pe_image();
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') {
        why = "not a Windows program (no \"MZ\" header)";
        return false;
    }
    uint32_t nt = le32(b, DOS_NEW_HEADER_AT);
    if ((uint64_t)nt + 4 + COFF_SIZE + 2 > b.size() || b.compare(nt, 4, std::string("PE\0\0", 4)) != 0) {
        why = "not a Windows program (no PE header where the MZ header points)";
        return false;
    }
    size_t coff = nt + 4;
    pe.machine = le16(b, coff);
    uint16_t optional_size = le16(b, coff + 16);
    size_t optional = coff + COFF_SIZE;
    if (optional + optional_size > b.size() || optional_size < 2) {
        why = "not a whole Windows program (its optional header is cut short)";
        return false;
    }
    uint16_t magic = le16(b, optional);
    size_t count_at, directories;
    if (magic == OPTIONAL_MAGIC_PE32)
        count_at = optional + 92, directories = optional + 96;
    else if (magic == OPTIONAL_MAGIC_PE32_PLUS)
        count_at = optional + 108, directories = optional + 112;
    else {
        why = "not a Windows program (unknown optional header)";
        return false;
    }
    // The headers, then each section's raw data: what a cut must not reach.
    uint16_t sections = le16(b, coff + 2);
    size_t table = optional + optional_size;
    if ((uint64_t)table + (uint64_t)sections * SECTION_SIZE > b.size()) {
        why = "not a whole Windows program (its section table is cut short)";
        return false;
    }
    pe.data_end = table + (uint64_t)sections * SECTION_SIZE;
    if (optional + 64 <= table)
        pe.data_end = std::max<uint64_t>(pe.data_end, le32(b, optional + 60)); // SizeOfHeaders
    for (size_t s = table; s < table + (size_t)sections * SECTION_SIZE; s += SECTION_SIZE) {
        uint32_t raw_size = le32(b, s + 16), raw_at = le32(b, s + 20);
        if (raw_size != 0)
            pe.data_end = std::max<uint64_t>(pe.data_end, (uint64_t)raw_at + raw_size);
    }
    if (count_at + 4 > optional + optional_size)
        return true; // no data directories at all: nothing signed
    uint32_t count = le32(b, count_at);
    pe.directory_at = directories + 8 * CERTIFICATE_DIRECTORY;
    if (count <= CERTIFICATE_DIRECTORY || pe.directory_at + 8 > optional + optional_size)
        return true;
    pe.table_at = le32(b, pe.directory_at);
    pe.table_size = le32(b, pe.directory_at + 4);
    return true;
}

const char *pe_machine_name(uint16_t machine)
{
    return machine == 0x14C ? "i386" : machine == 0x8664 ? "x86_64" : "";
}

bool pe_image_whole(const pe_image &pe, uint64_t size, std::string &why)
{
    if (pe.data_end <= size)
        return true;
    why = "the image is cut short: its headers and sections end at offset " + std::to_string(pe.data_end)
          + ", the file at " + std::to_string(size) + " (" + std::to_string(pe.data_end - size)
          + (pe.data_end - size == 1 ? " byte" : " bytes") + " missing)";
    return false;
}

bool pe_image_cut_short(const std::string &bytes, std::string &why)
{
    pe_image pe;
    std::string not_pe;
    return read_pe_image(bytes, pe, not_pe) && !pe_image_whole(pe, bytes.size(), why);
}

bool strip_signature(std::string &b, const pe_image &pe, std::string &why)
{
    if (pe.table_size == 0)
        return true;
    const std::string table = "its certificate table (offset " + std::to_string(pe.table_at) + ", "
                              + std::to_string(pe.table_size) + " bytes)";
    if (pe.table_at < pe.data_end) {
        why = table + " lies inside the image's own data, which ends at offset " + std::to_string(pe.data_end)
              + "; removing it would cut the image";
        return false;
    }
    if ((uint64_t)pe.table_at + pe.table_size != b.size()) {
        why = table + " does not end the file (" + std::to_string(b.size()) + " bytes)";
        return false;
    }
    b.resize(pe.table_at);
    b.replace(pe.directory_at, 8, 8, '\0');
    return true;
}
