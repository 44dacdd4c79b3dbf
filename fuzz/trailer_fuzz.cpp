// libFuzzer target: the bytes after offset 5000 of an image, read exactly
// as the updater reads its own image. Names and values handed on must fit
// the 256-character line buffers and hold no LF, the visitor must be called
// in the updater's order, and a trailer that was read whole must come back
// the same when the writer writes it again.
//
// Input: one control byte (bit 0 set: the translation import succeeds),
// then the bytes placed at offset 5000. Keeping the control apart from the
// image lets a record at offset 5000 take either outcome of the import.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/trailer.h"

namespace {

struct seen_entry {
    int kind;
    std::string name, value;
    bool operator==(const seen_entry &o) const { return kind == o.kind && name == o.name && value == o.value; }
};

struct walk_record {
    bool import_succeeds;
    int imports = 0, probes = 0;
    std::vector<seen_entry> entries;
};

int import(void *context)
{
    walk_record *r = (walk_record *)context;
    if (r->imports++ || r->probes || !r->entries.empty())
        __builtin_trap();
    return r->import_succeeds;
}

void entry(void *context, int kind, const char *name, const char *value)
{
    walk_record *r = (walk_record *)context;
    if (kind < 0 || kind > 255 || strlen(name) > TRAILER_MAX_TEXT || strlen(value) > TRAILER_MAX_TEXT
        || strchr(name, '\n') || strchr(value, '\n') || r->probes)
        __builtin_trap();
    r->entries.push_back({ kind, name, value });
}

void probe(void *context)
{
    ((walk_record *)context)->probes++;
}

int walk(const std::vector<unsigned char> &image, walk_record *r, trailer_report *report)
{
    memory_source memory = { image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { r, import, entry, probe };
    return trailer_walk(&source, &visitor, report);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    std::vector<unsigned char> image(TRAILER_SCAN_START, 0);
    image.insert(image.end(), data + 1, data + size);
    walk_record r;
    r.import_succeeds = data[0] & 1;
    trailer_report report;
    int end = walk(image, &r, &report);

    if (end != report.end || report.entries_applied != (int)r.entries.size() || r.probes > 1)
        __builtin_trap();
    if (report.record_offset >= 0
        && (report.record_offset < TRAILER_SCAN_START
            || report.record_offset > (long)image.size() - TRAILER_RECORD_SIZE))
        __builtin_trap();
    // A record followed by a flag was found by the scan, so it is aligned;
    // only a record in the file's last 8 bytes, with nothing after it, may not be.
    if (report.import_flag >= 0 && report.record_offset % TRAILER_ALIGN != 0)
        __builtin_trap();
    if ((r.imports == 1) != (report.import_flag > 0))
        __builtin_trap();
    if ((end == TRAILER_IMPORT_FAILED) != (r.imports == 1 && !r.import_succeeds))
        __builtin_trap();
    if ((end == TRAILER_DONE) != (r.probes == 1))
        __builtin_trap();
    if (end == TRAILER_DONE && report.entries_applied != report.entry_count)
        __builtin_trap();
    if (end != TRAILER_DONE && end != TRAILER_NO_SETTINGS)
        return 0;

    // Round trip: the writer's trailer for what was read, at the same offset,
    // reads back as the same flags and entries.
    std::vector<trailer_entry> entries;
    for (const seen_entry &e : r.entries)
        entries.push_back({ e.kind, e.name.c_str(), e.value.c_str() });
    size_t need = trailer_write(report.import_flag, report.settings_flag, entries.data(), entries.size(), NULL, 0);
    if (need == 0)
        __builtin_trap();
    std::vector<unsigned char> rewritten(image.begin(), image.begin() + report.record_offset);
    rewritten.resize(rewritten.size() + need);
    if (trailer_write(report.import_flag, report.settings_flag, entries.data(), entries.size(),
                      rewritten.data() + report.record_offset, need) != need)
        __builtin_trap();
    walk_record again;
    again.import_succeeds = true;
    trailer_report report_again;
    if (walk(rewritten, &again, &report_again) != end || report_again.record_offset != report.record_offset
        || report_again.import_flag != report.import_flag || report_again.settings_flag != report.settings_flag
        || !(again.entries == r.entries))
        __builtin_trap();
    return 0;
}
