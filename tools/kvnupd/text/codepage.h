// Text in a Windows ANSI code page, to and from UTF-8.
//
// Each code page is a table of characters, read once from the platform's
// converter (iconv on Linux, the Win32 code-page functions on Windows) and
// then mended where the two platforms disagree, so that the Linux and the
// Windows kvnupd turn every input into the same bytes. Windows is the
// reference: Kelvane reads the bytes with Windows' own tables.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

// The ANSI code pages of Windows that kvnupd converts, in ascending order:
// 874, 932, 936, 949, 950 and 1250 to 1258.
const std::vector<int> &known_codepages();
bool codepage_known(int codepage);
// Whether the code page has characters of two bytes (a lead byte, then a
// trail byte): 932, 936, 949 and 950.
bool codepage_double_byte(int codepage);
std::string known_codepages_text(); // "874, 932, 936, 949, 950 and 1250 to 1258"
std::string unknown_codepage(int codepage); // "code page N is unknown; kvnupd knows 874 (Thai), ..."
// "1250 (Central European)": the number and the languages it is for.
std::string codepage_named(int codepage);
// A code page as people write it: decimal digits (a leading zero is no
// octal), "cp1250" or "windows-1250". Sets number and returns "", or
// returns why the text is none.
std::string read_codepage_text(const std::string &text, int &number);

// One character of code-page text: its bytes and its UTF-16 unit (every
// character of these code pages is one unit), or no character when the
// bytes mean nothing in the code page (then length is 1: the byte alone).
struct codepage_char {
    size_t length;
    int code; // -1: no character
};
codepage_char codepage_read(int codepage, std::string_view text, size_t at);

// Whether the byte starts a two-byte character in the code page (932, 936,
// 949 and 950): Windows then reads the next byte as that character's
// second byte, whatever it is, even a backslash (0x5C) or a quote.
bool codepage_lead_byte(int codepage, unsigned char byte);

// The bytes the code page writes for a character (what Windows writes with
// WC_NO_BEST_FIT_CHARS); false when the code page has no such character.
bool codepage_write(int codepage, uint32_t code, std::string &out); // appends

// Whether the character's bytes read back as the same character and the
// same bytes: false for the second spelling of a character that a code
// page has twice (932's NEC and IBM extensions).
bool codepage_round_trips(int codepage, std::string_view text, size_t at, codepage_char c);

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
// utf8_next reads the character at s[at] and moves at past it; false
// leaves at on the offending byte.
bool utf8_next(std::string_view s, size_t &at, uint32_t &code);
void utf8_append(uint32_t code, std::string &out);
// The offset of the first byte that is not UTF-8, or npos.
size_t utf8_check(std::string_view s);
// UTF-16 as UTF-8 (a lone surrogate as U+FFFD), and back (a byte that is
// not UTF-8 as U+FFFD).
std::string utf8_from_utf16(const std::u16string &text);
std::u16string utf16_from_utf8(std::string_view text);

struct conversion_error {
    size_t at = 0;     // byte offset into the input
    std::string what;  // "byte 0xE9 is not UTF-8", "U+65E5 (日) ... cannot hold"
    uint32_t unheld = 0; // the character the code page cannot hold; 0 for other faults
    bool in_parts = false; // a name's letter the code page holds only as a base letter and marks
};

// The known code pages that hold every character of the UTF-8 text, as
// bits: bit i for known_codepages()[i]; 0 for text that is not UTF-8.
// spelled: a letter held as its base and marks counts (1258's Vietnamese).
uint32_t codepage_mask(std::string_view utf8, bool spelled = true);
// The code pages of the bits, in ascending order.
std::vector<int> codepages_of(uint32_t mask);

// What to do with a file of text that is not UTF-8, where UTF-8 is asked
// for (a SOURCE, a project, a names list), said after why: it reads whole
// as text in the code page (the one the update is for, or 0 for none) and
// the iconv command that converts it, or that it is UTF-16, or else to
// save it as UTF-8. file: the path as given.
std::string utf8_advice(std::string_view text, int codepage, const std::string &file);
// Whether the text is UTF-16 (a byte-order mark, or a NUL among its first
// two bytes, as an ASCII character has in UTF-16).
bool looks_like_utf16(std::string_view text);
// Where a byte lies, as "line L, byte B" (both from 1), counting lines from
// start.
std::string text_position(std::string_view text, size_t start, size_t offset);
// Why a text that UTF-8 is asked for is not, or "" when it is: "the text
// is UTF-16" or "line L, byte B: byte 0xHH is not UTF-8".
std::string not_utf8_fault(std::string_view text);

// Which code page to use for an input of which a code page could not
// hold everything: the code pages that hold all of it, or that none does
// and which parts need which. Parts are added with the name people know
// them by ("line 4", "--setting \"A=1\""); a few names are kept of each
// kind of part, whatever the input's size.
class codepage_advice {
public:
    void add(const std::string &label, std::string_view utf8);
    // "code pages 1250 (Central European) and 1257 (Baltic) hold the whole
    // file: use --codepage ...", whole naming the input.
    std::string text(const std::string &whole) const;
    // The advice names update.toml's "codepage =", not --codepage.
    bool in_project = false;
    // For a file's or folder's name, which Windows converts a character
    // at a time: no letter spelled as its base and marks.
    bool as_named = false;

private:
    struct part_kind {
        uint32_t mask;
        std::vector<std::string> labels;
        size_t count;
    };
    static std::string labels_of(const part_kind &kind);
    uint32_t held_by_all = ~0u;
    std::vector<part_kind> kinds; // in the order of their first part
};

// Converts whole texts. Empty input converts to empty output. An unknown
// code page fails with what = "code page N is unknown". A letter that the
// code page holds only as a base letter and combining marks (1258's
// Vietnamese: "ế" as "ê" and the acute) is written so, as Windows spells
// it; Windows reads it back as the same text, decomposed.
bool utf8_to_codepage(const std::string &utf8, int codepage, std::string &out,
                      conversion_error *error = nullptr);
// The same, appended to out (which keeps what it held).
bool utf8_append_codepage(std::string_view utf8, int codepage, std::string &out, conversion_error *error = nullptr);
bool codepage_to_utf8(const std::string &text, int codepage, std::string &out,
                      conversion_error *error = nullptr);
// The same for a file's or folder's name as Windows converts it from its
// UTF-16 name: a character at a time, no letter spelled in parts (a 1258
// folder named with a precomposed letter has no name in 1258).
bool utf8_to_codepage_as_named(const std::string &utf8, int codepage, std::string &out,
                               conversion_error *error = nullptr);

// How Windows reads code-page text into UTF-16 when an ANSI call hands it
// on (RegSetValueExA with a value's name and data): a lead byte takes the
// byte after it, whatever it is, even a NUL; a pair or a byte without a
// character becomes the code page's default character (U+30FB in 932,
// "?" in the others), except the bytes some code pages read as private-use
// characters (932's 0xA0, 1253's 0xAA, ...); a lead byte with nothing
// after it becomes U+0000. One unit from the text at text[0], which has
// left bytes (at least one).
struct windows_unit {
    size_t length;
    uint16_t unit;
};
windows_unit codepage_windows_read(int codepage, const char *text, size_t left);

// The bytes Windows writes back for a unit it read from the code page (what
// an ANSI call such as RegQueryValueExA returns): one or two, into out.
size_t codepage_windows_write(int codepage, uint16_t unit, char out[2]);

// The text as UTF-16 units, as RegSetValueExA hands it to the registry.
std::u16string codepage_to_utf16(int codepage, const std::string &text);

// The text as Windows gives it back after reading it in: the same bytes,
// except where the text holds bytes that are no character of the code
// page, or a second spelling of one (932's 0x8797 comes back as 0x81DA).
std::string codepage_windows_round_trip(int codepage, const char *text, size_t size);

// Leaves the platform's differences unmended (before the first conversion):
// what the table printer shows to find them.
void codepage_platform_tables_only();
