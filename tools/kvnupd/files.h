// Files for kvnupd: whole-file reads, and outputs that appear whole or not
// at all. Paths are UTF-8 on every platform; "-" is standard input or
// output. Every error names the path as the user gave it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "files_platform.h"

// Reads the whole file, or standard input for "-". A folder is refused,
// and so is more than limit bytes: a file from its size before it is read,
// a stream (a pipe, a device such as /dev/zero) once it passes the limit.
// The error then says "PATH: more than LIMIT bytes", and *too_large is set.
bool read_whole_file(const std::string &path, std::string &bytes, std::string &error,
                     uint64_t limit = 0xFFFFFFFFu, bool *too_large = nullptr);

// The file's size, told without reading it; false when it cannot be told.
bool file_size(const std::string &path, uint64_t &size);

// An output being written. A file goes to a temporary file made with
// exclusive creation in the target's folder, and only commit() renames it
// into place; destroying an uncommitted output removes the temporary file.
// "-" writes to standard output.
//
// Its permissions follow one rule for every command, as cp without -p: a
// new output gets the default ones for a new file (0666 less the umask on
// POSIX); an output that exists already keeps its own (its read, write
// and execute bits on POSIX). Never an input's:
// an image unpacked with 0600 would pass that on to what ships.
class output_file {
public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();

    // inputs: files the output must not be (it would destroy them).
    bool open(const std::string &path, const std::vector<std::string> &inputs, std::string &error);
    // Text in the code page (UTF8_TEXT, or an ANSI code page): the same
    // bytes to a file or a pipe, characters to a Windows console
    // (console.h). Without it the output is bytes, shown as they are.
    void show_as_text(int codepage) { text_codepage = codepage; }
    bool write(const std::string &bytes, std::string &error);
    // Flushes, closes and renames into place; every step checked.
    bool commit(std::string &error);
    // commit puts the file in place only where none is there by then, not
    // even one made while this one was written (init's files).
    void never_replace() { no_replace = true; }

private:
    friend bool commit_together(const std::vector<output_file *> &, const std::vector<std::string> &,
                                std::string &);
    friend bool outputs_apart(const std::vector<output_file *> &, std::string &);
    std::string given;   // the path as the user gave it
    std::string target;  // where it goes: symbolic links followed
    platform::temp_file temp;
    bool to_stdout = false;
    bool failed = false;
    bool no_replace = false;
    int text_codepage = 0;    // 0: bytes
    std::string console_carry; // for a console: a character cut at a piece's end, written with the next
};

// Files whose outputs replace them together (kvnupd make): commits every
// output, and removes the files named in remove, only when all of it can
// be done. Each output is written and on disk before any file changes;
// the files they replace are moved aside first and put back should a
// later step fail, so that the folder is then as it was. Standard output
// is not one of them.
bool commit_together(const std::vector<output_file *> &outputs, const std::vector<std::string> &remove,
                     std::string &error);
// Whether the outputs are files of their own: false, with why, for two
// that are one file (a link leads from one to the other).
bool outputs_apart(const std::vector<output_file *> &outputs, std::string &error);

// The folders made for outputs (a DIR that is not there yet, and its
// parents): removed again, when they are still empty, as this goes out of
// scope (or by a catchable signal) unless keep() was called.
class made_folders {
public:
    made_folders() = default;
    made_folders(const made_folders &) = delete;
    made_folders &operator=(const made_folders &) = delete;
    ~made_folders();
    // The folder and every missing parent; false with why.
    bool make(const std::string &path, std::string &error);
    void keep();

private:
    std::vector<std::string> made; // the outermost first
};

// open, write and commit in one call.
bool write_whole_file(const std::string &path, const std::string &bytes, std::string &error,
                      const std::vector<std::string> &inputs = {});

// write_whole_file for text in the code page (show_as_text).
bool write_whole_text(const std::string &path, const std::string &text, int codepage, std::string &error,
                      const std::vector<std::string> &inputs = {});

// Makes standard input and output binary (Windows), keeps a full file
// size limit from killing the process before it can clean up, and a
// closed standard stream from being reused by an output (POSIX).
void prepare_standard_streams();

// Checks that everything written to standard output got there.
bool finish_standard_output(std::string &error);
