// kvnupd stf build: an {STF2} file from a SOURCE, with the warnings of
// what the registry will make of its names.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "codepage.h"
#include "escapes.h"
#include "files.h"
#include "format/product.h"
#include "format/stf.h"
#include "kvnupd.h"
#include "reg_model.h"
#include "source_parser.h"
#include "stf_file.h"

// The source as messages name it.
static std::string source_name(const std::string &source)
{
    return source == "-" ? "standard input" : source;
}

// Likely mistakes the format allows: said, never refused. (The warnings
// of single lines were said while the source was parsed.)
static void warn_about(const stf_build_options &o, const source_file &source, command_report &report)
{
    const std::string shown = source_name(o.source);
    if (!source.has_id && !o.id_given)
        report.warn(shown + ": no identifier: the updater writes an empty " TRANSLATION_ID_VALUE "; add a line \"#@id=XX\" (such as"
             " \"#@id=DE\") or give --id XX, or \"#@id=\" for an empty one");
    if (source.pair_count() == 0)
        report.warn(shown + ": no NAME=VALUE lines: the file holds no strings");
    // The pairs in order: a name the registry refuses, one that is the
    // identifier's own value; and where each name lies, for the repeats.
    const char *body = source.body.c_str();
    auto after = [&](size_t at) {
        at += strlen(body + at) + 1;       // the name
        return at + strlen(body + at) + 1; // the value
    };
    auto where = [&](size_t pair) { return "line " + std::to_string(source.line(pair)); };
    std::vector<uint64_t> words;
    words.reserve(source.pair_count());
    for (size_t i = 0, at = 0; i < source.pair_count(); at = after(at), i++) {
        const char *name = body + at;
        size_t units = registry_name_units(name, o.codepage);
        if (units > REGISTRY_MAX_VALUE_NAME) {
            report.warn(shown + ": " + where(i) + ", column 1: name: " + std::to_string(units) + " characters, more than the "
                        + std::to_string(REGISTRY_MAX_VALUE_NAME) + " the registry takes for a value name: the updater's"
                        " write of it fails, and no value is written for it");
            continue; // never written, so never a value that is written twice
        }
        words.push_back(at);
        if (registry_name_compare(name, TRANSLATION_ID_VALUE, o.codepage) == 0)
            report.warn(shown + ": " + where(i) + ", column 1: name: \"" + encode_field(name, o.codepage, true)
                 + "\" is the identifier's value " TRANSLATION_ID_VALUE " to the registry: the updater writes the"
                   " identifier (\"" + encode_field(source.id, o.codepage, false) + "\") first and then this text"
                   " over it");
    }
    registry_name_partners(
        words, [&](uint32_t at) { return body + at; }, o.codepage);
    // The repeats, in their order. Walking the pairs again, a first's word
    // takes its pair's number in place of its last: a repeat finds it there.
    size_t w = 0;
    for (size_t i = 0, at = 0; w < words.size(); at = after(at), i++) {
        if (words[w] >> 32 != at)
            continue;
        uint32_t partner = (uint32_t)words[w];
        if (partner > at) {
            words[w++] = (uint64_t)at << 32 | (uint32_t)i;
            continue;
        }
        size_t first = (uint32_t)*std::lower_bound(words.begin(), words.begin() + (ptrdiff_t)w, (uint64_t)partner << 32);
        w++;
        const char *again_name = body + at, *first_name = body + partner;
        std::string line = where(i), first_line = where(first);
        std::string name = "\"" + encode_field(again_name, o.codepage, true) + "\"";
        if (strcmp(again_name, first_name) == 0)
            report.warn(shown + ": " + line + ": the name " + name + " was given on " + first_line
                 + " already: the registry keeps one value, with the text of " + line);
        else
            report.warn(shown + ": " + line + ": the name " + name + " is the name \""
                 + encode_field(first_name, o.codepage, true) + "\" of " + first_line
                 + " to the registry, which ignores case: it keeps one value, named as on " + first_line
                 + ", with the text of " + line);
    }
}

// Frees a string's memory, not just its contents.
static void release(std::string &text)
{
    std::string().swap(text);
}

bool build_stf_bytes(const stf_build_options &o, command_report &report, std::string &bytes, std::string &error,
                     const std::function<void(const source_file &)> &parsed)
{
    std::string text;
    // A source is read whole; one past what a total length can count is
    // refused from its size (or once a stream passes it).
    bool too_large = false;
    if (!read_whole_file(o.source, text, error, STF_MAX_SIZE, &too_large)) {
        if (too_large)
            error += ": kvnupd reads a source of at most 4 GiB - 1 bytes";
        return false;
    }
    source_file source;
    const std::string shown = source_name(o.source);
    source.on_warning = [&](const std::string &w) { report.warn(shown + ": " + w); };
    source.codepage_in_project = o.codepage_in_project;
    source.file_name = o.source == "-" ? "FILE" : o.source;
    if (!parse_source(text, o.codepage, source, error)) {
        error = shown + ": " + error;
        return false;
    }
    if (o.id_given) {
        if (utf8_check(o.id) != std::string::npos) {
            error = "--id: not UTF-8";
            return false;
        }
        field_error e;
        std::vector<std::string> warnings;
        field_warnings(o.id, 0, o.id.size(), "identifier", warnings);
        for (const std::string &w : warnings)
            report.warn("--id " + o.id + ": " + w);
        source.id.clear();
        if (!decode_field(o.id, o.codepage, source.id, e)) {
            error = "--id " + o.id + ": " + field_fault(o.id, 0, "identifier", e, o.codepage);
            if (e.unheld) {
                // The file's pairs are in the code page already: the
                // identifier needs one that holds them too.
                codepage_advice advice;
                advice.add("--id", o.id);
                add_source_lines(text, advice);
                error += "; " + advice.text("the identifier and the file");
            }
            return false;
        }
        if (source.id.size() > 2) {
            error = "--id: an identifier has at most two bytes";
            return false;
        }
        source.byte15 = 0;
    }
    release(text);
    warn_about(o, source, report);
    report.warn_if_codepage_assumed(o.codepage_given, o.codepage, o.id_given ? "--id " + o.id : shown, source.id);
    report.warn_if_codepage_assumed(o.codepage_given, o.codepage, shown, source.body);
    report.warn_if_codepage_assumed(o.codepage_given, o.codepage, shown, source.tail);
    if (parsed)
        parsed(source);
    if (!build_stf(source, bytes, error)) {
        error = shown + ": " + error;
        return false;
    }
    release(source.body);
    return true;
}

int run_stf_build(const stf_build_options &o, command_report &report)
{
    std::string bytes, error;
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    // A source typed or piped in may take long: an output that cannot be
    // made is said before it is read, not after.
    output_file out;
    if (o.source == "-" && !out.open(o.output, { o.source }, error))
        return refuse(error);
    if (!build_stf_bytes(o, report, bytes, error) || report.stopped_by_warnings(o.warnings_as_errors, error))
        return refuse(error);
    if ((o.source != "-" && !out.open(o.output, { o.source }, error)) || !out.write(bytes, error) || !out.commit(error))
        return refuse(error);
    return 0;
}
