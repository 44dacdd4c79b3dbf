// kvnupd pack / inspect: the payload trailer, written and read back with the
// updater's own reader.
#include <cstdio>
#include <vector>

#include "codepage.h"
#include "files.h"
#include "format/trailer.h"
#include "kvnupd.h"
#include "pe_image.h"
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

std::string hex(long n)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%lX", n);
    return buf;
}

std::string printable(const std::string &text, int codepage)
{
    return encode_field(text, codepage, false);
}

// The texts of an entry in the code page, or a refusal naming what is wrong.
bool entry_texts(const std::string &entry, int codepage, std::string &name, std::string &value, std::string &error)
{
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
        error = "\"" + entry + "\": an entry is NAME=VALUE";
        return false;
    }
    std::string *texts[2] = { &name, &value };
    for (int i = 0; i < 2; i++) {
        std::string part = i == 0 ? entry.substr(0, eq) : entry.substr(eq + 1);
        std::string &converted = *texts[i];
        conversion_error e;
        if (!utf8_to_codepage(part, codepage, converted, &e)) {
            error = "\"" + entry + "\": " + e.what;
            return false;
        }
        if (converted.find('\n') != std::string::npos) {
            error = "\"" + part + "\" holds a line feed, which would end its line early";
            return false;
        }
        if (converted.size() > TRAILER_MAX_TEXT) {
            error = "\"" + part.substr(0, 40) + "...\" has " + std::to_string(converted.size())
                    + " bytes; a line holds at most 254";
            return false;
        }
    }
    return true;
}

// Where the image's own bytes end: before a trailer that ends the file, or
// at the end when it carries none. A trailer anywhere else, or one that is
// not whole, is refused: cutting there would cut the image.
bool image_end(const std::string &image, const std::string &path, size_t &cut, std::string &error)
{
    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_report r;
    trailer_walk(&source, nullptr, &r);
    cut = image.size();
    if (r.end == TRAILER_BAD_RECORD) {
        long group = trailer_find_group((const unsigned char *)image.data(), (long)image.size(), (long)image.size());
        error = path + ": the 8-byte group at offset " + std::to_string(group)
                + " begins with the marker but is no marker record; it would stop the updater's scan before a new trailer";
        return false;
    }
    if (r.record_offset < 0)
        return true;
    std::string at = path + ": the trailer at offset " + std::to_string(r.record_offset);
    if (r.end == TRAILER_CUT_SHORT) {
        error = at + " is cut short or has a line over 254 characters; only a whole trailer that ends the file is replaced";
        return false;
    }
    // After the last field: the four zeros the writer adds, and what a
    // signing tool pads to an 8-byte boundary.
    size_t end = (size_t)memory.position;
    bool only_padding = image.size() - end <= TRAILER_TAIL_ZEROS + TRAILER_ALIGN - 1
                        && image.find_first_not_of('\0', end) == std::string::npos;
    if (!only_padding) {
        error = at + " is followed by " + std::to_string(image.size() - end)
                + " more bytes; only a trailer that ends the file is replaced";
        return false;
    }
    cut = (size_t)r.record_offset;
    return true;
}

} // namespace

int run_pack(const pack_options &o)
{
    if (o.no_settings && !o.entries.empty())
        return refuse("--no-settings writes no entries; drop it or the --setting/--default options");
    if (o.entries.size() > TRAILER_MAX_ENTRIES)
        return refuse("a trailer holds at most 255 entries, not " + std::to_string(o.entries.size()));
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));

    std::string error;
    std::vector<std::string> texts; // names and values in the code page
    for (const auto &entry : o.entries) {
        std::string name, value;
        if (!entry_texts(entry.second, o.codepage, name, value, error))
            return refuse(error);
        texts.push_back(name);
        texts.push_back(value);
    }
    std::vector<trailer_entry> entries;
    for (size_t i = 0; i < o.entries.size(); i++)
        entries.push_back({ o.entries[i].first, texts[2 * i].c_str(), texts[2 * i + 1].c_str() });

    std::string image;
    if (!read_whole_file(o.image, image, error))
        return refuse(error);
    pe_image pe;
    std::string why;
    if (!read_pe_image(image, pe, why))
        return refuse(o.image + ": " + why + "; pack adds a trailer to update.exe");
    if (pe.table_size != 0) {
        if (!o.strip_signature)
            return refuse(o.image + ": carries an Authenticode signature (a certificate table of "
                          + std::to_string(pe.table_size) + " bytes at offset " + std::to_string(pe.table_at)
                          + "), which a trailer behind it would break; pack the unsigned image and sign the result,"
                            " or give --strip-signature to remove the signature");
        if (!strip_signature(image, pe, why))
            return refuse(o.image + ": cannot remove the signature: " + why);
    }

    size_t cut;
    if (!image_end(image, o.image, cut, error))
        return refuse(error);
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

    if (!write_whole_file(o.output, out, error, { o.image }, o.image))
        return refuse(error);
    return 0;
}

int run_inspect(const std::string &path, int codepage, const std::string &output)
{
    if (!codepage_known(codepage))
        return refuse(unknown_codepage(codepage));
    std::string image, error;
    if (!read_whole_file(path, image, error))
        return refuse(error);
    std::vector<read_entry> entries;
    trailer_report r = read_trailer(image, &entries);
    const unsigned char *bytes = (const unsigned char *)image.data();
    long size = (long)image.size();
    std::string text;
    int status = 0;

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
        text += path + ": no trailer would be found: " + why + "\n";
        status = 1;
    } else {
        text += path + ": trailer at offset " + std::to_string(r.record_offset) + " (0x" + hex(r.record_offset) + ")\n";
        text += "import flag: " + std::to_string(r.import_flag) + " ("
                + (r.import_flag ? "update.stf is imported when it is in the install folder" : "no import") + ")\n";
        if (r.settings_flag < 0) {
            text += "the trailer ends before its settings flag: nothing more is applied\n";
            status = 1;
        } else {
            text += "settings flag: " + std::to_string(r.settings_flag)
                    + (r.settings_flag ? "" : " (no entries, no zipdll.dll probe)") + "\n";
            if (r.settings_flag != 0 && r.entry_count < 0) {
                text += "the trailer ends before its entry count: nothing more is applied\n";
                status = 1;
            } else if (r.settings_flag != 0) {
                text += "entries: " + std::to_string(r.entry_count) + "\n";
                for (size_t i = 0; i < entries.size(); i++)
                    text += "  " + std::to_string(i + 1) + ". kind " + std::to_string(entries[i].kind) + " -> "
                            + (entries[i].kind == 0 ? "Settings" : "DefSettings") + ": "
                            + (entries[i].name.empty() ? "(default)" : printable(entries[i].name, codepage)) + " = "
                            + printable(entries[i].value, codepage) + "\n";
                if (r.end == TRAILER_CUT_SHORT) {
                    text += "entry " + std::to_string(r.entries_applied + 1)
                            + " is cut short or has a line over 254 characters: the updater stops there, "
                              "without the zipdll.dll probe\n";
                    status = 1;
                } else {
                    text += "then: the zipdll.dll probe writes NoKVNArc to Settings\n";
                }
            }
        }
    }
    if (!write_whole_file(output, text, error, { path }))
        return refuse(error);
    return status;
}
