#include "update.h"

#include <stdlib.h>

#include "../format/messages.h"
#include "../format/stf.h"

static void write_pair(void *, const char *name, const char *value)
{
    set_product_setting(name, TRANSLATION_SUBKEY, value);
    if (stf_is_default_caption(name))
        set_product_setting(DEFAULT_CAPTION_VALUE, DEFAULT_SETTINGS_SUBKEY, value);
}

// Nothing is written before every check has passed, the body's own
// structure included; failed writes do not stop the walk.
int parse_translation_table(const unsigned char *image, long long size)
{
    int result = stf_check(image, size);
    if (result != STF_ACCEPTED)
        return result;
    char id[3];
    stf_identifier(image, id);
    set_product_setting(TRANSLATION_ID_VALUE, TRANSLATION_SUBKEY, id);
    stf_walk(image, size, write_pair, NULL);
    return STF_ACCEPTED;
}

int import_translation_file(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return 0;
    // A file larger than a total length can count is a wrong length: it is
    // turned away silently before any of it is read.
    long long size = file_size(file);
    if (size < STF_HEADER_SIZE || size > STF_MAX_SIZE) {
        fclose(file);
        return 0;
    }
    unsigned char *image = (unsigned char *)malloc((size_t)size);
    if (!image) {
        fclose(file);
        return 0;
    }
    size_t got = fread(image, 1, (size_t)size, file);
    fclose(file);

    // A short read is rejected silently, like a wrong length.
    int result = got == (size_t)size ? parse_translation_table(image, size) : STF_BAD_LENGTH;
    const char *message = result == STF_BAD_MARKER     ? BAD_MARKER_MESSAGE
                          : result == STF_BAD_CHECKSUM ? BAD_CHECKSUM_MESSAGE
                                                       : NULL;
    if (message)
        MessageBoxA(NULL, message, TRANSLATION_CAPTION, MB_OK | MB_ICONWARNING);
    free(image);
    return result == STF_ACCEPTED;
}
