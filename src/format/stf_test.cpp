// {STF2}: the checksum, the checks, the walk and the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_builders.h"
#include "format/bytes.h"
#include "format/stf.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes of(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// A byte string literal whole, embedded NULs included, without its final NUL.
template <size_t N>
bytes lit(const char (&s)[N])
{
    return bytes(s, s + N - 1);
}

int32_t checksum(const bytes &b)
{
    return stf_checksum(b.data(), (long)b.size());
}

// Output buffers start full of this byte, not zeros, so that a NUL the
// writer leaves out shows.
const unsigned char filler = 0xA5;

bytes write(const char *id, const std::vector<stf_pair> &pairs)
{
    size_t size = stf_write(id, pairs.data(), pairs.size(), nullptr, 0);
    bytes out(size, filler);
    EXPECT_EQ(stf_write(id, pairs.data(), pairs.size(), out.data(), out.size()), size);
    return out;
}

// A valid file around any body, with a total length and checksum to match.
bytes file_with_body(const bytes &body)
{
    return of(stf_with_body(std::string(body.begin(), body.end())));
}

TEST(stf_checksum, worked_examples)
{
    EXPECT_EQ((uint32_t)checksum(of("abcd")), 0x61626364u);
    EXPECT_EQ((uint32_t)checksum({ 0x63, 0x61, 0x66, 0xE9 }), 0x636165E9u) << "L3 counts as -0x17";
    EXPECT_EQ((uint32_t)checksum({ 0x80, 0x80, 0x80, 0x80 }), 0x7F7F7F80u);
    EXPECT_EQ(checksum({ 0x00 }), 0);
    EXPECT_EQ(stf_checksum(nullptr, 0), 0);
    EXPECT_EQ(stf_checksum((const unsigned char *)"x", -5), 0);
}

TEST(stf_checksum, lanes_follow_position_mod_4_over_long_data)
{
    // Compare the eight-at-a-time loop with a byte-by-byte reference on
    // lengths around its edges.
    for (size_t n : { 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u, 1003u }) {
        bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = (unsigned char)(i * 37 + 11);
        unsigned char lane[4] = { 0, 0, 0, 0 };
        for (size_t i = 0; i < n; i++)
            lane[i % 4] ^= b[i];
        auto s = [](unsigned char v) { return (int64_t)(int8_t)v; };
        uint32_t want = (uint32_t)(s(lane[3]) + s(lane[2]) * 256 + s(lane[1]) * 65536 + s(lane[0]) * 16777216);
        EXPECT_EQ((uint32_t)checksum(b), want) << "length " << n;
    }
}

TEST(stf_write, the_21_byte_example)
{
    bytes f = write("EN", { { "A", "B" } });
    const bytes want = { 0x7B, 0x53, 0x54, 0x46, 0x32, 0x7D, 0x15, 0x00, 0x00, 0x00, 0x00,
                         0x42, 0x00, 0x41, 0x45, 0x4E, 0x41, 0x00, 0x42, 0x00, 0x00 };
    EXPECT_EQ(f, want);
    EXPECT_EQ(stf_check(f.data(), (long)f.size()), STF_ACCEPTED);
}

TEST(stf_write, smallest_file_and_short_identifiers)
{
    bytes f = write("", {});
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(stf_check(f.data(), 17), STF_ACCEPTED);
    char id[3];
    memset(id, filler, sizeof id);
    stf_identifier(f.data(), id);
    EXPECT_STREQ(id, "");
    f = write("D", {});
    EXPECT_EQ(f[14], 'D');
    EXPECT_EQ(f[15], 0);
    EXPECT_EQ(stf_write("EN", std::vector<stf_pair>{ { "", "x" } }.data(), 1, nullptr, 0), 0u)
        << "an empty name would end the table early";
}

TEST(stf_identifier, reads_up_to_two_characters)
{
    struct { unsigned char b14, b15; const char *id; } cases[] = {
        { 'E', 'N', "EN" }, { 0x00, 0x41, "" }, { 0x41, 0x00, "A" }, { 0, 0, "" },
    };
    for (const auto &c : cases) {
        bytes f = file_with_body({ 0 });
        f[14] = c.b14;
        f[15] = c.b15;
        char id[3];
        memset(id, filler, sizeof id);
        stf_identifier(f.data(), id);
        EXPECT_STREQ(id, c.id);
    }
}

TEST(stf_check, results_in_order)
{
    bytes good = write("EN", { { "STR_1", "Hallo" }, { "STR_2", "Welt" } });
    struct { const char *name; bytes file; int result; } cases[] = {
        { "good", good, STF_ACCEPTED },
        { "lower-case marker", [&] { bytes f = good; memcpy(f.data(), "{stf2}", 6); return f; }(), STF_BAD_MARKER },
        { "NUL in the marker", [&] { bytes f = good; f[3] = 0; return f; }(), STF_BAD_MARKER },
        { "length one more", [&] { bytes f = good; write_le32(&f[6], (uint32_t)f.size() + 1); return f; }(), STF_BAD_LENGTH },
        { "length one less", [&] { bytes f = good; write_le32(&f[6], (uint32_t)f.size() - 1); return f; }(), STF_BAD_LENGTH },
        { "body byte changed", [&] { bytes f = good; f[17] ^= 0x20; return f; }(), STF_BAD_CHECKSUM },
        { "checksum byte-reversed", [&] { bytes f = good; std::swap(f[10], f[13]); std::swap(f[11], f[12]); return f; }(), STF_BAD_CHECKSUM },
        { "marker wins over length", [&] { bytes f = good; f[0] = 'x'; write_le32(&f[6], 1); return f; }(), STF_BAD_MARKER },
        { "length wins over checksum", [&] { bytes f = good; f[20] ^= 1; f.push_back(0); return f; }(), STF_BAD_LENGTH },
    };
    for (const auto &c : cases)
        EXPECT_EQ(stf_check(c.file.data(), (long)c.file.size()), c.result) << c.name;
}

// A size that wraps onto the total length is still a wrong length; the
// check stops at the header, so the buffer need only hold the file's head.
TEST(stf_check, sizes_past_4_gib_are_a_wrong_length)
{
    const bytes f = write("DE", { { "STR_1", "Hallo" } });
    const int64_t four_gib = (int64_t)1 << 32;
    EXPECT_EQ(stf_check(f.data(), (int64_t)f.size()), STF_ACCEPTED);
    EXPECT_EQ(stf_check(f.data(), four_gib + (int64_t)f.size()), STF_BAD_LENGTH);
    EXPECT_EQ(stf_check(f.data(), 2 * four_gib + (int64_t)f.size()), STF_BAD_LENGTH);
}

TEST(stf_check, body_must_end_inside_the_file)
{
    struct { const char *name; bytes body; int result; } cases[] = {
        { "terminator only", { 0 }, STF_ACCEPTED },
        { "pair and terminator", lit("A\0B\0\0"), STF_ACCEPTED },
        { "bytes behind the terminator", lit("A\0B\0\0junk\xff"), STF_ACCEPTED },
        { "no body at all", {}, STF_BAD_BODY },
        { "pair without terminator", lit("A\0B\0"), STF_BAD_BODY },
        { "value without its NUL", lit("A\0B"), STF_BAD_BODY },
        { "name without its NUL", of("ABC"), STF_BAD_BODY },
        { "name then end", lit("A\0"), STF_BAD_BODY },
    };
    for (const auto &c : cases) {
        bytes f = file_with_body(c.body);
        EXPECT_EQ(stf_check(f.data(), (long)f.size()), c.result) << c.name;
    }
}

void collect(void *context, const char *name, const char *value)
{
    ((std::vector<std::pair<std::string, std::string>> *)context)->push_back({ name, value });
}

TEST(stf_walk, stops_at_the_terminator_and_never_past_the_file)
{
    bytes f = file_with_body(lit("N1\0V1\0EMPTY\0\0\0N3\0V3\0"));
    ASSERT_EQ(stf_check(f.data(), (long)f.size()), STF_ACCEPTED);
    std::vector<std::pair<std::string, std::string>> pairs;
    stf_walk(f.data(), (long)f.size(), collect, &pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{ { "N1", "V1" }, { "EMPTY", "" } }));
}

TEST(stf_write, round_trip_through_the_reader)
{
    std::vector<stf_pair> in = { { "STR_OK", "OK" }, { "EXTRA_STR_DEFCAPTION", "Archiv" },
                                 { "STR_EMPTY", "" }, { "STR_HIGH", "caf\xe9 \x80\xff" },
                                 { "STR_CRLF", "a\r\nb" } };
    bytes f = write("DE", in);
    ASSERT_EQ(stf_check(f.data(), (long)f.size()), STF_ACCEPTED);
    char id[3];
    memset(id, filler, sizeof id);
    stf_identifier(f.data(), id);
    EXPECT_STREQ(id, "DE");
    std::vector<std::pair<std::string, std::string>> out;
    stf_walk(f.data(), (long)f.size(), collect, &out);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); i++) {
        EXPECT_EQ(out[i].first, in[i].name);
        EXPECT_EQ(out[i].second, in[i].value);
    }
}

TEST(stf_is_default_caption, folds_ascii_letters_only)
{
    EXPECT_TRUE(stf_is_default_caption("EXTRA_STR_DEFCAPTION"));
    EXPECT_TRUE(stf_is_default_caption("extra_str_defcaption"));
    EXPECT_TRUE(stf_is_default_caption("Extra_Str_DefCaption"));
    EXPECT_FALSE(stf_is_default_caption("EXTRA_STR_DEFCAPTIO"));
    EXPECT_FALSE(stf_is_default_caption("EXTRA_STR_DEFCAPTIONS"));
    EXPECT_FALSE(stf_is_default_caption("EXTRA-STR-DEFCAPTION")) << "'_' is not folded";
    EXPECT_FALSE(stf_is_default_caption("EXTRA_STR_DEFCAPT\xc9ON")) << "no code-page folding";
}

} // namespace
