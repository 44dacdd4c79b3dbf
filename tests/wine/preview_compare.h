// The registry an update run left, against kvnupd's preview of that run.
#pragma once
#include <string>
#include <vector>

// Reads the preview (a REGEDIT4 file in this process's ANSI code page, read
// as Windows reads such text: a lead byte and the byte after it are one
// character) and compares it, value for value and key for key, with the
// trees an update run writes in the real registry; each trace line of the
// run must be in the preview too. Returns one line per difference (texts in
// the ANSI code page), none when they agree. A preview that cannot be read
// is a difference too, the first and only one.
std::vector<std::string> compare_with_preview(const std::string &preview, const std::vector<std::string> &traces,
                                              size_t *values_compared = nullptr);
