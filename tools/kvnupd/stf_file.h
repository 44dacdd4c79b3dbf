// update.stf from a parsed SOURCE, and back: stf build and stf dump.
#pragma once
#include <functional>
#include <string>

#include "source_parser.h"

// The {STF2} file a source describes; false when it would pass 4 GiB.
bool build_stf(const source_file &source, std::string &out, std::string &error);

// An accepted {STF2} file in the SOURCE syntax (directives, pairs, tail),
// handed to write in pieces of about a megabyte; build_stf of its parse
// gives back the same bytes. Stops when write returns false.
bool dump_stf(const unsigned char *image, long size, int codepage,
              const std::function<bool(const std::string &piece)> &write);
