// The updater's stages, in the order an update run reaches them.
#pragma once
#include "../format/product.h"
#include "../util/util.h"

// Process start-up
const char *command_line_tail(const char *command_line);

// Entry: chooses the mode, reports the outcome, returns the exit code.
int update_entry(HINSTANCE instance, HINSTANCE previous, const char *tail, int show);

// Update run, and the path buffers it fills once for every stage to read.
int run_update(HINSTANCE instance);
extern char install_folder[PATH_CHARS];
extern char main_program_path[PATH_CHARS];
extern char translation_file_path[PATH_CHARS];
extern char update_inf_path[PATH_CHARS];
int derive_path_buffers(void); // from the image path in main_program_path

INT_PTR CALLBACK wait_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registration
int register_product(const char *version, const char *folder,
                     const char *main_program, const char *release);
int write_string_value(HKEY root, const char *subkey, const char *value_name,
                       const char *text);

// Settings writer
int set_product_setting(const char *value_name, const char *subkey_name, const char *value_text);

// Translation file
int import_translation_file(const char *path);
int parse_translation_table(const unsigned char *image, long long size);

// Payload: a run goes on whatever it finds (no trailer, a trailer cut
// short, a rejected update.stf), so there is nothing to return.
void apply_payload(void);
