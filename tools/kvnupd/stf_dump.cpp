// kvnupd stf dump: an {STF2} file checked as the updater checks it, and
// printed in the SOURCE syntax.
#include <cstdio>

#include "codepage.h"
#include "console.h"
#include "files.h"
#include "format/bytes.h"
#include "format/messages.h"
#include "format/stf.h"
#include "kvnupd.h"
#include "stf_file.h"

int run_stf_dump(const stf_dump_options &o, command_report &report)
{
    const std::string &file = o.file;
    const int codepage = o.codepage;
    if (!codepage_known(codepage))
        return refuse(unknown_codepage(codepage));
    std::string bytes, error;
    // A file past what a total length can count is a wrong length; it is
    // told from its size, never read whole.
    const std::string beyond_length = "more than a total length can count (the updater rejects it silently)";
    uint64_t measured = 0;
    if (file_size(file, measured) && measured > STF_MAX_SIZE)
        return refuse(file + ": " + std::to_string(measured) + " bytes, " + beyond_length);
    bool too_large = false;
    if (!read_whole_file(file, bytes, error, STF_MAX_SIZE, &too_large))
        return refuse(too_large ? error + ", " + beyond_length : error);
    const unsigned char *image = (const unsigned char *)bytes.data();
    int64_t size = (int64_t)bytes.size();
    if (bytes.size() < STF_HEADER_SIZE)
        return refuse(file + ": " + std::to_string(bytes.size())
                      + " bytes, shorter than the " + std::to_string(STF_HEADER_SIZE)
                      + "-byte header; the updater ignores it silently");
    char buf[160];
    switch (stf_check(image, size)) {
    case STF_BAD_MARKER:
        return refuse(file + ": the first six bytes are not \"" STF_MARKER "\" (the updater shows \"" BAD_MARKER_MESSAGE
                      "\")");
    case STF_BAD_LENGTH:
        snprintf(buf, sizeof buf, "the total length %lu differs from the file's size %lld",
                 (unsigned long)read_le32(image + STF_LENGTH_OFFSET), (long long)size);
        return refuse(file + ": " + buf + " (the updater rejects it silently)");
    case STF_BAD_CHECKSUM:
        snprintf(buf, sizeof buf, "the stored checksum 0x%08lX differs from the body's 0x%08lX",
                 (unsigned long)read_le32(image + STF_CHECKSUM_OFFSET),
                 (unsigned long)(uint32_t)stf_checksum(image + STF_HEADER_SIZE, size - STF_HEADER_SIZE));
        return refuse(file + ": " + buf + " (the updater shows \"" BAD_CHECKSUM_MESSAGE "\")");
    case STF_BAD_BODY:
        return refuse(file + ": the body's pairs do not end inside the file (the updater rejects it silently)");
    }

    // The identifier and everything after the header are read in the code page.
    char id[3];
    stf_identifier(image, id);
    report.warn_if_codepage_assumed(o.codepage_given, codepage, file, id);
    report.warn_if_codepage_assumed(o.codepage_given, codepage, file, std::string_view(bytes).substr(STF_HEADER_SIZE));
    if (report.stopped_by_warnings(o.warnings_as_errors, error))
        return refuse(error);
    output_file out;
    out.show_as_text(UTF8_TEXT);
    if (!out.open(o.output, { file }, error))
        return refuse(error);
    if (!dump_stf(image, size, codepage, [&](const std::string &piece) { return out.write(piece, error); })
        || !out.commit(error))
        return refuse(error);
    return 0;
}
