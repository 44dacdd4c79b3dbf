// The PE reader behind pack --strip-signature: a certificate table is
// removed only where it lies wholly behind the image's own data and ends
// the file; anywhere else the image is left as it is and the refusal
// names the table's offset.
#include <gtest/gtest.h>

#include <string>

#include "file_builders.h"
#include "format/bytes.h"
#include "pe_image.h"

namespace {

// The headers of the 32-bit image below, its PE header at 0x80.
const pe_layout layout = pe_layout_of(true, 0x80);
const size_t nt = layout.nt, optional = layout.optional, section_table = layout.section_table;

void put32(std::string &b, size_t at, uint32_t v)
{
    write_le32((unsigned char *)&b[at], v);
}

// A 32-bit image: headers padded to 0x200, one section of 0x400 bytes of
// raw data at 0x200, so its own data ends at offset 0x600 (1536).
std::string image_of_1536()
{
    std::string b = pe_file({ 0x600, true, 0x80, 0x200, ".text" });
    for (size_t i = 0x200; i < 0x600; i++)
        b[i] = (char)('a' + i % 26);
    return b;
}

TEST(strip_signature, removes_only_a_table_behind_the_images_data_that_ends_the_file)
{
    const std::string image = image_of_1536();
    const std::string signed_image = certificate_entry(image, 0x600, 0x208) + std::string(0x208, 'S');
    pe_image pe;
    std::string why;
    ASSERT_TRUE(read_pe_image(signed_image, pe, why)) << why;
    EXPECT_EQ(pe.data_end, 0x600u);
    std::string bytes = signed_image;
    ASSERT_TRUE(strip_signature(bytes, pe, why)) << why;
    EXPECT_EQ(bytes, image) << "the table and its directory entry are gone, nothing else";

    struct {
        const char *name;
        std::string file;
        const char *why;
    } cases[] = {
        { "at offset 0", certificate_entry(image, 0, 0x600),
          "its certificate table (offset 0, 1536 bytes) lies inside the image's own data, which ends at offset 1536; "
          "removing it would cut the image" },
        { "at offset 0x40, in the headers", certificate_entry(image, 0x40, 0x600 - 0x40),
          "its certificate table (offset 64, 1472 bytes) lies inside the image's own data, which ends at offset 1536; "
          "removing it would cut the image" },
        { "at 1024, inside the section", certificate_entry(image, 1024, 0x600 - 1024),
          "its certificate table (offset 1024, 512 bytes) lies inside the image's own data, which ends at offset 1536; "
          "removing it would cut the image" },
        { "overlapping the section's end", certificate_entry(image, 0x5F8, 0x10) + std::string(8, 'S'),
          "its certificate table (offset 1528, 16 bytes) lies inside the image's own data, which ends at offset 1536; "
          "removing it would cut the image" },
        { "not ending the file", certificate_entry(image, 0x600, 0x10) + std::string(0x18, 'S'),
          "its certificate table (offset 1536, 16 bytes) does not end the file (1560 bytes)" },
        { "past the file's end", certificate_entry(image, 0x600, 0x10) + std::string(8, 'S'),
          "its certificate table (offset 1536, 16 bytes) does not end the file (1544 bytes)" },
        { "a size that wraps around", certificate_entry(image, 0x608, 0xFFFFFFF8u) + std::string(8, 'S'),
          "its certificate table (offset 1544, 4294967288 bytes) does not end the file (1544 bytes)" },
        { "an offset past 4 GiB's end", certificate_entry(image, 0xFFFFFFFFu, 0xFFFFFFFFu),
          "its certificate table (offset 4294967295, 4294967295 bytes) does not end the file (1536 bytes)" },
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(read_pe_image(c.file, pe, why)) << c.name << ": " << why;
        std::string kept = c.file;
        EXPECT_FALSE(strip_signature(kept, pe, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_EQ(kept, c.file) << c.name << ": refused, the bytes stay as they are";
    }
}

// The image's own data ends where its last section's raw data does, in
// whatever order the table lists them, and never before the headers.
TEST(strip_signature, the_images_data_ends_after_every_section_and_the_headers)
{
    std::string two = image_of_1536();
    two[nt + 6] = 2;
    two.replace(section_table + 40, 5, ".data");
    put32(two, section_table + 40 + 16, 0x100);
    put32(two, section_table + 40 + 20, 0x700); // after the first, listed second
    std::string first_last = two;
    first_last.replace(section_table, 80, two.substr(section_table + 40, 40) + two.substr(section_table, 40));
    std::string empty_section = image_of_1536();
    put32(empty_section, section_table + 16, 0); // no raw data: its pointer says nothing
    put32(empty_section, section_table + 20, 0x5000);
    std::string big_headers = image_of_1536();
    put32(big_headers, optional + 60, 0x800);
    struct {
        const char *name;
        std::string file;
        uint64_t end;
    } cases[] = {
        { "one section", image_of_1536(), 0x600 },
        { "two sections", two, 0x800 },
        { "two sections, the last first", first_last, 0x800 },
        { "a section without raw data", empty_section, 0x200 },
        { "headers larger than the sections' start", big_headers, 0x800 },
    };
    for (const auto &c : cases) {
        pe_image pe;
        std::string why;
        ASSERT_TRUE(read_pe_image(c.file, pe, why)) << c.name << ": " << why;
        EXPECT_EQ(pe.data_end, c.end) << c.name;
    }
}

TEST(read_pe_image, refuses_a_section_table_cut_short)
{
    std::string image = image_of_1536();
    image[nt + 6] = (char)0xFF;
    image[nt + 7] = (char)0xFF; // 65535 sections: far past the file's end
    pe_image pe;
    std::string why;
    EXPECT_FALSE(read_pe_image(image, pe, why));
    EXPECT_EQ(why, "not a whole Windows program (its section table is cut short)");
}

// An image is whole when the file holds its headers and every section's
// raw data: one cut anywhere before their end is named with both offsets.
TEST(pe_image_whole, an_image_cut_short_is_named_with_where_it_ends)
{
    const std::string image = image_of_1536();
    std::string larger_headers = image;
    put32(larger_headers, optional + 60, 0x800); // SizeOfHeaders past the end
    std::string far_section = image;
    put32(far_section, section_table + 20, 0x7FFFFFF0); // raw data far past the end
    struct {
        const char *name;
        std::string file;
        const char *why; // "" when whole
    } cases[] = {
        { "whole", image, "" },
        { "with bytes behind it", image + std::string(100, 'x'), "" },
        { "cut inside the section", image.substr(0, 1000),
          "the image is cut short: its headers and sections end at offset 1536, the file at 1000 (536 bytes missing)" },
        { "one byte short", image.substr(0, 1535),
          "the image is cut short: its headers and sections end at offset 1536, the file at 1535 (1 byte missing)" },
        { "cut after the headers", image.substr(0, 0x200),
          "the image is cut short: its headers and sections end at offset 1536, the file at 512 (1024 bytes missing)" },
        { "headers larger than the file", larger_headers,
          "the image is cut short: its headers and sections end at offset 2048, the file at 1536 (512 bytes missing)" },
        { "a section's raw data past the end", far_section,
          "the image is cut short: its headers and sections end at offset 2147484656, the file at 1536 (2147483120 bytes missing)" },
    };
    for (const auto &c : cases) {
        pe_image pe;
        std::string why;
        ASSERT_TRUE(read_pe_image(c.file, pe, why)) << c.name << ": " << why;
        why.clear();
        EXPECT_EQ(pe_image_whole(pe, c.file.size(), why), std::string(c.why).empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

} // namespace
