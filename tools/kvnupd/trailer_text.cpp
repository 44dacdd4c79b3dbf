#include "trailer_text.h"

#include "escapes.h"
#include "format/product.h"

namespace {

void collect_entry(void *context, int kind, const char *name, const char *value)
{
    ((std::vector<read_entry> *)context)->push_back({ kind, name, value });
}

} // namespace

trailer_report read_trailer(const std::string &image, std::vector<read_entry> *entries)
{
    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { entries, nullptr, collect_entry, nullptr };
    trailer_report report;
    trailer_walk(&source, entries ? &visitor : nullptr, &report);
    return report;
}

std::string entry_line(size_t number, const read_entry &entry, int codepage)
{
    return std::to_string(number) + ". kind " + std::to_string(entry.kind) + " -> "
           + ENTRY_SUBKEY(entry.kind) + ": "
           + (entry.name.empty() ? "(default)" : encode_field(entry.name, codepage, true)) + " = "
           + encode_field(entry.value, codepage, false);
}

std::string trailer_group_at(long offset)
{
    return "the " + std::to_string(TRAILER_RECORD_SIZE) + "-byte group at offset " + std::to_string(offset);
}

std::string trailer_cut_short()
{
    return "cut short or has a line over " + std::to_string(TRAILER_MAX_TEXT) + " characters";
}
