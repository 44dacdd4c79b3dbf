// kvnupd preview: every value an update run would write, as the registry
// will hold it, as a REGEDIT4 file. Registration comes from the same table
// the updater's stage walks; the payload from the same trailer reader and
// translation checks; the settings writer's refusals and trace lines as the
// updater makes them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codepage.h"
#include "console.h"
#include "escapes.h"
#include "files.h"
#include "format/messages.h"
#include "format/product.h"
#include "format/registration.h"
#include "format/stf.h"
#include "format/text.h"
#include "format/trailer.h"
#include "install_folder.h"
#include "kvnupd.h"
#include "pe_image.h"
#include "prediction.h"
#include "reg_model.h"
#include "trailer_text.h"

namespace {

const std::string version_key = std::string(registration_root_name(ROOT_CURRENT_USER)) + "\\" VERSION_KEY;

// A trace line as the updater's trace_printf makes it: a longer line is cut
// to TRACE_LINE_CHARS - 1 characters.
template <typename... Args>
std::string trace_line(const char *format, Args... args)
{
    std::string line(TRACE_LINE_CHARS, '\0');
    format_text(&line[0], line.size(), format, args...);
    line.resize(strlen(line.c_str()));
    return line;
}

// A value name the registry refuses, as the preview's comment and as the
// problem said on stderr: the settings writer traces the value it could
// not set, then the failed call.
std::string set_failed_trace()
{
    return trace_line(TRACE_SET_FAILED, TRACE_MODULE, (int)PLACE_SETTING_SET);
}

std::string refused_name(const char *name, int codepage)
{
    return "the registry refuses a value name of " + std::to_string(registry_name_units(name, codepage))
           + " characters";
}

std::string refused_comment(const char *name, const char *value, int codepage)
{
    return "not written: " + refused_name(name, codepage) + " (at most " + std::to_string(REGISTRY_MAX_VALUE_NAME)
           + "); the run traces \"" + trace_line(TRACE_SETTING_NOT_SET, name, value) + "\" and \""
           + set_failed_trace() + "\"";
}

std::string refused_problem(const char *name, int codepage, const char *subkey)
{
    return refused_name(name, codepage) + " in " + subkey + ": that write fails (trace \"" + set_failed_trace()
           + "\")";
}

// A later write of a value in other letters, which the registry takes as
// the same name.
std::string respelled_comment(const std::string &first, const std::string &again)
{
    return "sets \"" + first + "\" again, as \"" + again + "\": the registry keeps the first spelling, and the line of \""
           + first + "\" above shows the last text written";
}

struct preview_run {
    const preview_options *options;
    command_report &report;
    run_prediction &p;
    reg_model &model;
    const std::string *stf_bytes = nullptr; // read up front, by the caller
    bool stf_too_large = false;         // past what a total length can count: never read

    preview_run(run_prediction &p, command_report &report) : report(report), p(p), model(p.model) {}
};

// The name of a value the registry refuses: the settings writer traces the
// value it could not set, then the failed call.
void trace_refused(run_prediction &p, const char *name, const char *value)
{
    p.traces.push_back(trace_line(TRACE_SETTING_NOT_SET, name, value));
    p.traces.push_back(set_failed_trace());
}

// What the settings writer does with one write, refusal and trace included.
void write_setting(preview_run &run, const char *subkey, const std::string &name, const std::string &value)
{
    std::string first;
    switch (run.model.value(version_key + "\\" + subkey, name.c_str(), VALUE_TYPE_SZ, value + '\0', &first)) {
    case REG_WRITE_NEW:
        break;
    case REG_WRITE_REPLACED:
        if (first != name) {
            // Under its own key: other keys' writes may stand between.
            run.model.key(version_key + "\\" + subkey);
            run.model.comment(respelled_comment(first, name));
        }
        break;
    case REG_WRITE_REFUSED:
        run.model.comment(refused_comment(name.c_str(), value.c_str(), run.options->codepage));
        run.p.problems.push_back(refused_problem(name.c_str(), run.options->codepage, subkey));
        trace_refused(run.p, name.c_str(), value.c_str());
        break;
    }
}

// The pairs of an accepted update.stf, kept as the file holds them rather
// than as a value each: the names given more than once are resolved in
// 8-byte words, and the lines are written by walking the file again. A
// pair is named by the offset of its name in the file; 0 stands for _ID,
// which the import writes first.
struct translation {
    const unsigned char *image = nullptr;
    int codepage = 0;
    std::string id;
    // (pair, partner), sorted, for each pair whose name the registry takes
    // more than once: the first names the last (its text is the one kept),
    // each repeat names the first.
    std::vector<uint64_t> marks;

    const char *name(uint32_t pair) const { return pair ? (const char *)image + pair : TRANSLATION_ID_VALUE; }
    const char *value(uint32_t pair) const
    {
        return pair ? name(pair) + strlen(name(pair)) + 1 : id.c_str();
    }
    bool refused(uint32_t pair) const
    {
        return registry_name_units(name(pair), codepage) > REGISTRY_MAX_VALUE_NAME;
    }
    // The pair after this one; none at the terminator.
    static const uint32_t none = UINT32_MAX;
    uint32_t next(uint32_t pair) const
    {
        if (pair == 0)
            return image[STF_HEADER_SIZE] ? (uint32_t)STF_HEADER_SIZE : none;
        const char *after = value(pair);
        uint32_t at = (uint32_t)(after + strlen(after) + 1 - (const char *)image);
        return image[at] ? at : none;
    }
    void resolve(std::vector<uint64_t> &&words);
};

void translation::resolve(std::vector<uint64_t> &&words)
{
    registry_name_partners(
        words, [this](uint32_t pair) { return name(pair); }, codepage);
    marks = std::move(words);
    if (marks.size() < marks.capacity() / 2)
        marks.shrink_to_fit();
}

// The lines of the pairs from pair up to (not including) end: each value where its name is first given, with the text of
// the last pair of that name, and a comment where a repeat spells it
// otherwise or the registry refuses it.
void write_translation(const translation &t, uint32_t pair, uint32_t end, reg_file &file)
{
    const std::string key = version_key + "\\" TRANSLATION_SUBKEY;
    auto mark = std::lower_bound(t.marks.begin(), t.marks.end(), (uint64_t)pair << 32);
    for (; pair != end; pair = t.next(pair)) {
        const char *name = t.name(pair);
        if (pair != 0 && t.refused(pair)) {
            reg_file_comment(file, refused_comment(name, t.value(pair), t.codepage));
        } else {
            while (mark != t.marks.end() && *mark >> 32 < pair)
                ++mark;
            uint32_t partner = mark != t.marks.end() && *mark >> 32 == pair ? (uint32_t)*mark : pair;
            if (partner >= pair) {
                // The text with its NUL, as the updater hands it on, straight from the file.
                const char *value = t.value(partner);
                reg_file_stored_value(file, key, name, VALUE_TYPE_SZ, std::string_view(value, strlen(value) + 1));
            } else if (strcmp(name, t.name(partner)) != 0) {
                reg_file_key(file, key); // the caption's DefSettings may stand between
                reg_file_comment(file, respelled_comment(t.name(partner), name));
            }
        }
        if (!reg_file_flush(file))
            break;
    }
}

// The import's writes: _ID and the pairs into Translation, and the text of
// the default caption into DefSettings, in their order.
void import_pairs(preview_run &run, const unsigned char *image)
{
    auto t = std::make_shared<translation>();
    t->image = image;
    t->codepage = run.options->codepage;
    char id[3];
    stf_identifier(image, id);
    t->id = id;
    // One word a pair, counted first: a vector grown by doubling would
    // hold twice as many for a while.
    size_t count = 1;
    for (uint32_t pair = t->next(0); pair != translation::none; pair = t->next(pair))
        count++;
    std::vector<uint64_t> words;
    words.reserve(count);
    auto add = [&](uint32_t pair) { words.push_back(pair); };
    add(0);
    uint32_t block = 0; // where the lines not yet placed begin (0: _ID)
    const std::string caption_key = version_key + "\\" DEFAULT_SETTINGS_SUBKEY;
    for (uint32_t pair = t->next(0); pair != translation::none; pair = t->next(pair)) {
        const char *name = t->name(pair);
        if (t->refused(pair)) {
            run.p.problems.push_back(refused_problem(name, t->codepage, TRANSLATION_SUBKEY));
            trace_refused(run.p, name, t->value(pair));
        } else {
            add(pair);
        }
        if (!stf_is_default_caption(name))
            continue;
        // What the caption's write adds goes after the lines so far.
        size_t at = run.model.items.size();
        bool adds = !run.model.has(caption_key, DEFAULT_CAPTION_VALUE);
        write_setting(run, DEFAULT_SETTINGS_SUBKEY, DEFAULT_CAPTION_VALUE, t->value(pair));
        if (adds || run.model.items.size() > at) {
            uint32_t end = t->next(pair);
            run.model.lines([t, block, end](reg_file &file) { write_translation(*t, block, end, file); }, at);
            block = end;
        }
    }
    if (block != translation::none)
        run.model.lines([t, block](reg_file &file) { write_translation(*t, block, translation::none, file); });
    t->resolve(std::move(words));
}

int import_translation(void *context)
{
    preview_run &run = *(preview_run *)context;
    const std::string path = run.p.install + "\\" TRANSLATION_FILE_NAME;
    if (run.options->stf.empty()) {
        run.model.comment("no " TRANSLATION_FILE_NAME " in the install folder: nothing is imported");
        return 1;
    }
    const unsigned char *image = (const unsigned char *)run.stf_bytes->data();
    int64_t size = (int64_t)run.stf_bytes->size();
    int result = run.stf_too_large || size < STF_HEADER_SIZE ? STF_BAD_LENGTH : stf_check(image, size);
    if (result != STF_ACCEPTED) {
        const char *message = result == STF_BAD_MARKER     ? BAD_MARKER_MESSAGE
                              : result == STF_BAD_CHECKSUM ? BAD_CHECKSUM_MESSAGE
                                                           : nullptr;
        const std::string shown = message ? "a message box \"" TRANSLATION_CAPTION "\": \"" + std::string(message) + "\""
                                          : std::string("no message");
        if (message)
            run.p.boxes.push_back({ TRANSLATION_CAPTION, message });
        run.model.comment(path + " is rejected, with " + shown + "; the payload stage ends here and the file stays");
        run.p.problems.push_back(run.options->stf + " is rejected by the updater (" + shown
                                 + "): no translation, no settings entries, no " ARCHIVE_PROBE_VALUE);
        return 0;
    }
    run.model.comment("imported from " + path);
    char id[3];
    stf_identifier(image, id);
    const preview_options &o = *run.options;
    run.report.warn_if_codepage_assumed(o.codepage_given, o.codepage, o.stf, id);
    run.report.warn_if_codepage_assumed(o.codepage_given, o.codepage, o.stf,
                                        std::string_view(*run.stf_bytes).substr(STF_HEADER_SIZE));
    import_pairs(run, image);
    run.p.deleted.push_back(TRANSLATION_FILE_NAME);
    return 1;
}

void write_entry(void *context, int kind, const char *name, const char *value)
{
    preview_run &run = *(preview_run *)context;
    const preview_options &o = *run.options;
    run.report.warn_if_codepage_assumed(o.codepage_given, o.codepage, o.image, std::string(name) + value);
    write_setting(run, ENTRY_SUBKEY(kind), name, value);
}

void probe(void *context)
{
    preview_run &run = *(preview_run *)context;
    write_setting(run, SETTINGS_SUBKEY, ARCHIVE_PROBE_VALUE, run.options->zipdll_present ? "0" : "1");
}

// A comment's text from UTF-8: in the code page where it can be, else with
// the bytes that are not ASCII as \xHH.
std::string comment_text(const std::string &utf8, int codepage)
{
    std::string out;
    if (utf8_to_codepage(utf8, codepage, out))
        return out;
    out.clear();
    for (unsigned char c : utf8) {
        if (c < 0x80) {
            out += (char)c;
        } else {
            out += hex_escape(c);
        }
    }
    return out;
}

// The counting pass, which writes nothing, and what it finds worth a
// warning: made before a byte is written, so that every warning comes first
// and --warnings-as-errors can stop the preview.
void survey(run_prediction &p)
{
    p.counts = p.model.survey();
    const int hex_names = p.counts.hex_names, otherwise = p.counts.stored_otherwise;
    if (hex_names)
        p.notes.push_back(std::to_string(hex_names) + " value name" + (hex_names == 1 ? " holds" : "s hold")
                          + " a line break or another control character, which REGEDIT4 cannot write:"
                            " shown as comments \"" + reg_hex_name_prefix + "...\" with the name's bytes in hex");
    if (otherwise)
        p.notes.push_back(std::to_string(otherwise) + (otherwise == 1 ? " value holds" : " values hold")
                          + " bytes that are no character of code page " + std::to_string(p.codepage)
                          + " (or a second spelling of one), which Windows stores otherwise: the preview shows what "
                            "the registry will hold, not the bytes given; the first is \""
                          + encode_field(p.counts.otherwise_name, p.codepage, true) + "\" in " + p.counts.otherwise_key);
}

// The run's end: a failure, or the payload whole or not.
void conclude(run_prediction &p, const std::string &failure)
{
    p.failure = failure;
    if (!failure.empty()) {
        p.outcome = PREVIEW_RUN_FAILS;
        char warning[512];
        format_text(warning, sizeof warning, WARNING_MESSAGE_FORMAT, PRODUCT_NAME, PRODUCT_NAME, PRODUCT_NAME);
        p.boxes.push_back({ UPDATE_CAPTION, warning });
        p.deleted.clear();
    } else {
        p.outcome = p.problems.empty() ? PREVIEW_AS_SHOWN : PREVIEW_PAYLOAD_INCOMPLETE;
    }
    survey(p);
}

// Reads IMAGE and --stf up front: a preview built on a file that cannot be
// read would show a run nobody will see. A file past what a total length
// can count is a wrong length, told from its size without reading it.
bool read_inputs(const preview_options &o, std::string &image, std::string &stf, bool &stf_too_large,
                 std::string &error)
{
    if (!read_whole_file(o.image, image, error))
        return false;
    uint64_t size = 0;
    stf_too_large = !o.stf.empty() && o.stf != "-" && file_size(o.stf, size) && size > STF_MAX_SIZE;
    if (o.stf.empty() || stf_too_large)
        return true;
    // A stream is read up to that length, and no further.
    return read_whole_file(o.stf, stf, error, STF_MAX_SIZE, &stf_too_large) || stf_too_large;
}

// The install folder in the code page, as the updater takes it; false with
// why the run fails when the updater refuses it.
bool take_install_folder(preview_run &run, std::string &failure)
{
    const preview_options &o = *run.options;
    const std::string &folder = run.p.install_dir;
    run.model.comment("what an update run of " + comment_text(o.image, o.codepage) + " in "
                      + comment_text(folder, o.codepage) + " writes, as the registry will hold it");
    conversion_error e;
    if (!utf8_to_codepage_as_named(folder, o.codepage, run.p.install, &e)) {
        run.model.comment("the install folder has a character that code page " + std::to_string(o.codepage)
                          + " cannot hold: the run fails before it writes anything (a warning, exit code -1)");
        const std::string label = o.in_project ? "preview.install-dir" : "--install-dir";
        codepage_advice advice;
        advice.as_named = true;
        advice.in_project = o.in_project;
        advice.add(label, folder);
        failure = label + ": " + e.what + "; the updater refuses such a folder; "
                  + (e.in_parts ? "where the PCs' folder is named with such letters in parts (the base letter, then "
                                  "its combining mark), give its name so"
                                : advice.text("the folder"));
        return false;
    }
    if (run.p.install.size() > MAX_INSTALL_FOLDER_CHARS) {
        const std::string most = std::to_string(MAX_INSTALL_FOLDER_CHARS);
        run.model.comment("the install folder is longer than " + most
                          + " characters: the run fails before it writes anything");
        failure = "the install folder has " + std::to_string(run.p.install.size()) + " bytes in code page "
                  + std::to_string(o.codepage) + "; the updater takes at most " + most;
        return false;
    }
    return true;
}

// The registration stage: the table's keys and values, in its order.
bool register_product(preview_run &run, std::string &failure)
{
    std::string main_program = run.p.install + "\\" MAIN_PROGRAM_NAME;
    const reg_args args = { VERSION_TEXT, run.p.install.c_str(), main_program.c_str(), RELEASE_TEXT };
    for (int i = 0; i < registration_entry_count; i++) {
        const reg_entry *entry = &registration_entries[i];
        char key[REGISTRATION_WORK_CHARS], data[REGISTRATION_WORK_CHARS];
        unsigned type = 0, length = 0;
        compose_registration_key(entry, &args, key, sizeof key);
        std::string full_key = std::string(registration_root_name(entry->root)) + "\\" + key;
        if (entry->data == DATA_NONE) {
            run.model.key(full_key);
            continue;
        }
        if (!compose_registration_data(entry, &args, data, sizeof data, &type, &length)) {
            run.model.comment("a value for " + full_key + " does not fit: the run fails here");
            failure = "a value for " + full_key + " does not fit the updater's buffer";
            return false;
        }
        run.model.value(full_key, entry->value, type, std::string(data, length));
    }
    return true;
}

// The payload stage: the trailer's walk with the updater's own reader, then
// the files the run deletes.
void apply_payload(preview_run &run, const std::string &image)
{
    const preview_options &o = *run.options;
    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { &run, import_translation, write_entry, probe };
    trailer_report report;
    switch (trailer_walk(&source, &visitor, &report)) {
    case TRAILER_NOT_FOUND:
    case TRAILER_BAD_RECORD:
        run.model.comment("no payload trailer is found: nothing more is applied");
        run.p.problems.push_back(o.image + " has no payload trailer the updater finds (kvnupd inspect tells why)");
        break;
    case TRAILER_CUT_SHORT:
        run.model.comment("the trailer is " + trailer_cut_short() + ": the payload stage stops there");
        run.p.problems.push_back("the trailer in " + o.image + " is " + trailer_cut_short());
        break;
    }
    // An update.stf given and never read is a translation that does not
    // reach the PCs: the likeliest slip is pack without --import-translation.
    if (!o.stf.empty() && report.import_flag == 0 && report.record_offset >= 0) {
        run.model.comment("the trailer does not ask for an import: " + run.p.install + "\\" TRANSLATION_FILE_NAME
                          " stays in the folder, unread");
        run.p.problems.push_back("the trailer does not ask for an import, so " + o.stf
                               + " stays unread: no translation is applied (pack with --import-translation)");
    }

    run.p.deleted.push_back(UPDATE_INF_NAME);
    run.model.comment("");
    for (const std::string &name : run.p.deleted)
        run.model.comment("deleted: " + run.p.install + "\\" + name
                          + (name == UPDATE_INF_NAME ? " (when it is there)" : ""));
}

// The header line: the code page and how the run ends, in a form of its
// own on the file's second line, which verify reads and no folder or value
// can write (they come on later lines).
std::string header_comment(const run_prediction &p)
{
    const char *ending = p.outcome == PREVIEW_RUN_FAILS           ? PREVIEW_HEADER_FAILS
                         : p.outcome == PREVIEW_PAYLOAD_INCOMPLETE ? PREVIEW_HEADER_INCOMPLETE
                                                                   : PREVIEW_HEADER_SUCCEEDS;
    return std::string(PREVIEW_HEADER_PREFIX) + std::to_string(p.codepage) + "; " + ending;
}

} // namespace

bool predict_run(const preview_options &o, command_report &report, const std::string &folder,
                 const std::string &image, const std::string &stf, bool stf_too_large, run_prediction &p)
{
    preview_run run(p, report);
    run.options = &o;
    run.stf_bytes = &stf;
    run.stf_too_large = stf_too_large;
    p.install_dir = folder;
    p.stf_in_folder = !o.stf.empty();
    pe_image pe;
    std::string not_pe;
    if (read_pe_image(image, pe, not_pe))
        p.image_machine = pe_machine_name(pe.machine);
    std::string failure;
    // The header, written once the run's end is known.
    run.model.comment("");
    if (!take_install_folder(run, failure) || !register_product(run, failure)) {
        conclude(p, failure);
    } else {
        apply_payload(run, image);
        conclude(p, "");
    }
    p.model.items[0].comment = header_comment(p);
    p.codepage_assumed = report.codepage_assumed();
    // Each warning once: the survey's notes are said here, with those of the reading.
    for (const std::string &note : p.notes)
        report.warn(note);
    std::string error;
    if (report.stopped_by_warnings(o.warnings_as_errors, error)) {
        refuse(error);
        return false;
    }
    return true;
}

int write_preview(const run_prediction &p, const preview_output &output)
{
    std::string error;
    // Written as it is rendered, so that a large update.stf is never held whole.
    if (!output.open(error) || !p.model.render([&](const std::string &piece) { return output.write(piece, error); })
        || !output.commit(error))
        return refuse(error);
    if (p.outcome == PREVIEW_RUN_FAILS) {
        note("the run fails: " + p.failure);
        return p.outcome;
    }
    for (const std::string &problem : p.problems)
        note("the payload is not applied whole: " + problem);
    return p.outcome;
}

int run_preview(const preview_options &o, command_report &report)
{
    if (!codepage_known(o.codepage))
        return refuse(unknown_codepage(o.codepage));
    if (o.image == "-" && o.stf == "-")
        return refuse("IMAGE and --stf cannot both be standard input");
    if (utf8_check(o.install_dir) != std::string::npos)
        return refuse("--install-dir: not UTF-8");
    std::string folder, image, stf, error;
    bool stf_too_large = false;
    std::vector<std::string> mended;
    if (!take_install_dir(o.install_dir, folder, mended, error))
        return refuse(error);
    for (const std::string &m : mended)
        note(m);
    if (!read_inputs(o, image, stf, stf_too_large, error))
        return refuse(error);
    report.warn_if_codepage_assumed(o.codepage_given, o.codepage, "--install-dir", folder);
    std::string why;
    if (pe_image_cut_short(image, why))
        return refuse(o.image + ": " + why + "; no Windows starts it, so no run can be previewed");
    output_file out, prediction_out;
    out.show_as_text(o.codepage);
    run_prediction p(o.codepage);
    if (!predict_run(o, report, folder, image, stf, stf_too_large, p))
        return KVNUPD_REFUSED;
    const std::vector<std::string> inputs = { o.image, o.stf };
    preview_output output = {
        [&](std::string &e) {
            // A terminal is shown characters, not the file's bytes (in 932 a
            // second byte 0x5C before the closing quote would look like an
            // escaped quote).
            if (o.output == "-" && standard_output_is_console())
                note("standard output is a terminal: the preview is shown as text; as a file (-o FILE, or through a "
                     "pipe) it is in code page " + std::to_string(o.codepage) + ", as regedit reads it");
            return out.open(o.output, inputs, e)
                   && (o.prediction.empty()
                       || (prediction_out.open(o.prediction, inputs, e) && prediction_out.write(prediction_text(p), e)));
        },
        [&](const std::string &piece, std::string &e) { return out.write(piece, e); },
        [&](std::string &e) {
            if (o.prediction.empty())
                return out.commit(e);
            // Both files or neither; standard output is no file to take back.
            if (o.output == "-")
                return out.commit(e) && prediction_out.commit(e);
            return commit_together({ &out, &prediction_out }, {}, e);
        },
    };
    return write_preview(p, output);
}
