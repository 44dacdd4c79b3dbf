// kvnupd inspect: the trailer the updater would find in an image, read
// with the updater's own reader, and why it finds none or stops early.
#include <cstdio>
#include <vector>

#include "codepage.h"
#include "console.h"
#include "files.h"
#include "format/product.h"
#include "format/trailer.h"
#include "kvnupd.h"
#include "pe_image.h"
#include "trailer_text.h"

namespace {

std::string hex(long n)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%lX", n);
    return buf;
}

// Why the updater's scan finds no trailer in the image.
std::string why_no_trailer(const std::string &image)
{
    const unsigned char *bytes = (const unsigned char *)image.data();
    long size = (long)image.size();
    char marker[7];
    trailer_marker(marker);
    const std::string marked = "begins with 0x" + hex(TRAILER_MARKER_BYTE) + " and \"" + marker + "\"";
    long group = trailer_find_group(bytes, size, size);
    if (group >= 0)
        return trailer_group_at(group) + " " + marked + " and stops the scan, but "
               + (group + TRAILER_RECORD_SIZE > size ? "the file ends before its seventh marker byte, the NUL"
                                                     : "its seventh marker byte is not NUL");
    const std::string start = std::to_string(TRAILER_SCAN_START), align = std::to_string(TRAILER_ALIGN);
    std::string why = "no " + std::to_string(TRAILER_RECORD_SIZE) + "-byte group at an offset of " + start
                      + " or more that is a multiple of " + align + " " + marked;
    for (long at = 0; at + 7 <= size; at++) {
        if (bytes[at] == TRAILER_MARKER_BYTE && std::string(image, (size_t)at + 1, 6) == marker) {
            why += "; a marker record at offset " + std::to_string(at) + " is "
                   + (at < TRAILER_SCAN_START ? "below " + start : "not on an " + align + "-byte boundary");
            break;
        }
    }
    return why;
}

} // namespace

int run_inspect(const inspect_options &o, command_report &report)
{
    const std::string &path = o.image;
    const int codepage = o.codepage;
    if (!codepage_known(codepage))
        return refuse(unknown_codepage(codepage));
    std::string image, error, why;
    if (!read_whole_file(path, image, error))
        return refuse(error);
    if (pe_image_cut_short(image, why))
        return refuse(path + ": " + why + "; no Windows starts it");
    std::vector<read_entry> entries;
    trailer_report r = read_trailer(image, &entries);

    // What the updater reads goes to the output; where it finds nothing or
    // stops early, why goes to stderr, and the exit code is 1.
    std::string text, problem;
    pe_image pe;
    std::string not_pe;
    if (r.end == TRAILER_NOT_FOUND || r.end == TRAILER_BAD_RECORD) {
        text = message_text(path) + ": no trailer would be found\n";
        // A file given by mistake (update.stf) is named as such first.
        if (!read_pe_image(image, pe, not_pe))
            problem = not_pe + "; inspect reads the trailer of update.exe";
        else
            problem = "no trailer would be found: " + why_no_trailer(image);
    } else {
        text = message_text(path) + ": trailer at offset " + std::to_string(r.record_offset) + " (0x" + hex(r.record_offset) + ")\n";
        text += "import flag: " + std::to_string(r.import_flag) + " ("
                + (r.import_flag ? TRANSLATION_FILE_NAME " is imported when it is in the install folder" : "no import")
                + ")\n";
        if (r.settings_flag >= 0)
            text += "settings flag: " + std::to_string(r.settings_flag)
                    + (r.settings_flag ? "" : " (no entries, no " ARCHIVE_LIBRARY_NAME " probe)") + "\n";
        for (const read_entry &entry : entries)
            report.warn_if_codepage_assumed(o.codepage_given, codepage, path, entry.name + entry.value);
        if (r.settings_flag > 0 && r.entry_count >= 0) {
            text += "entries: " + std::to_string(r.entry_count) + "\n";
            for (size_t i = 0; i < entries.size(); i++)
                text += "  " + entry_line(i + 1, entries[i], codepage) + "\n";
        }
        if (r.settings_flag < 0)
            problem = "the trailer ends before its settings flag: nothing more is applied";
        else if (r.settings_flag > 0 && r.entry_count < 0)
            problem = "the trailer ends before its entry count: nothing more is applied";
        else if (r.settings_flag > 0 && r.end == TRAILER_CUT_SHORT)
            problem = "entry " + std::to_string(r.entries_applied + 1)
                      + " is " + trailer_cut_short() + ": the updater stops there, without the "
                      ARCHIVE_LIBRARY_NAME " probe";
        else if (r.settings_flag > 0)
            text += "then: the " ARCHIVE_LIBRARY_NAME " probe writes " ARCHIVE_PROBE_VALUE " to " SETTINGS_SUBKEY "\n";
    }
    if (report.stopped_by_warnings(o.warnings_as_errors, error) || !write_whole_text(o.output, text, UTF8_TEXT, error, { path }))
        return refuse(error);
    return problem.empty() ? 0 : refuse(path + ": " + problem);
}
