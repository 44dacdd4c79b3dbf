// kvnupd stf build / stf dump
#include <cstdio>
#include <filesystem>
#include <vector>

#include "codepage.h"
#include "files.h"
#include "format/bytes.h"
#include "format/stf.h"
#include "kvnupd.h"
#include "source_text.h"

int run_stf_build(const stf_build_options &o)
{
    std::string text, error;
    if (!read_whole_file(o.source, text, error))
        return refuse(error);
    source_file source;
    if (!parse_source(text, o.codepage, source, error))
        return refuse(o.source + ": " + error);
    std::string id = source.id;
    if (o.id_given) {
        if (!decode_field(o.id, o.codepage, id, error))
            return refuse("--id: " + error);
        if (id.size() > 2)
            return refuse("--id: an identifier has at most two bytes");
    }

    std::vector<stf_pair> pairs;
    for (const source_pair &p : source.pairs)
        pairs.push_back({ p.name.c_str(), p.value.c_str() });
    size_t size = stf_write(id.c_str(), pairs.data(), pairs.size(), nullptr, 0);
    if (size == 0)
        return refuse(o.source + ": the file would pass 4 GiB");
    std::string out(size, '\0');
    stf_write(id.c_str(), pairs.data(), pairs.size(), (unsigned char *)&out[0], out.size());
    if (!write_whole_file(o.output, out, error))
        return refuse(error);
    return 0;
}

struct dump_context {
    int codepage;
    std::string text;
};

// Written out in pieces of a megabyte or so: a dump can be as large as its file.
static void flush_dump(dump_context *d, size_t at_least)
{
    if (d->text.size() >= at_least) {
        fwrite(d->text.data(), 1, d->text.size(), stdout);
        d->text.clear();
    }
}

static void dump_pair(void *context, const char *name, const char *value)
{
    dump_context *d = (dump_context *)context;
    d->text += encode_field(name, d->codepage, true);
    d->text += '=';
    d->text += encode_field(value, d->codepage, false);
    d->text += '\n';
    flush_dump(d, 1 << 20);
}

int run_stf_dump(const std::string &file, int codepage)
{
    std::string bytes, error;
    // A file past what a total length can count is a wrong length; it is
    // told from its size, never read whole.
    std::error_code unknown;
    uintmax_t measured = std::filesystem::file_size(file, unknown);
    if (!unknown && measured > STF_MAX_SIZE)
        return refuse(file + ": " + std::to_string(measured)
                      + " bytes, more than a total length can count (the updater rejects it silently)");
    if (!read_whole_file(file, bytes, error))
        return refuse(error);
    std::string probe;
    if (!codepage_to_utf8("A", codepage, probe))
        return refuse("code page " + std::to_string(codepage) + " is not known here");
    const unsigned char *image = (const unsigned char *)bytes.data();
    int64_t size = (int64_t)bytes.size();
    if (bytes.size() < STF_HEADER_SIZE)
        return refuse(file + ": " + std::to_string(bytes.size())
                      + " bytes, shorter than the 16-byte header; the updater ignores it silently");
    char buf[160];
    switch (stf_check(image, size)) {
    case STF_BAD_MARKER:
        return refuse(file + ": the first six bytes are not \"{STF2}\" (the updater shows \"Invalid STF translation file, kvnupd.stf\")");
    case STF_BAD_LENGTH:
        snprintf(buf, sizeof buf, "the total length %lu differs from the file's size %lld",
                 (unsigned long)read_le32(image + STF_LENGTH_OFFSET), (long long)size);
        return refuse(file + ": " + buf + " (the updater rejects it silently)");
    case STF_BAD_CHECKSUM:
        snprintf(buf, sizeof buf, "the stored checksum 0x%08lX differs from the body's 0x%08lX",
                 (unsigned long)read_le32(image + STF_CHECKSUM_OFFSET),
                 (unsigned long)(uint32_t)stf_checksum(image + STF_HEADER_SIZE, size - STF_HEADER_SIZE));
        return refuse(file + ": " + buf + " (the updater shows \"Invalid checksum for kvnupd.stf\")");
    case STF_BAD_BODY:
        return refuse(file + ": the body's pairs do not end inside the file (the updater rejects it silently)");
    }

    char id[3];
    stf_identifier(image, id);
    dump_context d = { codepage, "" };
    d.text = "#@id=" + encode_field(id, codepage, false) + "\n";
    stf_walk(image, size, dump_pair, &d);
    flush_dump(&d, 0);
    return 0;
}
