// kvnupd stf build / stf dump
#include <cstdio>
#include <cstring>
#include <vector>

#include "codepage.h"
#include "console.h"
#include "escapes.h"
#include "files.h"
#include "format/bytes.h"
#include "format/messages.h"
#include "format/stf.h"
#include "kvnupd.h"
#include "reg_model.h"
#include "source_parser.h"
#include "stf_file.h"

// The source as messages name it.
static std::string source_name(const std::string &source)
{
    return source == "-" ? "standard input" : source;
}

// Likely mistakes the format allows: said, never refused. (The warnings
// of single lines were said while the source was parsed.)
static void warn_about(const stf_build_options &o, const source_file &source)
{
    const std::string shown = source_name(o.source);
    if (!source.has_id && !o.id_given)
        warn(shown + ": no identifier: the updater writes an empty _ID; add a line \"#@id=XX\" (such as"
             " \"#@id=DE\") or give --id XX, or \"#@id=\" for an empty one");
    if (source.pair_count() == 0)
        warn(shown + ": no NAME=VALUE lines: the file holds no strings");
    find_repeated_names(
        source.pair_count(), [&](size_t i) { return source.name(i); }, o.codepage, [&](size_t again, size_t first) {
            std::string line = "line " + std::to_string(source.line(again));
            std::string name = "\"" + encode_field(source.name(again), o.codepage, true) + "\"";
            std::string first_line = "line " + std::to_string(source.line(first));
            if (strcmp(source.name(again), source.name(first)) == 0)
                warn(shown + ": " + line + ": the name " + name + " was given on " + first_line
                     + " already: the registry keeps one value, with the text of " + line);
            else
                warn(shown + ": " + line + ": the name " + name + " is the name \""
                     + encode_field(source.name(first), o.codepage, true) + "\" of " + first_line
                     + " to the registry, which ignores case: it keeps one value, named as on " + first_line
                     + ", with the text of " + line);
        });
}

// Frees a string's memory, not just its contents.
static void release(std::string &text)
{
    std::string().swap(text);
}

int run_stf_build(const stf_build_options &o)
{
    std::string text, error;
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    // A source typed or piped in may take long: an output that cannot be
    // made is said before it is read, not after.
    output_file out;
    if (o.source == "-" && !out.open(o.output, { o.source }, error))
        return refuse(error);
    // A source is read whole; one past what a total length can count is
    // refused from its size (or once a stream passes it).
    if (!read_whole_file(o.source, text, error, STF_MAX_SIZE))
        return refuse(error + ": kvnupd reads a source of at most 4 GiB - 1 bytes");
    source_file source;
    const std::string shown = source_name(o.source);
    source.on_warning = [&](const std::string &w) { warn(shown + ": " + w); };
    if (!parse_source(text, o.codepage, source, error))
        return refuse(shown + ": " + error);
    release(text);
    if (o.id_given) {
        if (utf8_check(o.id) != std::string::npos)
            return refuse("--id: not UTF-8");
        field_error e;
        std::vector<std::string> warnings;
        field_warnings(o.id, 0, o.id.size(), "identifier", warnings);
        for (const std::string &w : warnings)
            warn("--id " + o.id + ": " + w);
        if (!decode_field(o.id, o.codepage, source.id, e))
            return refuse("--id " + o.id + ": " + field_fault(o.id, 0, "identifier", e, o.codepage));
        if (source.id.size() > 2)
            return refuse("--id: an identifier has at most two bytes");
        source.byte15 = 0;
    }
    warn_about(o, source);
    warn_if_codepage_assumed(o.codepage_given, o.codepage, o.id_given ? "--id " + o.id : shown, source.id);
    warn_if_codepage_assumed(o.codepage_given, o.codepage, shown, source.body);
    warn_if_codepage_assumed(o.codepage_given, o.codepage, shown, source.tail);
    std::string bytes;
    if (!build_stf(source, bytes, error))
        return refuse(shown + ": " + error);
    release(source.body);
    if (stopped_by_warnings(o.warnings_as_errors, error))
        return refuse(error);
    if ((o.source != "-" && !out.open(o.output, { o.source }, error)) || !out.write(bytes, error) || !out.commit(error))
        return refuse(error);
    return 0;
}

int run_stf_dump(const stf_dump_options &o)
{
    const std::string &file = o.file;
    const int codepage = o.codepage;
    if (!codepage_known(codepage))
        return refuse(unknown_codepage(codepage));
    std::string bytes, error;
    // A file past what a total length can count is a wrong length; it is
    // told from its size, never read whole.
    uint64_t measured = 0;
    if (file_size(file, measured) && measured > STF_MAX_SIZE)
        return refuse(file + ": " + std::to_string(measured)
                      + " bytes, more than a total length can count (the updater rejects it silently)");
    if (!read_whole_file(file, bytes, error, STF_MAX_SIZE))
        return refuse(error + ", more than a total length can count (the updater rejects it silently)");
    const unsigned char *image = (const unsigned char *)bytes.data();
    int64_t size = (int64_t)bytes.size();
    if (bytes.size() < STF_HEADER_SIZE)
        return refuse(file + ": " + std::to_string(bytes.size())
                      + " bytes, shorter than the 16-byte header; the updater ignores it silently");
    char buf[160];
    switch (stf_check(image, size)) {
    case STF_BAD_MARKER:
        return refuse(file + ": the first six bytes are not \"{STF2}\" (the updater shows \"" BAD_MARKER_MESSAGE "\")");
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
    warn_if_codepage_assumed(o.codepage_given, codepage, file, id);
    warn_if_codepage_assumed(o.codepage_given, codepage, file, std::string_view(bytes).substr(STF_HEADER_SIZE));
    if (stopped_by_warnings(o.warnings_as_errors, error))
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
