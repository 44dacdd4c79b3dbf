#include "trailer.h"

#include <stdio.h>
#include <string.h>

// "KVNUpd" with its first character lowered by one.
static const char stored_marker[7] = { 'K' - 1, 'V', 'N', 'U', 'p', 'd', 0 };

void trailer_marker(char marker[7])
{
    memcpy(marker, stored_marker, 7);
    marker[0] = (char)(marker[0] + 1);
}

// Reads one line as fgets does with a 256-character buffer. Returns 0 when
// the end comes first, or when no LF arrives within 255 characters: the
// rest of such a line must never be taken for further fields.
static int read_line(const trailer_source *source, char line[TRAILER_LINE_CHARS])
{
    for (int i = 0; i < TRAILER_LINE_CHARS - 1; i++) {
        int c = source->read_byte(source->context);
        if (c < 0)
            return 0;
        if (c == '\n') {
            line[i] = 0;
            return 1;
        }
        line[i] = (char)c;
    }
    return 0;
}

static int finish(trailer_report *report, int end)
{
    report->end = end;
    return end;
}

int trailer_walk(const trailer_source *source, const trailer_visitor *visitor,
                 trailer_report *report)
{
    report->record_offset = -1;
    report->import_flag = report->settings_flag = report->entry_count = -1;
    report->entries_applied = 0;
    static const trailer_visitor nothing = { NULL, NULL, NULL, NULL };
    if (!visitor)
        visitor = &nothing;

    char marker[7];
    trailer_marker(marker);

    // The scan: 8-byte groups from offset 5000; the first that begins with
    // the marker byte and the six marker characters stops it.
    if (source->seek(source->context, TRAILER_SCAN_START, SEEK_SET) != 0)
        return finish(report, TRAILER_NOT_FOUND);
    int found = 0;
    for (;;) {
        int first = source->read_byte(source->context);
        if (first < 0)
            break;
        unsigned char rest[7] = { 0 };
        source->read(source->context, rest, sizeof rest);
        if (first == TRAILER_MARKER_BYTE && memcmp(rest, marker, 6) == 0) {
            found = 1;
            break;
        }
    }

    // The check: the 8 bytes before the position, which after a scan that
    // found nothing are the file's last 8. The seventh marker byte must be
    // the NUL, so a group that stopped the scan can still fail here.
    const int not_whole = found ? TRAILER_BAD_RECORD : TRAILER_NOT_FOUND;
    unsigned char record[TRAILER_RECORD_SIZE + 1];
    memset(record, 0, sizeof record);
    if (source->seek(source->context, -TRAILER_RECORD_SIZE, SEEK_CUR) != 0)
        return finish(report, not_whole);
    long record_offset = source->tell(source->context);
    source->read(source->context, record, TRAILER_RECORD_SIZE);
    if (record[0] != TRAILER_MARKER_BYTE || strcmp((const char *)record + 1, marker) != 0)
        return finish(report, not_whole);
    report->record_offset = record_offset;

    int flag = source->read_byte(source->context);
    if (flag < 0)
        return finish(report, TRAILER_CUT_SHORT);
    report->import_flag = flag;
    if (flag != 0 && visitor->import && !visitor->import(visitor->context))
        return finish(report, TRAILER_IMPORT_FAILED);

    flag = source->read_byte(source->context);
    if (flag < 0)
        return finish(report, TRAILER_CUT_SHORT);
    report->settings_flag = flag;
    if (flag == 0)
        return finish(report, TRAILER_NO_SETTINGS);

    int count = source->read_byte(source->context);
    if (count < 0)
        return finish(report, TRAILER_CUT_SHORT);
    report->entry_count = count;
    for (int i = 0; i < count; i++) {
        char name[TRAILER_LINE_CHARS], value[TRAILER_LINE_CHARS];
        int kind = source->read_byte(source->context);
        if (kind < 0 || !read_line(source, name) || !read_line(source, value))
            return finish(report, TRAILER_CUT_SHORT);
        if (visitor->entry)
            visitor->entry(visitor->context, kind, name, value);
        report->entries_applied++;
    }
    if (visitor->probe)
        visitor->probe(visitor->context);
    return finish(report, TRAILER_DONE);
}

static int memory_read_byte(void *context)
{
    memory_source *m = (memory_source *)context;
    if (m->position < 0 || m->position >= m->size)
        return -1;
    return m->data[m->position++];
}

static size_t memory_read(void *context, void *buffer, size_t n)
{
    memory_source *m = (memory_source *)context;
    if (m->position < 0 || m->position >= m->size)
        return 0;
    size_t left = (size_t)(m->size - m->position);
    if (n > left)
        n = left;
    memcpy(buffer, m->data + m->position, n);
    m->position += (long)n;
    return n;
}

// Like fseek on a file: the position may pass the end, never the start.
static int memory_seek(void *context, long offset, int whence)
{
    memory_source *m = (memory_source *)context;
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : m->size;
    if (base + offset < 0)
        return -1;
    m->position = base + offset;
    return 0;
}

static long memory_tell(void *context)
{
    return ((memory_source *)context)->position;
}

trailer_source memory_trailer_source(memory_source *memory)
{
    trailer_source source = { memory, memory_read_byte, memory_read, memory_seek, memory_tell };
    return source;
}

long trailer_offset(long image_size)
{
    long at = image_size < (long)TRAILER_SCAN_START ? (long)TRAILER_SCAN_START : image_size;
    return (at + TRAILER_ALIGN - 1) / TRAILER_ALIGN * TRAILER_ALIGN;
}

long trailer_find_group(const unsigned char *image, long size, long before_offset)
{
    char marker[7];
    trailer_marker(marker);
    for (long at = TRAILER_SCAN_START; at < before_offset && at < size; at += TRAILER_ALIGN) {
        // A group cut by the end of the image is compared as the scan reads
        // it, with the missing bytes absent.
        long left = size - at - 1;
        if (image[at] == TRAILER_MARKER_BYTE && left >= 6 && memcmp(image + at + 1, marker, 6) == 0)
            return at;
    }
    return -1;
}

int trailer_text_ok(const char *text, size_t length)
{
    return length <= TRAILER_MAX_TEXT && !memchr(text, '\n', length) && !memchr(text, 0, length);
}

size_t trailer_write(int import_flag, int settings_flag, const trailer_entry *entries,
                     size_t count, unsigned char *out, size_t capacity)
{
    if (count > TRAILER_MAX_ENTRIES)
        return 0;
    size_t size = TRAILER_RECORD_SIZE + 2 + TRAILER_TAIL_ZEROS;
    if (settings_flag) {
        size += 1;
        for (size_t i = 0; i < count; i++) {
            size_t n = strlen(entries[i].name), v = strlen(entries[i].value);
            if (!trailer_text_ok(entries[i].name, n) || !trailer_text_ok(entries[i].value, v))
                return 0;
            size += 1 + n + 1 + v + 1;
        }
    }
    if (size > capacity)
        return size;

    size_t at = 0;
    out[at++] = TRAILER_MARKER_BYTE;
    trailer_marker((char *)out + at);
    at += 7;
    out[at++] = (unsigned char)import_flag;
    out[at++] = (unsigned char)settings_flag;
    if (settings_flag) {
        out[at++] = (unsigned char)count;
        for (size_t i = 0; i < count; i++) {
            out[at++] = (unsigned char)entries[i].kind;
            const char *texts[2] = { entries[i].name, entries[i].value };
            for (const char *text : texts) {
                size_t n = strlen(text);
                memcpy(out + at, text, n);
                at += n;
                out[at++] = '\n';
            }
        }
    }
    memset(out + at, 0, TRAILER_TAIL_ZEROS);
    return at + TRAILER_TAIL_ZEROS;
}
