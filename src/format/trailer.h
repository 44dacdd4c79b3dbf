// The payload trailer an update builder appends to update.exe.
//
//   offset  width  field
//   0       1      marker byte 0xDC
//   1       7      marker text "KVNUpd" and a NUL
//   8       1      import flag: not 0 asks for update.stf to be imported
//   9       1      settings flag: 0 ends the trailer here
//   10      1      entry count N
//   11      ...    N entries: kind byte (0: Settings, else DefSettings),
//                  name line, value line; a line is at most 254 characters
//                  and an LF
//
// The record starts at a file offset of 5000 or more that is a multiple of
// 8, and no 8-byte group at such an offset before it may begin with the
// marker byte and "KVNUpd". Everything here reads through trailer_source, so
// the updater (a FILE), kvnupd and the fuzzer (memory) read alike.
#pragma once
#include <stddef.h>

enum {
    TRAILER_SCAN_START = 5000,
    TRAILER_ALIGN = 8,
    TRAILER_RECORD_SIZE = 8,
    TRAILER_MARKER_BYTE = 0xDC,
    TRAILER_LINE_CHARS = 256,  // a line buffer: 254 characters, LF, NUL
    TRAILER_MAX_TEXT = 254,
    TRAILER_MAX_ENTRIES = 255,
    TRAILER_TAIL_ZEROS = 4,    // written after the last entry; never read
};

// The marker text lives in code only with its first character lowered by one,
// so that an image holding this code holds the marker nowhere but in its
// trailer; trailer_marker() raises it again.
void trailer_marker(char marker[7]);

struct trailer_source {
    void *context;
    int (*read_byte)(void *context);                        // 0-255, or -1 at the end
    size_t (*read)(void *context, void *buffer, size_t n);  // as fread
    int (*seek)(void *context, long offset, int whence);    // as fseek: 0 on success
    long (*tell)(void *context);                            // as ftell
};

struct trailer_visitor {
    void *context;
    // The import flag is set. Return 0 to end the walk (the import failed).
    int (*import)(void *context);
    // kind: the entry's kind byte; name and value without their LF.
    void (*entry)(void *context, int kind, const char *name, const char *value);
    // Every entry has been read: time for the library probe.
    void (*probe)(void *context);
};

enum trailer_end {
    TRAILER_NOT_FOUND,      // no marker group from offset 5000 on
    TRAILER_BAD_RECORD,     // the group that stopped the scan is not a whole record
    TRAILER_IMPORT_FAILED,
    TRAILER_NO_SETTINGS,    // settings flag 0: nothing after the import
    TRAILER_CUT_SHORT,      // a field missing, a line without its LF or too long
    TRAILER_DONE,           // entries and probe
};

struct trailer_report {
    long record_offset;     // where the checked record starts; -1 when none was read
    int import_flag;        // -1: not read
    int settings_flag;      // -1: not read
    int entry_count;        // -1: not read
    int entries_applied;
    int end;                // trailer_end
};

// Finds the trailer and walks it, calling the visitor in the updater's order.
// visitor may be NULL to only read. Returns report->end.
int trailer_walk(const trailer_source *source, const trailer_visitor *visitor,
                 trailer_report *report);

// Reads from memory, with a file's behaviour past its end.
struct memory_source {
    const unsigned char *data;
    long size;
    long position;
};
trailer_source memory_trailer_source(memory_source *memory);

// Writing. The first offset the trailer may take behind an image of
// image_size bytes: a multiple of 8, at least 5000.
long trailer_offset(long image_size);

// The first aligned marker group from offset 5000 up to (not including)
// before_offset, or -1: such a group would stop the updater's scan.
long trailer_find_group(const unsigned char *image, long size, long before_offset);

struct trailer_entry {
    int kind;
    const char *name;
    const char *value;
};

// Checks a text for a line: at most 254 characters, no LF, no NUL (the
// length says where it ends). Returns 1 when it fits.
int trailer_text_ok(const char *text, size_t length);

// Writes the record, flags, entries and four zero bytes into out. Returns
// the size, whether or not it fitted in capacity, or 0 when an entry does
// not fit the format (more than 255 entries, a text trailer_text_ok refuses).
size_t trailer_write(int import_flag, int settings_flag, const trailer_entry *entries,
                     size_t count, unsigned char *out, size_t capacity);
