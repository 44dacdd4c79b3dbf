// kvnupd pack / inspect: the payload trailer, written and read back with the
// updater's own reader.
#include <cstdio>
#include <vector>

#include "codepage.h"
#include "files.h"
#include "format/trailer.h"
#include "kvnupd.h"
#include "source_text.h"

namespace {

struct read_entry {
    int kind;
    std::string name, value;
};

void collect_entry(void *context, int kind, const char *name, const char *value)
{
    ((std::vector<read_entry> *)context)->push_back({ kind, name, value });
}

// Reads an image exactly as the updater does; the entries as they come.
trailer_report read_trailer(const std::string &image, std::vector<read_entry> *entries)
{
    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { entries, nullptr, collect_entry, nullptr };
    trailer_report report;
    trailer_walk(&source, entries ? &visitor : nullptr, &report);
    return report;
}

std::string printable(const std::string &text, int codepage)
{
    return encode_field(text, codepage, false);
}

} // namespace

int run_pack(const pack_options &o)
{
    if (o.no_settings && !o.entries.empty())
        return refuse("--no-settings writes no entries; drop it or the --setting/--default options");
    if (o.entries.size() > TRAILER_MAX_ENTRIES)
        return refuse("a trailer holds at most 255 entries, not " + std::to_string(o.entries.size()));

    std::vector<std::string> texts; // names and values in the code page
    for (const auto &entry : o.entries) {
        size_t eq = entry.second.find('=');
        if (eq == std::string::npos)
            return refuse("\"" + entry.second + "\": an entry is NAME=VALUE");
        for (const std::string &part : { entry.second.substr(0, eq), entry.second.substr(eq + 1) }) {
            std::string converted;
            if (!utf8_to_codepage(part, o.codepage, converted))
                return refuse("\"" + part + "\" has a character that code page "
                              + std::to_string(o.codepage) + " cannot hold");
            if (converted.find('\n') != std::string::npos)
                return refuse("\"" + part + "\" holds a line feed, which would end its line early");
            if (converted.size() > TRAILER_MAX_TEXT)
                return refuse("\"" + part.substr(0, 40) + "...\" has " + std::to_string(converted.size())
                              + " bytes; a line holds at most 254");
            texts.push_back(converted);
        }
    }
    std::vector<trailer_entry> entries;
    for (size_t i = 0; i < o.entries.size(); i++)
        entries.push_back({ o.entries[i].first, texts[2 * i].c_str(), texts[2 * i + 1].c_str() });

    std::string image, error;
    if (!read_whole_file(o.image, image, error))
        return refuse(error);

    // An image that carries a trailer already gets it replaced in place.
    trailer_report old = read_trailer(image, nullptr);
    size_t cut = image.size();
    if (old.end != TRAILER_NOT_FOUND && old.end != TRAILER_BAD_RECORD)
        cut = (size_t)old.record_offset;
    long offset = trailer_offset((long)cut);
    long group = trailer_find_group((const unsigned char *)image.data(), (long)cut, offset);
    if (group >= 0)
        return refuse(o.image + ": the 8-byte group at offset " + std::to_string(group)
                      + " begins with the marker and would stop the updater's scan before the trailer");

    int settings_flag = o.no_settings ? 0 : 1;
    size_t size = trailer_write(o.import_translation, settings_flag, entries.data(), entries.size(), nullptr, 0);
    std::string out = image.substr(0, cut);
    out.resize((size_t)offset, '\0');
    out.resize((size_t)offset + size, '\0');
    trailer_write(o.import_translation, settings_flag, entries.data(), entries.size(),
                  (unsigned char *)&out[(size_t)offset], size);

    // Read it back as the updater will before anything is written.
    std::vector<read_entry> back;
    trailer_report check = read_trailer(out, &back);
    bool same = check.record_offset == offset && back.size() == entries.size()
                && check.end == (settings_flag ? TRAILER_DONE : TRAILER_NO_SETTINGS);
    for (size_t i = 0; same && i < back.size(); i++)
        same = back[i].kind == entries[i].kind && back[i].name == entries[i].name
               && back[i].value == entries[i].value;
    if (!same)
        return refuse("internal error: the trailer does not read back as written");

    if (!write_whole_file(o.output, out, error))
        return refuse(error);
    return 0;
}

int run_inspect(const std::string &path, int codepage)
{
    std::string image, error;
    if (!read_whole_file(path, image, error))
        return refuse(error);
    std::vector<read_entry> entries;
    trailer_report r = read_trailer(image, &entries);
    const unsigned char *bytes = (const unsigned char *)image.data();
    long size = (long)image.size();

    if (r.end == TRAILER_NOT_FOUND || r.end == TRAILER_BAD_RECORD) {
        std::string why;
        long group = trailer_find_group(bytes, size, size);
        if (group >= 0) {
            why = "the 8-byte group at offset " + std::to_string(group)
                  + " begins with 0xDC and \"KVNUpd\" and stops the scan, but its seventh marker byte is not NUL";
        } else {
            why = "no 8-byte group at an offset of 5000 or more that is a multiple of 8 begins with 0xDC and \"KVNUpd\"";
            char marker[7];
            trailer_marker(marker);
            for (long at = 0; at + 7 <= size; at++) {
                if (bytes[at] == TRAILER_MARKER_BYTE && std::string(image, (size_t)at + 1, 6) == marker) {
                    why += "; a marker record at offset " + std::to_string(at) + " is "
                           + (at < TRAILER_SCAN_START ? "below 5000" : "not on an 8-byte boundary");
                    break;
                }
            }
        }
        printf("%s: no trailer would be found: %s\n", path.c_str(), why.c_str());
        return 1;
    }

    printf("%s: trailer at offset %ld (0x%lX)\n", path.c_str(), r.record_offset, r.record_offset);
    printf("import flag: %d (%s)\n", r.import_flag,
           r.import_flag ? "update.stf is imported when it is in the install folder" : "no import");
    if (r.settings_flag < 0) {
        printf("the trailer ends before its settings flag: nothing more is applied\n");
        return 1;
    }
    printf("settings flag: %d%s\n", r.settings_flag,
           r.settings_flag ? "" : " (no entries, no zipdll.dll probe)");
    if (r.settings_flag == 0)
        return 0;
    if (r.entry_count < 0) {
        printf("the trailer ends before its entry count: nothing more is applied\n");
        return 1;
    }
    printf("entries: %d\n", r.entry_count);
    for (size_t i = 0; i < entries.size(); i++)
        printf("  %zu. kind %d -> %s: %s = %s\n", i + 1, entries[i].kind,
               entries[i].kind == 0 ? "Settings" : "DefSettings",
               entries[i].name.empty() ? "(default)" : printable(entries[i].name, codepage).c_str(),
               printable(entries[i].value, codepage).c_str());
    if (r.end == TRAILER_CUT_SHORT) {
        printf("entry %d is cut short or has a line over 254 characters: the updater stops there, "
               "without the zipdll.dll probe\n", r.entries_applied + 1);
        return 1;
    }
    printf("then: the zipdll.dll probe writes NoKVNArc to Settings\n");
    return 0;
}
