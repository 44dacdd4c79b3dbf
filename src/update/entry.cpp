#include "update.h"

#include <string.h>

#include "../format/text.h"

static const char usage_message[] =
    "%s will call update automatically.\r\n"
    "Simply place update.exe in the %s folder\r\n"
    "and run %s to perform this update.";

static const char warning_message[] =
    "WARNING: %s was unable to update correctly.\n"
    "%s may not function correctly.\n"
    "\n"
    "Try re-starting your computer and then re-running %s";

static void show_message(const char *message_template)
{
    char message[512];
    format_text(message, sizeof message, message_template,
                PRODUCT_NAME, PRODUCT_NAME, PRODUCT_NAME);
    MessageBoxA(NULL, message, "Update", MB_OK | MB_ICONWARNING);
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
