// The trailer reader on memory, exactly as the updater reads its image, and
// the writer read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/trailer.h"

namespace {

struct seen {
    std::vector<std::string> events;
    bool import_result = true;
};

int on_import(void *context)
{
    seen *s = (seen *)context;
    s->events.push_back("import");
    return s->import_result;
}

void on_entry(void *context, int kind, const char *name, const char *value)
{
    ((seen *)context)->events.push_back(std::to_string(kind) + ":" + name + "=" + value);
}

void on_probe(void *context)
{
    ((seen *)context)->events.push_back("probe");
}

trailer_report walk(const std::string &file, seen &s)
{
    memory_source memory = { (const unsigned char *)file.data(), (long)file.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { &s, on_import, on_entry, on_probe };
    trailer_report report;
    int end = trailer_walk(&source, &visitor, &report);
    EXPECT_EQ(end, report.end);
    return report;
}

std::string trailer(int import_flag, int settings_flag, const std::vector<trailer_entry> &entries)
{
    size_t size = trailer_write(import_flag, settings_flag, entries.data(), entries.size(), nullptr, 0);
    // Full of a non-zero byte, not zeros, so that the zeros the writer owes
    // (the marker's NUL, the tail) show when they are left out.
    std::string out(size, '\xA5');
    EXPECT_EQ(trailer_write(import_flag, settings_flag, entries.data(), entries.size(),
                            (unsigned char *)&out[0], size), size);
    return out;
}

// An image of `before` filler bytes (never a marker), then the tail.
std::string image(long before, const std::string &tail)
{
    return std::string((size_t)before, 'x') + tail;
}

TEST(trailer_write, the_shipped_trailer_byte_for_byte)
{
    std::string t = trailer(1, 1, { { 1, "Def_WndCaption", "Selbst-extrahierendes Archiv" },
                                    { 1, "Def_Language", "2" } });
    std::string want = std::string("\xDCKVNUpd\0", 8) + "\x01\x01\x02"
                       + "\x01" "Def_WndCaption\nSelbst-extrahierendes Archiv\n"
                       + "\x01" "Def_Language\n2\n" + std::string(4, '\0');
    EXPECT_EQ(t, want);
    EXPECT_EQ(t.size(), 18540u - 18464u);
}

TEST(trailer_write, refuses_what_the_format_cannot_hold)
{
    trailer_entry lf = { 0, "a\nb", "v" };
    trailer_entry long_value = { 0, "n", nullptr };
    std::string v255(255, 'v'), v254(254, 'v');
    long_value.value = v255.c_str();
    EXPECT_EQ(trailer_write(0, 1, &lf, 1, nullptr, 0), 0u);
    EXPECT_EQ(trailer_write(0, 1, &long_value, 1, nullptr, 0), 0u);
    long_value.value = v254.c_str();
    EXPECT_GT(trailer_write(0, 1, &long_value, 1, nullptr, 0), 0u);
    std::vector<trailer_entry> many(256, trailer_entry{ 0, "n", "v" });
    EXPECT_EQ(trailer_write(0, 1, many.data(), many.size(), nullptr, 0), 0u);
    EXPECT_GT(trailer_write(0, 1, many.data(), 255, nullptr, 0), 0u);
}

TEST(trailer_offset, first_multiple_of_8_from_5000)
{
    EXPECT_EQ(trailer_offset(0), 5000);
    EXPECT_EQ(trailer_offset(5000), 5000);
    EXPECT_EQ(trailer_offset(5001), 5008);
    EXPECT_EQ(trailer_offset(18020), 18464 - 8 * 55);
    EXPECT_EQ(trailer_offset(18020) % 8, 0);
    EXPECT_EQ(trailer_offset(16384), 16384);
}

TEST(trailer_walk, order_of_a_whole_trailer)
{
    seen s;
    trailer_report r = walk(image(5008, trailer(1, 1, { { 0, "A", "1" }, { 7, "", "" } })), s);
    EXPECT_EQ(r.end, TRAILER_DONE);
    EXPECT_EQ(r.record_offset, 5008);
    EXPECT_EQ(s.events, (std::vector<std::string>{ "import", "0:A=1", "7:=", "probe" }));
}

TEST(trailer_walk, placement)
{
    const std::string t = trailer(0, 1, { { 0, "A", "1" } });
    std::string bad7 = t.substr(0, 8);
    bad7[7] = '!';
    struct { const char *name; std::string file; int end; long offset; } cases[] = {
        { "at 5000", image(5000, t), TRAILER_DONE, 5000 },
        { "below 5000", image(4992, t), TRAILER_NOT_FOUND, -1 },
        { "unaligned", image(5004, t), TRAILER_NOT_FOUND, -1 },
        { "seventh byte not NUL stops the scan", image(5000, bad7 + t), TRAILER_BAD_RECORD, -1 },
        { "a second trailer after a good one is never read", image(5000, t + std::string(8 - t.size() % 8, '\0') + t), TRAILER_DONE, 5000 },
        { "record alone in the last 8 bytes, unaligned", image(5003, t.substr(0, 8)), TRAILER_CUT_SHORT, 5003 },
        { "file shorter than 5000", image(100, t), TRAILER_NOT_FOUND, -1 },
        { "empty file", "", TRAILER_NOT_FOUND, -1 },
    };
    for (const auto &c : cases) {
        seen s;
        trailer_report r = walk(c.file, s);
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.record_offset, c.offset) << c.name;
        if (c.end != TRAILER_DONE) {
            EXPECT_TRUE(s.events.empty()) << c.name;
        }
    }
}

TEST(trailer_walk, flags)
{
    seen s;
    EXPECT_EQ(walk(image(5000, trailer(0, 0, {})), s).end, TRAILER_NO_SETTINGS);
    EXPECT_TRUE(s.events.empty()) << "no entries and no probe";

    seen failing;
    failing.import_result = false;
    EXPECT_EQ(walk(image(5000, trailer(9, 1, { { 0, "A", "1" } })), failing).end, TRAILER_IMPORT_FAILED);
    EXPECT_EQ(failing.events, (std::vector<std::string>{ "import" }));

    seen none;
    EXPECT_EQ(walk(image(5000, trailer(0, 1, {})), none).end, TRAILER_DONE);
    EXPECT_EQ(none.events, (std::vector<std::string>{ "probe" })) << "count 0 still probes";
}

TEST(trailer_walk, cut_at_every_byte)
{
    const std::string t = trailer(1, 1, { { 0, "First", "one" }, { 1, "Second", "two" } });
    const size_t body = t.size() - TRAILER_TAIL_ZEROS;
    for (size_t keep = 8; keep < body; keep++) {
        seen s;
        trailer_report r = walk(image(5000, t.substr(0, keep)), s);
        EXPECT_EQ(r.end, TRAILER_CUT_SHORT) << "keep " << keep;
        EXPECT_EQ(std::find(s.events.begin(), s.events.end(), "probe"), s.events.end()) << "keep " << keep;
        size_t whole_entries = keep >= 8 + 3 + 11 ? 1 : 0; // record, flags, "\0First\none\n"
        EXPECT_EQ((size_t)r.entries_applied, whole_entries) << "keep " << keep;
    }
    seen s;
    EXPECT_EQ(walk(image(5000, t.substr(0, body)), s).end, TRAILER_DONE) << "the zeros behind are never read";
}

TEST(trailer_walk, lines_of_254_and_255_characters)
{
    std::string t = std::string("\xDCKVNUpd\0", 8) + std::string("\x00\x01\x03", 3);
    t += std::string(1, '\0') + std::string(254, 'a') + "\n" + "ok\n";
    t += std::string(1, '\0') + std::string(255, 'b') + "\n" + "never\n";
    t += std::string(1, '\0') + "n\nv\n";
    seen s;
    trailer_report r = walk(image(5000, t), s);
    EXPECT_EQ(r.end, TRAILER_CUT_SHORT);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0], "0:" + std::string(254, 'a') + "=ok");
}

TEST(trailer_find_group, finds_what_would_stop_the_scan)
{
    std::string t = trailer(0, 0, {});
    std::string file = image(5000, std::string(16, 'y') + t);
    EXPECT_EQ(trailer_find_group((const unsigned char *)file.data(), (long)file.size(), (long)file.size()), 5016);
    EXPECT_EQ(trailer_find_group((const unsigned char *)file.data(), (long)file.size(), 5016), -1);
    std::string unaligned = image(5001, t);
    EXPECT_EQ(trailer_find_group((const unsigned char *)unaligned.data(), (long)unaligned.size(), 1 << 20), -1);
}

} // namespace
