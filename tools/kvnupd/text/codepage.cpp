#include "codepage.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "codepage_platform.h"

namespace {

// Each with the languages it is the code page of, which messages name so
// that a suggestion can be told apart from its neighbours.
const struct {
    int number;
    bool double_byte;
    const char *language;
} codepage_list[] = {
    { 874, false, "Thai" },
    { 932, true, "Japanese" },
    { 936, true, "Simplified Chinese" },
    { 949, true, "Korean" },
    { 950, true, "Traditional Chinese" },
    { 1250, false, "Central European" },
    { 1251, false, "Cyrillic" },
    { 1252, false, "Western" },
    { 1253, false, "Greek" },
    { 1254, false, "Turkish" },
    { 1255, false, "Hebrew" },
    { 1256, false, "Arabic" },
    { 1257, false, "Baltic" },
    { 1258, false, "Vietnamese" },
};

} // namespace

const std::vector<int> &known_codepages()
{
    static const std::vector<int> numbers = [] {
        std::vector<int> all;
        for (const auto &c : codepage_list)
            all.push_back(c.number);
        return all;
    }();
    return numbers;
}

bool codepage_known(int codepage)
{
    for (const auto &c : codepage_list)
        if (c.number == codepage)
            return true;
    return false;
}

bool codepage_double_byte(int codepage)
{
    for (const auto &c : codepage_list)
        if (c.number == codepage)
            return c.double_byte;
    return false;
}

std::string codepage_named(int codepage)
{
    for (const auto &c : codepage_list)
        if (c.number == codepage)
            return std::to_string(codepage) + " (" + c.language + ")";
    return std::to_string(codepage);
}

std::string known_codepages_text()
{
    // Three or more numbers in a row read as a range.
    std::vector<std::string> parts;
    const std::vector<int> &all = known_codepages();
    for (size_t i = 0; i < all.size();) {
        size_t end = i + 1;
        while (end < all.size() && all[end] == all[end - 1] + 1)
            end++;
        if (end - i >= 3) {
            parts.push_back(std::to_string(all[i]) + " to " + std::to_string(all[end - 1]));
        } else {
            for (size_t k = i; k < end; k++)
                parts.push_back(std::to_string(all[k]));
        }
        i = end;
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); i++)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

std::string read_codepage_text(const std::string &text, int &number)
{
    std::string digits = text;
    for (const std::string prefix : { "cp", "windows-" }) {
        std::string start = digits.substr(0, prefix.size());
        std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return (char)tolower(c); });
        if (start == prefix) {
            digits = digits.substr(prefix.size());
            break;
        }
    }
    // Nine digits at most: past every code page, and far from overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return "\"" + text + "\" is not a code page: give a number such as 1250 (or cp1250, windows-1250)";
    number = atoi(digits.c_str());
    return "";
}

// ---------------------------------------------------------------------------
// The tables, built from the platform's converter (codepage_platform.h) one
// character at a time; the conversions themselves read the tables.

namespace {

const uint16_t NONE = 0xFFFF;
bool raw_tables = false;

#include "codepage_fixes.inc"

// Filled in as characters are asked for: a run of kvnupd meets a few
// hundred of the 65,536 characters, and asking the platform about all of
// them would cost more than the run. Not for use from several threads.
struct codepage_table {
    int codepage;
    bool dbcs;
    std::unique_ptr<platform_converter> platform;
    uint16_t single[256];          // byte -> character, or NONE
    bool row_read[256];            // pair[lead << 8 | ...] has been filled in
    std::vector<uint16_t> pair;    // lead << 8 | trail -> character, or NONE
    std::vector<uint16_t> write;   // character -> bytes (b, or lead << 8 | trail), NONE, or UNKNOWN
};

const uint16_t UNKNOWN = 0xFFFE;

bool usable(uint32_t code)
{
    return code < 0x10000 && (code < 0xD800 || code > 0xDFFF) && code != NONE && code != UNKNOWN;
}

// Where the platforms differ, both take Windows' answer.
bool fixed(int codepage, codepage_fix_what what, uint16_t from, uint16_t &to)
{
    if (raw_tables)
        return false;
    for (const codepage_fix &f : codepage_fixes) {
        if (f.codepage == codepage && f.what == what && from >= f.from && from - f.from < f.count) {
            to = f.to == NONE ? NONE : (uint16_t)(f.to + (from - f.from));
            return true;
        }
    }
    return false;
}

uint16_t platform_read(codepage_table *t, const unsigned char *bytes, size_t n)
{
    uint16_t key = n == 1 ? bytes[0] : (uint16_t)(bytes[0] << 8 | bytes[1]);
    uint16_t to;
    if (fixed(t->codepage, FIX_READ, key, to))
        return to;
    uint32_t code;
    return t->platform->decode(bytes, n, code) && usable(code) ? (uint16_t)code : NONE;
}

void read_row(codepage_table *t, int lead)
{
    for (int trail = 1; trail < 256; trail++) {
        unsigned char bytes[2] = { (unsigned char)lead, (unsigned char)trail };
        t->pair[(size_t)(lead << 8 | trail)] = platform_read(t, bytes, 2);
    }
    t->row_read[lead] = true;
}

uint16_t write_of(codepage_table *t, uint32_t code)
{
    uint16_t &entry = t->write[code];
    if (entry != UNKNOWN)
        return entry;
    std::string bytes;
    uint16_t to;
    if (fixed(t->codepage, FIX_WRITE, (uint16_t)code, to))
        entry = to;
    else if (!usable(code) || !t->platform->encode(code, bytes))
        entry = NONE;
    else if (bytes.size() == 1)
        entry = (unsigned char)bytes[0];
    else if (bytes.size() == 2 && t->dbcs)
        entry = (uint16_t)((unsigned char)bytes[0] << 8 | (unsigned char)bytes[1]);
    else
        entry = NONE; // a composition (iconv's 1255 and 1258) that Windows does not make
    return entry;
}

std::unique_ptr<codepage_table> build_table(int codepage)
{
    std::unique_ptr<codepage_table> t(new codepage_table());
    t->platform = open_platform_converter(codepage);
    if (!t->platform)
        return nullptr;
    t->codepage = codepage;
    t->dbcs = codepage_double_byte(codepage);
    t->write.assign(0x10000, UNKNOWN);
    if (t->dbcs)
        t->pair.assign(0x10000, NONE);
    for (int b = 0; b < 256; b++) {
        unsigned char byte = (unsigned char)b;
        t->single[b] = platform_read(t.get(), &byte, 1);
        // A byte without a character of its own may begin two-byte ones.
        t->row_read[b] = !t->dbcs || b < 0x80 || t->single[b] != NONE;
    }
    return t;
}

codepage_table *table_for(int codepage)
{
    // Conversions ask once a character: the last answer first.
    static int last_codepage = -1;
    static codepage_table *last_table = nullptr;
    if (codepage == last_codepage)
        return last_table;
    static std::map<int, std::unique_ptr<codepage_table>> tables;
    if (!codepage_known(codepage))
        return nullptr;
    auto found = tables.find(codepage);
    if (found == tables.end())
        found = tables.emplace(codepage, build_table(codepage)).first;
    last_codepage = codepage;
    last_table = found->second.get();
    return last_table;
}

} // namespace

std::string unknown_codepage(int codepage)
{
    std::string known;
    for (size_t i = 0; i < sizeof codepage_list / sizeof codepage_list[0]; i++)
        known += (i == 0 ? "" : i + 1 == sizeof codepage_list / sizeof codepage_list[0] ? " and " : ", ")
                 + codepage_named(codepage_list[i].number);
    return "code page " + std::to_string(codepage) + " is unknown; kvnupd knows " + known;
}

void codepage_platform_tables_only()
{
    raw_tables = true;
}

codepage_char codepage_read(int codepage, std::string_view text, size_t at)
{
    codepage_table *t = table_for(codepage);
    unsigned char b = (unsigned char)text[at];
    if (!t)
        return { 1, -1 };
    if (t->single[b] != NONE)
        return { 1, t->single[b] };
    if (!t->row_read[b])
        read_row(t, b);
    if (t->dbcs && at + 1 < text.size()) {
        uint16_t code = t->pair[(size_t)(b << 8 | (unsigned char)text[at + 1])];
        if (code != NONE)
            return { 2, code };
    }
    return { 1, -1 };
}

bool codepage_lead_byte(int codepage, unsigned char byte)
{
    // Windows' lead-byte ranges (CPINFO's LeadByte), which decide how its
    // text functions cut text into characters, whether or not the pair
    // means anything: not every byte without a character of its own is a
    // lead byte (932's 0xA0 and 0xFD to 0xFF are not), and not every lead
    // byte has characters (932's 0x85).
    switch (codepage) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950: return byte >= 0x81 && byte <= 0xFE;
    }
    return false;
}

bool codepage_write(int codepage, uint32_t code, std::string &out)
{
    codepage_table *t = table_for(codepage);
    if (!t || code >= 0x10000)
        return false;
    uint16_t bytes = write_of(t, code);
    if (bytes == NONE)
        return false;
    if (bytes >= 0x100)
        out += (char)(bytes >> 8);
    out += (char)(bytes & 0xFF);
    return true;
}

bool codepage_round_trips(int codepage, std::string_view text, size_t at, codepage_char c)
{
    std::string bytes;
    return c.code >= 0 && codepage_write(codepage, (uint32_t)c.code, bytes)
           && text.compare(at, c.length, bytes) == 0;
}

// ---------------------------------------------------------------------------
// UTF-8

bool utf8_next(std::string_view s, size_t &at, uint32_t &code)
{
    const unsigned char *p = (const unsigned char *)s.data() + at;
    size_t left = s.size() - at;
    unsigned char b = p[0];
    size_t n;
    uint32_t min;
    if (b < 0x80) {
        code = b;
        at++;
        return true;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, code = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, code = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, code = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (left < n)
        return false;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        code = code << 6 | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    at += n;
    return true;
}

void utf8_append(uint32_t code, std::string &out)
{
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | code >> 6);
        out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += (char)(0xE0 | code >> 12);
        out += (char)(0x80 | (code >> 6 & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xF0 | code >> 18);
        out += (char)(0x80 | (code >> 12 & 0x3F));
        out += (char)(0x80 | (code >> 6 & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

std::string text_position(std::string_view text, size_t start, size_t offset)
{
    size_t line = 1, line_start = start;
    for (size_t i = start; i < offset; i++)
        if (text[i] == '\n')
            line++, line_start = i + 1;
    return "line " + std::to_string(line) + ", byte " + std::to_string(offset - line_start + 1);
}

std::string not_utf8_fault(std::string_view text)
{
    if (looks_like_utf16(text))
        return "the text is UTF-16";
    size_t bad = utf8_check(text);
    if (bad == std::string::npos)
        return "";
    char byte[32];
    snprintf(byte, sizeof byte, ": byte 0x%02X is not UTF-8", (unsigned char)text[bad]);
    return text_position(text, 0, bad) + byte;
}

size_t utf8_check(std::string_view s)
{
    size_t at = 0;
    uint32_t code;
    while (at < s.size()) {
        if ((unsigned char)s[at] < 0x80) {
            at++;
            continue;
        }
        if (!utf8_next(s, at, code))
            return at;
    }
    return std::string::npos;
}

std::string utf8_from_utf16(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        utf8_append(code, out);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Whole texts.

bool utf8_to_codepage(const std::string &utf8, int codepage, std::string &out, conversion_error *error)
{
    out.clear();
    out.reserve(utf8.size());
    return utf8_append_codepage(utf8, codepage, out, error);
}

namespace {

#include "codepage_spellings.inc"

// A letter the code page holds as a base and combining marks (1258's
// Vietnamese), written so; false when it has no such spelling.
bool write_spelled(int codepage, uint32_t code, std::string &out)
{
    if (codepage != 1258)
        return false;
    const codepage_spelling *end = spellings_1258 + spelling_count_1258;
    const codepage_spelling *s = std::lower_bound(spellings_1258, end, code, [](const codepage_spelling &x, uint32_t c) {
        return x.letter < c;
    });
    if (s == end || s->letter != code)
        return false;
    std::string bytes;
    if (!codepage_write(codepage, s->base, bytes))
        return false;
    for (uint16_t mark : s->marks)
        if (mark && !codepage_write(codepage, mark, bytes))
            return false;
    out += bytes;
    return true;
}

bool append_codepage(std::string_view utf8, int codepage, std::string &out, conversion_error *error, bool spelled)
{
    const codepage_table *t = table_for(codepage);
    if (!t) {
        if (error)
            *error = { 0, unknown_codepage(codepage) };
        return false;
    }
    size_t at = 0;
    while (at < utf8.size()) {
        // ASCII is itself in all of these code pages (the tables say so).
        if ((unsigned char)utf8[at] < 0x80) {
            out += utf8[at++];
            continue;
        }
        size_t start = at;
        uint32_t code;
        if (!utf8_next(utf8, at, code)) {
            if (error) {
                char buf[64];
                snprintf(buf, sizeof buf, "byte 0x%02X is not UTF-8", (unsigned char)utf8[start]);
                *error = { start, buf };
            }
            return false;
        }
        if (!codepage_write(codepage, code, out) && !(spelled && write_spelled(codepage, code, out))) {
            if (error) {
                char buf[32];
                snprintf(buf, sizeof buf, "U+%04X (", (unsigned)code);
                std::string unused;
                const std::string letter = buf + std::string(utf8.substr(start, at - start)) + ")";
                // A name is converted a character at a time: a letter the
                // code page holds only in parts gives no name at all.
                const bool in_parts = !spelled && write_spelled(codepage, code, unused);
                *error = { start,
                           in_parts ? letter + " is a letter that code page " + std::to_string(codepage)
                                          + " holds only as its base letter and a combining mark, which Windows does "
                                            "not make of a file's or folder's name: such a name has none in code page "
                                          + std::to_string(codepage)
                                    : letter + " is a character that code page " + std::to_string(codepage)
                                          + " cannot hold",
                           code, in_parts };
            }
            return false;
        }
    }
    return true;
}

} // namespace

bool utf8_append_codepage(std::string_view utf8, int codepage, std::string &out, conversion_error *error)
{
    return append_codepage(utf8, codepage, out, error, true);
}

bool utf8_to_codepage_as_named(const std::string &utf8, int codepage, std::string &out, conversion_error *error)
{
    out.clear();
    return append_codepage(utf8, codepage, out, error, false);
}

uint32_t codepage_mask(std::string_view utf8, bool spelled)
{
    const std::vector<int> &all = known_codepages();
    uint32_t mask = (1u << all.size()) - 1;
    for (size_t at = 0; at < utf8.size() && mask;) {
        uint32_t code;
        if ((unsigned char)utf8[at] < 0x80) {
            at++;
            continue;
        }
        if (!utf8_next(utf8, at, code))
            return 0;
        for (size_t i = 0; i < all.size(); i++) {
            codepage_table *t = table_for(all[i]);
            std::string unused;
            if ((mask >> i & 1) && (code >= 0x10000 || !t || write_of(t, code) == NONE)
                && !(spelled && write_spelled(all[i], code, unused)))
                mask &= ~(1u << i);
        }
    }
    return mask;
}

std::vector<int> codepages_of(uint32_t mask)
{
    std::vector<int> found;
    const std::vector<int> &all = known_codepages();
    for (size_t i = 0; i < all.size(); i++)
        if (mask >> i & 1)
            found.push_back(all[i]);
    return found;
}

namespace {

std::string numbers_list(const std::vector<int> &codepages, const char *last_joint, bool named = false)
{
    std::string out;
    for (size_t i = 0; i < codepages.size(); i++) {
        if (i > 0)
            out += i + 1 == codepages.size() ? last_joint : ", ";
        out += named ? codepage_named(codepages[i]) : std::to_string(codepages[i]);
    }
    return out;
}

std::string codepage_named_list(const std::vector<int> &codepages)
{
    return numbers_list(codepages, " and ", true);
}

// The double-byte code pages hold Greek and Cyrillic besides their own
// scripts; where a single-byte one holds a text, it is the one meant.
uint32_t meant(uint32_t mask)
{
    uint32_t single = 0;
    const std::vector<int> &all = known_codepages();
    for (size_t i = 0; i < all.size(); i++)
        if ((mask >> i & 1) && !codepage_double_byte(all[i]))
            single |= 1u << i;
    return single ? single : mask;
}

const char *language_of(int codepage)
{
    for (const auto &c : codepage_list)
        if (c.number == codepage)
            return c.language;
    return "";
}

} // namespace

void codepage_advice::add(const std::string &label, std::string_view utf8)
{
    uint32_t mask = codepage_mask(utf8, !as_named);
    if (mask == (1u << known_codepages().size()) - 1)
        return; // every code page holds it: nothing to say
    held_by_all &= mask;
    for (part_kind &kind : kinds) {
        if (kind.mask == mask) {
            if (kind.labels.size() < 3)
                kind.labels.push_back(label);
            kind.count++;
            return;
        }
    }
    kinds.push_back({ mask, { label }, 1 });
}

std::string codepage_advice::text(const std::string &whole) const
{
    // The code pages meant for every part: a single-byte one where one
    // holds a part.
    const std::string setting = in_project ? "codepage = " : "--codepage ";
    uint32_t meant_by_all = held_by_all;
    for (const part_kind &kind : kinds)
        meant_by_all &= meant(kind.mask);
    std::vector<int> holding = codepages_of(meant(meant_by_all));
    if (holding.size() == 1)
        return "code page " + codepage_named(holding[0]) + " holds " + whole + ": use " + setting
               + std::to_string(holding[0]) + " if the update is for " + language_of(holding[0]) + " Windows";
    if (holding.size() > 1)
        return "code pages " + codepage_named_list(holding) + " hold " + whole
               + (in_project ? ": set codepage to" : ": use --codepage with")
               + " the one of the Windows that runs the update (" + numbers_list(holding, " or ")
               + ")";
    // None is meant for all of it. A double-byte one may hold it all the
    // same: said, but not as the answer.
    std::vector<int> only = codepages_of(held_by_all);
    std::string text = only.empty()
                           ? "no code page kvnupd knows (" + known_codepages_text() + ") holds " + whole
                           : "only code page" + std::string(only.size() == 1 ? " " : "s ") + codepage_named_list(only)
                                 + (only.size() == 1 ? " holds " : " hold ") + whole
                                 + ", though its parts are written for other Windows";
    if (only.empty() && kinds.size() < 2 && (kinds.empty() || kinds[0].mask == 0))
        return text;
    text += ": ";
    for (size_t i = 0; i < kinds.size(); i++) {
        const part_kind &kind = kinds[i];
        text += (i == 0 ? "" : "; ") + labels_of(kind)
                + (kind.mask == 0 ? (kind.count == 1 ? " holds" : " hold") + std::string(" a character none of them holds")
                                  : (kind.count == 1 ? " needs " : " need ")
                                        + numbers_list(codepages_of(meant(kind.mask)), " or ", true));
    }
    text += "; an update is for one code page: ";
    if (only.size() == 1)
        text += "use " + setting + std::to_string(only[0]) + " only if it is for " + language_of(only[0])
                + " Windows, else ";
    return text + "leave out what the Windows it is for cannot show";
}

// "lines 3, 4 and 9", "line 3", "--setting \"A=é\" and 2 more".
std::string codepage_advice::labels_of(const part_kind &kind)
{
    bool lines = true;
    for (const std::string &label : kind.labels)
        lines = lines && label.compare(0, 5, "line ") == 0;
    std::string text = lines && kind.count > 1 ? "lines " : "";
    for (size_t k = 0; k < kind.labels.size(); k++) {
        bool last = k + 1 == kind.labels.size() && kind.count == kind.labels.size();
        text += (k == 0 ? "" : last ? " and " : ", ")
                + (lines && kind.count > 1 ? kind.labels[k].substr(5) : kind.labels[k]);
    }
    if (kind.count > kind.labels.size())
        text += " and " + std::to_string(kind.count - kind.labels.size()) + " more";
    return text;
}

bool codepage_to_utf8(const std::string &text, int codepage, std::string &out, conversion_error *error)
{
    out.clear();
    if (!table_for(codepage)) {
        if (error)
            *error = { 0, unknown_codepage(codepage) };
        return false;
    }
    out.reserve(text.size() + text.size() / 2);
    for (size_t at = 0; at < text.size();) {
        codepage_char c = codepage_read(codepage, text, at);
        if (c.code < 0) {
            if (error) {
                char buf[80];
                snprintf(buf, sizeof buf, "byte 0x%02X has no character in code page %d",
                         (unsigned char)text[at], codepage);
                *error = { at, buf };
            }
            return false;
        }
        utf8_append((uint32_t)c.code, out);
        at += c.length;
    }
    return true;
}

// ---------------------------------------------------------------------------
// As Windows reads and writes text for the ANSI calls.

namespace {

// Bytes without a character of their own that Windows reads as private-use
// characters, and writes back as the same byte (measured under Wine, whose
// tables are Windows'). Every other byte or pair without a character reads
// as the code page's default character.
const struct {
    int codepage;
    unsigned char byte;
    uint16_t unit;
} private_use_bytes[] = {
    { 874, 0xDB, 0xF8C1 },  { 874, 0xDC, 0xF8C2 },  { 874, 0xDD, 0xF8C3 },  { 874, 0xDE, 0xF8C4 },
    { 874, 0xFC, 0xF8C5 },  { 874, 0xFD, 0xF8C6 },  { 874, 0xFE, 0xF8C7 },  { 874, 0xFF, 0xF8C8 },
    { 932, 0xA0, 0xF8F0 },  { 932, 0xFD, 0xF8F1 },  { 932, 0xFE, 0xF8F2 },  { 932, 0xFF, 0xF8F3 },
    { 936, 0xFF, 0xF8F5 },  { 949, 0xFF, 0xF8F7 },  { 950, 0xFF, 0xF8F8 },
    { 1253, 0xAA, 0xF8F9 }, { 1253, 0xD2, 0xF8FA }, { 1253, 0xFF, 0xF8FB },
    { 1255, 0xD9, 0xF88D }, { 1255, 0xDA, 0xF88E }, { 1255, 0xDB, 0xF88F }, { 1255, 0xDC, 0xF890 },
    { 1255, 0xDD, 0xF891 }, { 1255, 0xDE, 0xF892 }, { 1255, 0xDF, 0xF893 }, { 1255, 0xFB, 0xF894 },
    { 1255, 0xFC, 0xF895 }, { 1255, 0xFF, 0xF896 },
    { 1257, 0xA1, 0xF8FC }, { 1257, 0xA5, 0xF8FD },
};

uint16_t default_unit(int codepage)
{
    return codepage == 932 ? 0x30FB : '?';
}

} // namespace

windows_unit codepage_windows_read(int codepage, const char *text, size_t left)
{
    unsigned char b = (unsigned char)text[0];
    codepage_table *t = table_for(codepage);
    if (!t)
        return { 1, default_unit(codepage) };
    if (codepage_lead_byte(codepage, b)) {
        if (left < 2)
            return { 1, 0 };
        if (!t->row_read[b])
            read_row(t, b);
        uint16_t code = t->pair[(size_t)(b << 8 | (unsigned char)text[1])];
        return { 2, code != NONE ? code : default_unit(codepage) };
    }
    if (t->single[b] != NONE)
        return { 1, t->single[b] };
    for (const auto &p : private_use_bytes)
        if (p.codepage == codepage && p.byte == b)
            return { 1, p.unit };
    return { 1, default_unit(codepage) };
}

size_t codepage_windows_write(int codepage, uint16_t unit, char out[2])
{
    for (const auto &p : private_use_bytes) {
        if (p.codepage == codepage && p.unit == unit) {
            out[0] = (char)p.byte;
            return 1;
        }
    }
    codepage_table *t = table_for(codepage);
    uint16_t bytes = t ? write_of(t, unit) : NONE;
    if (bytes == NONE) {
        out[0] = '?'; // no unit read from the code page comes here
        return 1;
    }
    if (bytes >= 0x100) {
        out[0] = (char)(bytes >> 8);
        out[1] = (char)(bytes & 0xFF);
        return 2;
    }
    out[0] = (char)bytes;
    return 1;
}

std::u16string codepage_to_utf16(int codepage, const std::string &text)
{
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        windows_unit u = codepage_windows_read(codepage, text.data() + at, text.size() - at);
        out += (char16_t)u.unit;
        at += u.length;
    }
    return out;
}

std::string codepage_windows_round_trip(int codepage, const char *text, size_t size)
{
    std::string out;
    out.reserve(size);
    for (size_t at = 0; at < size;) {
        // ASCII is itself both ways.
        if ((unsigned char)text[at] < 0x80) {
            out += text[at++];
            continue;
        }
        windows_unit u = codepage_windows_read(codepage, text + at, size - at);
        char back[2];
        out.append(back, codepage_windows_write(codepage, u.unit, back));
        at += u.length;
    }
    return out;
}

bool looks_like_utf16(std::string_view text)
{
    if (text.size() >= 2 && (((unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE)
                             || ((unsigned char)text[0] == 0xFE && (unsigned char)text[1] == 0xFF)))
        return true;
    return text.size() >= 2 && (text[0] == '\0' || text[1] == '\0');
}

std::string utf8_advice(std::string_view text, int codepage, const std::string &file)
{
    const std::string shown = file.find_first_of(" '\"") == std::string::npos ? file : "\"" + file + "\"";
    if (looks_like_utf16(text)) {
        bool big = text.size() >= 2 && (unsigned char)text[0] == 0xFE;
        bool marked = text.size() >= 2 && ((unsigned char)text[0] == 0xFF || big);
        const char *from = marked ? "UTF-16" : text[0] == '\0' ? "UTF-16BE" : "UTF-16LE";
        return std::string("save it as UTF-8, or convert it: iconv -f ") + from + " -t UTF-8 " + shown + " > " + shown
               + ".utf8";
    }
    std::string utf8;
    if (codepage && codepage_known(codepage) && codepage_to_utf8(std::string(text), codepage, utf8)) {
        return "it reads as text in code page " + codepage_named(codepage) + ": save it as UTF-8, or convert it: "
               "iconv -f CP" + std::to_string(codepage) + " -t UTF-8 " + shown + " > " + shown + ".utf8";
    }
    return "save it as UTF-8 (an editor's \"Save as\", encoding UTF-8)";
}

std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        if (!utf8_next(text, at, code)) {
            at++;
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += (char16_t)(0xD800 + (code >> 10));
            out += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            out += (char16_t)code;
        }
    }
    return out;
}

