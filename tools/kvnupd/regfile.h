// Writes registry values as a REGEDIT4 file, in the order given: a new
// [key] block whenever the key changes. Texts are the registry's bytes
// (ANSI); a string with control characters is written as hex(1) so that
// every line stays one line.
#pragma once
#include <string>

struct reg_file {
    std::string text = "REGEDIT4\n";
    std::string key;
};

void reg_file_key(reg_file &file, const std::string &key);
void reg_file_string(reg_file &file, const std::string &key, const char *name, const std::string &data);
void reg_file_value(reg_file &file, const std::string &key, const char *name, unsigned type,
                    const std::string &data); // data: the raw bytes, a string's NUL included
void reg_file_comment(reg_file &file, const std::string &comment);
