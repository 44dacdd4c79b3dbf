#include "update.h"

#include <string.h>

#include "../format/text.h"

char install_folder[PATH_CHARS];
char main_program_path[PATH_CHARS];
char translation_file_path[PATH_CHARS];
char update_inf_path[PATH_CHARS];

// Turns the image path held in the main program path buffer into the four
// path buffers. Fails on an install folder too long for them, so that a cut
// path never reaches the registry.
int derive_path_buffers(void)
{
    char *last = strrchr(main_program_path, '\\');
    if (last)
        *last = 0;
    else
        main_program_path[0] = 0;
    if (strlen(main_program_path) > MAX_INSTALL_FOLDER_CHARS)
        return 0;
    memcpy(install_folder, main_program_path, strlen(main_program_path) + 1);

    return format_text(main_program_path, PATH_CHARS, "%s\\%s", install_folder, MAIN_PROGRAM_NAME)
        && format_text(translation_file_path, PATH_CHARS, "%s\\%s", install_folder, TRANSLATION_FILE_NAME)
        && format_text(update_inf_path, PATH_CHARS, "%s\\%s", install_folder, UPDATE_INF_NAME);
}

static int fill_path_buffers(void)
{
    main_program_path[0] = 0;
    DWORD n = GetModuleFileNameA(NULL, main_program_path, PATH_CHARS);
    if (n >= PATH_CHARS) // cut: the call fills the whole buffer
        return 0;
    main_program_path[n] = 0;
    return derive_path_buffers();
}

int run_update(HINSTANCE instance)
{
    HWND wait = CreateDialogParamA(instance, "WAIT", NULL, wait_dialog_proc, 0);
    ShowWindow(wait, SW_SHOW);
    centre_on_desktop(wait);
    UpdateWindow(wait);

    if (!fill_path_buffers()
        || !register_product(VERSION_TEXT, install_folder, main_program_path, RELEASE_TEXT)) {
        DestroyWindow(wait);
        return 0;
    }

    apply_payload();

    RegFlushKey(HKEY_CURRENT_USER);
    if (file_exists(update_inf_path))
        remove(update_inf_path);
    DestroyWindow(wait);
    return 1;
}
