// stf build and stf dump without the files: a parsed SOURCE to {STF2}
// bytes, and any accepted {STF2} file back to a SOURCE that builds the
// same bytes, in every code page.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "file_builders.h"
#include "format/bytes.h"
#include "format/stf.h"
#include "source_parser.h"
#include "stf_file.h"

namespace {

std::string dumped(const std::string &file, int codepage)
{
    std::string text;
    EXPECT_TRUE(dump_stf((const unsigned char *)file.data(), (long)file.size(), codepage, [&](const std::string &piece) {
        text += piece;
        return true;
    }));
    return text;
}

std::string built(const std::string &source_text, int codepage)
{
    source_file source;
    std::string error, out;
    EXPECT_TRUE(parse_source(source_text, codepage, source, error)) << error;
    EXPECT_TRUE(build_stf(source, out, error)) << error;
    return out;
}

TEST(build_stf, the_example_file)
{
    EXPECT_EQ(built("#@id=EN\nA=B\n", 1252), std::string("{STF2}\x15\0\0\0\0\x42\0\x41" "EN" "A\0B\0\0", 21));
}

TEST(build_stf, unread_bytes_stay_in_a_file_the_updater_accepts)
{
    std::string file = built("#@id=\n#@byte15=\\x51\nA=B\n#@tail=ab\\x00\n", 1252);
    EXPECT_EQ(file, stf_file(0, 'Q', { { "A", "B" } }, std::string("ab\0", 3)));
    EXPECT_EQ(stf_check((const unsigned char *)file.data(), (long)file.size()), STF_ACCEPTED);
}

TEST(dump_stf, what_it_cannot_write_as_text_in_hex)
{
    std::string file = stf_file(0, 'Q', { { "angle", "\x87\x97|\x81\xDA" }, { "c1", "\x81" } }, std::string("ab\0", 3));
    EXPECT_EQ(dumped(file, 932), "#@id=\n#@byte15=\\x51\nangle=\\x87\\x97|∠\nc1=\\x81\n#@tail=ab\\x00\n");
    EXPECT_NE(dumped(file, 1252).find("c1=\\x81\n"), std::string::npos) << "C1 controls are not written raw";
    EXPECT_EQ(dumped(stf_file('D', 'E', { { "STR_1", "Gr\xF6\xDF" "e" } }), 1252), "#@id=DE\nSTR_1=Größe\n");
}

TEST(dump_stf, stops_when_the_writer_fails)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 20000; i++)
        pairs.push_back({ "STR_" + std::to_string(i), std::string(100, 'v') });
    std::string file = stf_file('E', 'N', pairs);
    int calls = 0;
    EXPECT_FALSE(dump_stf((const unsigned char *)file.data(), (long)file.size(), 1252, [&](const std::string &) {
        calls++;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

// Dumping then building gives back every file, byte for byte: the faults
// seen before (932's second spelling of a character, bytes behind the
// terminator, byte 15 behind an empty identifier) and random files.
TEST(dump_stf, then_build_stf_gives_back_every_file_in_every_code_page)
{
    for (int codepage : known_codepages()) {
        std::mt19937 random(20240501u + (unsigned)codepage);
        auto bytes = [&](size_t min, size_t max, bool nul) {
            std::string s(std::uniform_int_distribution<size_t>(min, max)(random), '\0');
            for (char &c : s)
                c = (char)std::uniform_int_distribution<int>(nul ? 0 : 1, 255)(random);
            return s;
        };
        std::vector<std::string> cases;
        cases.push_back(stf_file('J', 'A', { { "angle", "\x87\x97" }, { "\x87\x97", "x" } }));
        cases.push_back(stf_file(0, 'Q', { { "A", "B" } }, std::string("tail\0\x87\x97\xFF", 8)));
        cases.push_back(stf_file(0x87, 0x97, {}));
        for (int i = 0; i < 40; i++) {
            std::vector<std::pair<std::string, std::string>> pairs;
            for (int p = std::uniform_int_distribution<int>(0, 60)(random); p > 0; p--)
                pairs.push_back({ bytes(1, 12, false), bytes(0, 12, false) });
            int id0 = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? 0
                                                                             : std::uniform_int_distribution<int>(1, 255)(random);
            cases.push_back(stf_file((unsigned char)id0, (unsigned char)std::uniform_int_distribution<int>(0, 255)(random),
                                     pairs, i % 2 == 0 ? bytes(1, 100, true) : std::string()));
        }
        for (const std::string &file : cases) {
            std::string text = dumped(file, codepage);
            source_file source;
            std::string error, again;
            ASSERT_TRUE(parse_source(text, codepage, source, error)) << codepage << ": " << error << "\n" << text;
            EXPECT_TRUE(source.warnings.empty()) << codepage << ": " << source.warnings[0] << "\n" << text;
            ASSERT_TRUE(build_stf(source, again, error)) << codepage << ": " << error;
            ASSERT_EQ(again, file) << "code page " << codepage << "\n" << text;
        }
    }
}

} // namespace
