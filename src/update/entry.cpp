#include "update.h"

#include <string.h>

#include "../format/messages.h"
#include "../format/text.h"

static const char usage_message[] = USAGE_MESSAGE_FORMAT;
static const char warning_message[] = WARNING_MESSAGE_FORMAT;

static void show_message(const char *message_template)
{
    char message[512];
    format_text(message, sizeof message, message_template,
                PRODUCT_NAME, PRODUCT_NAME, PRODUCT_NAME);
    MessageBoxA(NULL, message, UPDATE_CAPTION, MB_OK | MB_ICONWARNING);
}

int update_entry(HINSTANCE instance, HINSTANCE, const char *tail, int)
{
    if (strstr(tail, "DoUpdate")) { // an empty tail contains nothing
        if (run_update(instance))
            return 0;
        // Shown only now that run_update has destroyed the wait window.
        show_message(warning_message);
        return -1;
    }
    show_message(usage_message);
    return -2;
}
