// The payload trailer in kvnupd's words: its entries as the updater reads
// them from an image and as kvnupd lists them (inspect, and pack's note on
// a trailer it replaces), and how messages name where a reading stops.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "format/trailer.h"

struct read_entry {
    int kind;
    std::string name, value;
};

// Reads an image exactly as the updater does; the entries as they come,
// when entries is given.
trailer_report read_trailer(const std::string &image, std::vector<read_entry> *entries);

// "3. kind 0 -> Settings: Colour = blau": the texts in the escapes of
// SOURCE lines.
std::string entry_line(size_t number, const read_entry &entry, int codepage);

// "the 8-byte group at offset N": a group the updater's scan stops at.
std::string trailer_group_at(long offset);

// "cut short or has a line over 254 characters": why the updater stops
// reading a trailer or an entry.
std::string trailer_cut_short();
