// kvnupd pack: an image with a payload trailer, read back with the
// updater's own reader before it is written.
#include <vector>

#include "codepage.h"
#include "escapes.h"
#include "files.h"
#include "format/product.h"
#include "format/trailer.h"
#include "kvnupd.h"
#include "pe_image.h"
#include "reg_model.h"
#include "trailer_text.h"

namespace {

std::string too_many_entries(size_t count)
{
    return "a trailer holds at most " + std::to_string(TRAILER_MAX_ENTRIES) + " entries, not " + std::to_string(count);
}

std::string entry_label(const std::pair<int, std::string> &entry)
{
    return std::string(entry.first == 0 ? "--setting" : "--default") + " \"" + entry.second + "\"";
}

// The texts of an entry in the code page, with the escapes of SOURCE
// lines, or a refusal naming what is wrong. Likely mistakes are warned of.
// For a character the code page cannot hold: the code pages that hold
// every entry, or which entries need which.
std::string advice_for(const std::vector<std::pair<int, std::string>> &entries)
{
    codepage_advice advice;
    for (const auto &entry : entries)
        advice.add(entry_label(entry), entry.second);
    return advice.text(entries.size() == 1 ? "the entry" : "every entry");
}

bool entry_texts(const std::pair<int, std::string> &entry, const std::vector<std::pair<int, std::string>> &all,
                 int codepage, command_report &report, std::string &name, std::string &value, std::string &error)
{
    const std::string &text = entry.second;
    const std::string label = entry_label(entry);
    if (utf8_check(text) != std::string::npos) {
        error = label + ": not UTF-8";
        return false;
    }
    size_t eq = find_separator(text);
    if (eq == std::string::npos) {
        error = label + ": an entry is NAME=VALUE";
        return false;
    }
    std::vector<std::string> warnings;
    field_warnings(text, 0, eq, "name", warnings);
    field_warnings(text, eq + 1, text.size(), "value", warnings);
    std::string spaces = name_space_warning(text.substr(0, eq), text.substr(eq + 1));
    if (!spaces.empty())
        warnings.push_back(spaces);
    for (const std::string &w : warnings)
        report.warn(label + ": " + w);

    std::string *texts[2] = { &name, &value };
    for (int i = 0; i < 2; i++) {
        size_t from = i == 0 ? 0 : eq + 1, to = i == 0 ? eq : text.size();
        const char *part = i == 0 ? "name" : "value";
        std::string &converted = *texts[i];
        field_error e;
        converted.clear();
        if (!decode_field(std::string_view(text).substr(from, to - from), codepage, converted, e)) {
            error = label + ": " + field_fault(text, from, part, e, codepage);
            if (e.unheld)
                error += "; " + advice_for(all);
            return false;
        }
        std::string fault = trailer_text_fault(converted, part);
        if (!fault.empty()) {
            error = label + ": " + fault;
            return false;
        }
    }
    return true;
}

// Where the image's own bytes end: before a trailer that ends the file, or
// at the end when it carries none. A trailer anywhere else, or one that is
// not whole, is refused: cutting there would cut the image.
bool image_end(const std::string &image, const std::string &path, uint64_t data_end, size_t &cut,
               std::string &error)
{
    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_report r;
    trailer_walk(&source, nullptr, &r);
    cut = image.size();
    if (r.end == TRAILER_BAD_RECORD) {
        long group = trailer_find_group((const unsigned char *)image.data(), (long)image.size(), (long)image.size());
        bool cut_in_it = group + TRAILER_RECORD_SIZE > (long)image.size();
        error = path + ": " + trailer_group_at(group) + " begins with the marker"
                + (cut_in_it ? ", and the file ends inside it" : " but is no marker record")
                + "; it would stop the updater's scan before a new trailer";
        return false;
    }
    if (r.record_offset < 0)
        return true;
    std::string at = path + ": the trailer at offset " + std::to_string(r.record_offset);
    if ((uint64_t)r.record_offset < data_end) {
        error = at + " lies inside the image's own data, which ends at offset " + std::to_string(data_end)
                + "; replacing it would cut the image";
        return false;
    }
    if (r.end == TRAILER_CUT_SHORT) {
        error = at + " is " + trailer_cut_short() + "; only a whole trailer that ends the file is replaced";
        return false;
    }
    // After the last field: the four zeros the writer adds, and what a
    // signing tool pads to an 8-byte boundary.
    size_t end = (size_t)memory.position;
    bool only_padding = image.size() - end <= TRAILER_TAIL_ZEROS + TRAILER_ALIGN - 1
                        && image.find_first_not_of('\0', end) == std::string::npos;
    if (!only_padding) {
        error = at + " is followed by " + std::to_string(image.size() - end)
                + " more bytes; only a trailer that ends the file is replaced";
        return false;
    }
    cut = (size_t)r.record_offset;
    return true;
}


// A name given twice for one key: the registry keeps one value.
void warn_of_repeated_names(const pack_options &o, const std::vector<pack_entry> &entries,
                            command_report &report)
{
    for (int kind = 0; kind < 2; kind++) {
        std::vector<std::string> names;
        std::vector<size_t> given; // the index of each name's entry
        for (size_t i = 0; i < entries.size(); i++) {
            if (entries[i].kind == kind) {
                names.push_back(entries[i].name);
                given.push_back(i);
            }
        }
        const char *key = ENTRY_SUBKEY(kind);
        for (const auto &repeat : repeated_names(names, o.codepage)) {
            const std::string &again = names[repeat.first], &first = names[repeat.second];
            std::string said = entries[given[repeat.first]].where + ": the name \""
                               + encode_field(again, o.codepage, true) + "\"";
            std::string before = entries[given[repeat.second]].shown;
            if (again == first)
                report.warn(said + " was given before, in " + before + ": " + key
                     + " keeps one value, with the text written last");
            else
                report.warn(said + " is \"" + encode_field(first, o.codepage, true) + "\" of " + before
                     + " to the registry, which ignores case: " + key + " keeps one value, named as there, with the"
                       " text written last");
        }
    }
}

// The command line's entries in the code page, in the order given; likely
// mistakes are warned of.
bool convert_entries(const pack_options &o, command_report &report, std::vector<pack_entry> &entries,
                     std::string &error)
{
    for (const auto &given : o.entries) {
        std::string label = entry_label(given);
        pack_entry entry = { given.first, "", "", label, label };
        if (!entry_texts(given, o.entries, o.codepage, report, entry.name, entry.value, error))
            return false;
        report.warn_if_codepage_assumed(o.codepage_given, o.codepage, entry_label(given), entry.name + entry.value);
        entries.push_back(entry);
    }
    return true;
}

// The image's own bytes, to which the trailer goes: a Windows image, its
// signature removed when that is asked for, up to the cut before a
// trailer it carries.
bool read_image(const pack_options &o, std::string &image, size_t &cut, std::string &error)
{
    if (!read_whole_file(o.image, image, error))
        return false;
    pe_image pe;
    std::string why;
    if (!read_pe_image(image, pe, why)) {
        error = o.image + ": " + why + "; pack adds a trailer to update.exe";
        return false;
    }
    if (!pe_image_whole(pe, image.size(), why)) {
        error = o.image + ": " + why + "; pack a whole image (update-bare.exe as released)";
        return false;
    }
    if (pe.table_size != 0) {
        if (!o.strip_signature) {
            error = o.image + ": carries an Authenticode signature (a certificate table of "
                    + std::to_string(pe.table_size) + " bytes at offset " + std::to_string(pe.table_at)
                    + "), which a trailer behind it would break; pack the unsigned image and sign the result,"
                      " or give --strip-signature to remove the signature";
            return false;
        }
        if (!strip_signature(image, pe, why)) {
            error = o.image + ": cannot remove the signature: " + why;
            return false;
        }
    }
    return image_end(image, o.image, pe.data_end, cut, error);
}

// The image up to the cut with the new trailer behind it, at the next
// offset the updater's scan looks at, and read back as the updater will
// read it before anything is written.
bool append_trailer(const pack_options &o, const std::string &image, size_t cut,
                    const std::vector<pack_entry> &given, std::string &out, std::string &error)
{
    long offset = trailer_offset((long)cut);
    long group = trailer_find_group((const unsigned char *)image.data(), (long)cut, offset);
    if (group >= 0) {
        error = o.image + ": " + trailer_group_at(group)
                + " begins with the marker and would stop the updater's scan before the trailer";
        return false;
    }
    std::vector<trailer_entry> entries;
    for (const pack_entry &e : given)
        entries.push_back({ e.kind, e.name.c_str(), e.value.c_str() });
    int settings_flag = o.no_settings ? 0 : 1;
    size_t size = trailer_write(o.import_translation, settings_flag, entries.data(), entries.size(), nullptr, 0);
    out = image.substr(0, cut);
    out.resize((size_t)offset, '\0');
    out.resize((size_t)offset + size, '\0');
    trailer_write(o.import_translation, settings_flag, entries.data(), entries.size(),
                  (unsigned char *)&out[(size_t)offset], size);

    std::vector<read_entry> back;
    trailer_report check = read_trailer(out, &back);
    bool same = check.record_offset == offset && back.size() == given.size()
                && check.end == (settings_flag ? TRAILER_DONE : TRAILER_NO_SETTINGS);
    for (size_t i = 0; same && i < back.size(); i++)
        same = back[i].kind == given[i].kind && back[i].name == given[i].name && back[i].value == given[i].value;
    if (!same) {
        error = "internal error: the trailer does not read back as written";
        return false;
    }
    return true;
}

// The replaced trailer's texts are shown in the code page too.
void warn_of_replaced_texts(const pack_options &o, const std::string &image, command_report &report)
{
    std::vector<read_entry> old;
    read_trailer(image, &old);
    for (const read_entry &entry : old)
        report.warn_if_codepage_assumed(o.codepage_given, o.codepage, o.image + ": the trailer it replaces",
                                        entry.name + entry.value);
}

// What the new trailer replaced, since the old one is gone from the output.
std::vector<std::string> replaced_trailer(const pack_options &o, const std::string &image)
{
    std::vector<read_entry> old;
    trailer_report r = read_trailer(image, &old);
    std::string held = r.settings_flag == 0 ? "settings flag 0, no entries"
                       : old.empty()        ? "no entries"
                                            : count_of(old.size(), "entry", "entries");
    std::vector<std::string> notes;
    notes.push_back(o.image + ": replaces its trailer at offset " + std::to_string(r.record_offset) + " (import flag "
                    + std::to_string(r.import_flag) + ", " + held + ")" + (old.empty() ? "" : ":"));
    for (size_t i = 0; i < old.size(); i++)
        notes.push_back("  " + entry_line(i + 1, old[i], o.codepage));
    return notes;
}

} // namespace

std::string trailer_text_fault(const std::string &text, const char *part)
{
    if (text.find('\n') != std::string::npos)
        return std::string("the ") + part + " holds a line feed, which would end its line early";
    if (text.find('\0') != std::string::npos)
        return std::string("the ") + part + " holds a NUL, which would end it early";
    if (text.size() > TRAILER_MAX_TEXT)
        return std::string("the ") + part + " has " + std::to_string(text.size()) + " bytes; a line holds at most "
               + std::to_string(TRAILER_MAX_TEXT);
    return "";
}

bool pack_bytes(const pack_options &o, const std::vector<pack_entry> &entries, command_report &report,
                std::string &out, std::vector<std::string> &replaced, std::string &error)
{
    if (entries.size() > TRAILER_MAX_ENTRIES) {
        error = too_many_entries(entries.size());
        return false;
    }
    warn_of_repeated_names(o, entries, report);
    std::string image;
    size_t cut = 0;
    if (!read_image(o, image, cut, error) || !append_trailer(o, image, cut, entries, out, error))
        return false;
    if (cut < image.size()) {
        warn_of_replaced_texts(o, image, report);
        replaced = replaced_trailer(o, image);
    }
    return true;
}

int run_pack(const pack_options &o, command_report &report)
{
    if (o.no_settings && !o.entries.empty())
        return refuse("--no-settings writes no entries; drop it or the --setting/--default options");
    if (o.entries.size() > TRAILER_MAX_ENTRIES)
        return refuse(too_many_entries(o.entries.size()));
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    std::vector<pack_entry> entries;
    std::vector<std::string> replaced;
    std::string out, error;
    if (!convert_entries(o, report, entries, error) || !pack_bytes(o, entries, report, out, replaced, error)
        || report.stopped_by_warnings(o.warnings_as_errors, error)
        || !write_whole_file(o.output, out, error, { o.image }))
        return refuse(error);
    for (const std::string &line : replaced)
        note(line);
    return 0;
}
