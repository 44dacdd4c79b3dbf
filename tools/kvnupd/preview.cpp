// kvnupd preview: every value an update run would write, in the order of
// writing, as a REGEDIT4 file. Registration comes from the same table the
// updater's stage walks; the payload from the same trailer reader and
// translation checks.
#include <cstdio>
#include <filesystem>

#include "files.h"
#include "format/product.h"
#include "format/registration.h"
#include "format/stf.h"
#include "format/trailer.h"
#include "kvnupd.h"
#include "regfile.h"

namespace {

const std::string version_key = "HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\" PRODUCT_NAME "\\" VERSION_TEXT;

struct preview_run {
    const preview_options *options;
    std::string install;
    reg_file reg;
    std::vector<std::string> deleted;
    std::string stf_bytes;
};

void write_setting(preview_run &run, const char *subkey, const std::string &name, const std::string &value)
{
    reg_file_string(run.reg, version_key + "\\" + subkey, name.c_str(), value);
}

void write_pair(void *context, const char *name, const char *value)
{
    preview_run &run = *(preview_run *)context;
    write_setting(run, "Translation", name, value);
    if (stf_is_default_caption(name))
        write_setting(run, "DefSettings", "Def_WndCaption", value);
}

int import_translation(void *context)
{
    preview_run &run = *(preview_run *)context;
    const std::string path = run.install + "\\" TRANSLATION_FILE_NAME;
    if (run.options->stf.empty()) {
        reg_file_comment(run.reg, "no " TRANSLATION_FILE_NAME " in the install folder: nothing is imported");
        return 1;
    }
    std::string error;
    // A file past what a total length can count is a wrong length, told
    // from its size without reading it.
    std::error_code unknown;
    bool too_large = std::filesystem::file_size(run.options->stf, unknown) > STF_MAX_SIZE && !unknown;
    if (!too_large && !read_whole_file(run.options->stf, run.stf_bytes, error)) {
        reg_file_comment(run.reg, "cannot read " + run.options->stf + ": " + error);
        return 0;
    }
    const unsigned char *image = (const unsigned char *)run.stf_bytes.data();
    int64_t size = (int64_t)run.stf_bytes.size();
    int result = too_large || size < STF_HEADER_SIZE ? STF_BAD_LENGTH : stf_check(image, size);
    if (result != STF_ACCEPTED) {
        const char *shown = result == STF_BAD_MARKER     ? "a message box \"Kelvane Update\": \"Invalid STF translation file, kvnupd.stf\""
                            : result == STF_BAD_CHECKSUM ? "a message box \"Kelvane Update\": \"Invalid checksum for kvnupd.stf\""
                                                         : "no message";
        reg_file_comment(run.reg, path + " is rejected, with " + shown
                                      + "; the payload stage ends here and the file stays");
        return 0;
    }
    reg_file_comment(run.reg, "imported from " + path);
    char id[3];
    stf_identifier(image, id);
    write_setting(run, "Translation", "_ID", id);
    stf_walk(image, size, write_pair, &run);
    run.deleted.push_back(path);
    return 1;
}

void write_entry(void *context, int kind, const char *name, const char *value)
{
    write_setting(*(preview_run *)context, kind == 0 ? "Settings" : "DefSettings", name, value);
}

void probe(void *context)
{
    preview_run &run = *(preview_run *)context;
    write_setting(run, "Settings", "NoKVNArc", run.options->zipdll_present ? "0" : "1");
}

} // namespace

int run_preview(const preview_options &o)
{
    std::string image, error;
    if (!read_whole_file(o.image, image, error))
        return refuse(error);

    preview_run run;
    run.options = &o;
    run.install = o.install_dir;
    if (!run.install.empty() && run.install.back() == '\\')
        run.install.pop_back();
    std::string main_program = run.install + "\\" MAIN_PROGRAM_NAME;

    reg_file_comment(run.reg, "what an update run of " + o.image + " in " + run.install
                                  + " writes, in the order of writing");
    if (run.install.size() > MAX_INSTALL_FOLDER_CHARS) {
        reg_file_comment(run.reg, "the install folder is longer than 243 characters: the run fails before it writes anything");
        fwrite(run.reg.text.data(), 1, run.reg.text.size(), stdout);
        return 0;
    }

    const reg_args args = { VERSION_TEXT, run.install.c_str(), main_program.c_str(), RELEASE_TEXT };
    for (int i = 0; i < registration_entry_count; i++) {
        const reg_entry *entry = &registration_entries[i];
        char key[REGISTRATION_WORK_CHARS], data[REGISTRATION_WORK_CHARS];
        unsigned type = 0, length = 0;
        compose_registration_key(entry, &args, key, sizeof key);
        std::string full_key = std::string(registration_root_name(entry->root)) + "\\" + key;
        if (entry->data == DATA_NONE) {
            reg_file_key(run.reg, full_key);
            continue;
        }
        if (!compose_registration_data(entry, &args, data, sizeof data, &type, &length)) {
            reg_file_comment(run.reg, "a value for " + full_key + " does not fit: the run fails here");
            fwrite(run.reg.text.data(), 1, run.reg.text.size(), stdout);
            return 0;
        }
        reg_file_value(run.reg, full_key, entry->value, type, std::string(data, length));
    }

    memory_source memory = { (const unsigned char *)image.data(), (long)image.size(), 0 };
    trailer_source source = memory_trailer_source(&memory);
    trailer_visitor visitor = { &run, import_translation, write_entry, probe };
    trailer_report report;
    switch (trailer_walk(&source, &visitor, &report)) {
    case TRAILER_NOT_FOUND:
    case TRAILER_BAD_RECORD:
        reg_file_comment(run.reg, "no payload trailer is found: nothing more is applied");
        break;
    case TRAILER_CUT_SHORT:
        reg_file_comment(run.reg, "the trailer is cut short or has a line over 254 characters: the payload stage stops there");
        break;
    }

    run.deleted.push_back(run.install + "\\" UPDATE_INF_NAME " (when it is there)");
    reg_file_comment(run.reg, "");
    for (const std::string &path : run.deleted)
        reg_file_comment(run.reg, "deleted: " + path);
    fwrite(run.reg.text.data(), 1, run.reg.text.size(), stdout);
    return 0;
}
