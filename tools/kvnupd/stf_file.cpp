#include "stf_file.h"

#include <cstring>
#include <vector>

#include "escapes.h"
#include "format/bytes.h"
#include "format/stf.h"

bool build_stf(const source_file &source, std::string &out, std::string &error)
{
    uint64_t size = (uint64_t)STF_HEADER_SIZE + source.body.size() + 1 + source.tail.size();
    if (size > STF_MAX_SIZE) {
        error = stf_size_fault;
        return false;
    }
    out.clear();
    out.reserve((size_t)size);
    out.append(STF_MARKER, STF_MARKER_SIZE);
    out.append(STF_HEADER_SIZE - STF_MARKER_SIZE, '\0');
    out += source.body;
    out += '\0';
    // Behind the terminator: bytes the updater never reads.
    out += source.tail;
    unsigned char *image = (unsigned char *)&out[0];
    write_le32(image + STF_LENGTH_OFFSET, (uint32_t)size);
    write_le32(image + STF_CHECKSUM_OFFSET,
               (uint32_t)stf_checksum(image + STF_HEADER_SIZE, (int64_t)(size - STF_HEADER_SIZE)));
    image[STF_ID_OFFSET] = source.id.size() > 0 ? (unsigned char)source.id[0] : 0;
    image[STF_ID_OFFSET + 1] = source.id.size() > 1 ? (unsigned char)source.id[1]
                               : source.id.empty()  ? (unsigned char)source.byte15
                                                    : 0;
    return true;
}

namespace {

struct dump_context {
    int codepage;
    std::string text;
    const std::function<bool(const std::string &)> *write;
    std::function<bool(std::string &)> spill; // text written on once it passes a megabyte
    bool ok;
    long end; // the offset after the last pair
    const unsigned char *image;
};

const size_t dump_piece = 1 << 20;

bool flush_dump(dump_context *d, size_t at_least)
{
    if (d->ok && d->text.size() >= at_least) {
        d->ok = (*d->write)(d->text);
        d->text.clear();
    }
    return d->ok;
}

void dump_pair(void *context, const char *name, const char *value)
{
    dump_context *d = (dump_context *)context;
    if (!d->ok)
        return;
    // Written straight into the text that goes out: nothing is copied a
    // pair at a time, and a long value goes out in pieces as it is written.
    size_t value_size = strlen(value);
    d->ok = encode_field_to(std::string_view(name, (size_t)(value - name) - 1), d->codepage, true, d->text, d->spill,
                            dump_piece);
    d->text += '=';
    d->ok = d->ok && encode_field_to(std::string_view(value, value_size), d->codepage, false, d->text, d->spill,
                                     dump_piece);
    d->text += '\n';
    d->end = (long)((const unsigned char *)value - d->image) + (long)value_size + 1;
}

} // namespace

bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &)> &write)
{
    char id[3];
    stf_identifier(image, id);
    dump_context d = { codepage, "", &write, {}, true, STF_HEADER_SIZE, image };
    d.spill = [&d](std::string &) { return flush_dump(&d, 0); };
    d.text.reserve(dump_piece + (1 << 16));
    d.text += "#@id=" + encode_field(id, codepage, false) + "\n";
    if (!id[0] && image[STF_ID_OFFSET + 1]) {
        d.text += "#@byte15=" + hex_escape(image[STF_ID_OFFSET + 1]) + "\n";
    }
    stf_walk(image, size, dump_pair, &d);
    // Behind the terminator: 64 bytes to a line.
    for (long at = d.end + 1; d.ok && at < size; at += 64) {
        long n = size - at < 64 ? size - at : 64;
        d.text += "#@tail=" + encode_bytes(std::string((const char *)image + at, (size_t)n), codepage) + "\n";
        flush_dump(&d, dump_piece);
    }
    return flush_dump(&d, 0);
}
