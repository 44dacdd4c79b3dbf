// Whole-file reads and writes for kvnupd.
#pragma once
#include <string>

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error);

// Writes through a temporary file beside the target and renames it into
// place, so that a failed write leaves no partial file behind.
bool write_whole_file(const std::string &path, const std::string &bytes, std::string &error);
