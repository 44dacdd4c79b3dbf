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
    size_t length = strlen(main_program_path);
    if (length > MAX_INSTALL_FOLDER_CHARS)
        return 0;
    memcpy(install_folder, main_program_path, length + 1);

    static char *const paths[] = { main_program_path, translation_file_path, update_inf_path };
    static const char *const names[] = { MAIN_PROGRAM_NAME, TRANSLATION_FILE_NAME, UPDATE_INF_NAME };
    for (int i = 0; i < 3; i++)
        if (!format_text(paths[i], PATH_CHARS, "%s\\%s", install_folder, names[i]))
            return 0;
    return 1;
}

// The image path in the ANSI code page, or 0 when that code page cannot
// spell it: GetModuleFileNameA would hand over '?' or a best-fit look-alike
// in place of such characters, a path to a folder that is not ours. The
// wide path is converted without best fit, and any character given the
// default in its place fails the run like a path too long for the buffers.
// A UTF-8 code page takes neither the flag nor the report; it refuses a
// broken UTF-16 sequence instead. Where the wide call is not implemented,
// the ANSI path is all there is.
static int read_image_path(char path[PATH_CHARS])
{
    WCHAR wide[PATH_CHARS];
    DWORD n = GetModuleFileNameW(NULL, wide, PATH_CHARS);
    if (n == 0) {
        n = GetModuleFileNameA(NULL, path, PATH_CHARS);
        return n < PATH_CHARS; // n == PATH_CHARS: cut
    }
    if (n >= PATH_CHARS)
        return 0;
    BOOL lossy = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, path, PATH_CHARS, NULL, &lossy))
        return !lossy;
    return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide, -1, path, PATH_CHARS, NULL, NULL) != 0;
}

static int fill_path_buffers(void)
{
    main_program_path[0] = 0;
    return read_image_path(main_program_path) && derive_path_buffers();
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
