#include "stf_file.h"

#include <cstring>
#include <vector>

#include "escapes.h"
#include "format/bytes.h"
#include "format/stf.h"

bool build_stf(const source_file &source, std::string &out, std::string &error)
{
    std::vector<stf_pair> pairs;
    for (const source_pair &p : source.pairs)
        pairs.push_back({ p.name.c_str(), p.value.c_str() });
    size_t size = stf_write(source.id.c_str(), pairs.data(), pairs.size(), nullptr, 0);
    if (size == 0 || (unsigned long long)size + source.tail.size() > 0xFFFFFFFFull) {
        error = "the file would pass 4 GiB";
        return false;
    }
    out.assign(size, '\0');
    stf_write(source.id.c_str(), pairs.data(), pairs.size(), (unsigned char *)&out[0], out.size());
    if (source.byte15 == 0 && source.tail.empty())
        return true;
    // The unread bytes: set after the writer, then the header made whole again.
    unsigned char *image = (unsigned char *)&out[0];
    if (source.id.empty())
        image[STF_ID_OFFSET + 1] = (unsigned char)source.byte15;
    out += source.tail;
    image = (unsigned char *)&out[0];
    write_le32(image + STF_LENGTH_OFFSET, (uint32_t)out.size());
    write_le32(image + STF_CHECKSUM_OFFSET,
               (uint32_t)stf_checksum(image + STF_HEADER_SIZE, (long)(out.size() - STF_HEADER_SIZE)));
    return true;
}

namespace {

struct dump_context {
    int codepage;
    std::string text;
    const std::function<bool(const std::string &)> *write;
    bool ok;
    long end; // the offset after the last pair
    const unsigned char *image;
};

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
    d->text += encode_field(name, d->codepage, true);
    d->text += '=';
    d->text += encode_field(value, d->codepage, false);
    d->text += '\n';
    d->end = (long)((const unsigned char *)value - d->image) + (long)strlen(value) + 1;
    flush_dump(d, 1 << 20);
}

} // namespace

bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &)> &write)
{
    char id[3];
    stf_identifier(image, id);
    dump_context d = { codepage, "", &write, true, STF_HEADER_SIZE, image };
    d.text = "#@id=" + encode_field(id, codepage, false) + "\n";
    if (!id[0] && image[STF_ID_OFFSET + 1]) {
        d.text += "#@byte15=" + hex_escape(image[STF_ID_OFFSET + 1]) + "\n";
    }
    stf_walk(image, size, dump_pair, &d);
    // Behind the terminator: 64 bytes to a line.
    for (long at = d.end + 1; d.ok && at < size; at += 64) {
        long n = size - at < 64 ? size - at : 64;
        d.text += "#@tail=" + encode_bytes(std::string((const char *)image + at, (size_t)n), codepage) + "\n";
        flush_dump(&d, 1 << 20);
    }
    return flush_dump(&d, 0);
}
