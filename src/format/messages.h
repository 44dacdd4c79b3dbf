// What the updater tells the user and the debugger, defined once for the
// updater, kvnupd's preview and the harness. Tests that check these texts
// keep literals of their own.
#pragma once

// Message boxes. The entry's templates take the product name three times.
#define UPDATE_CAPTION "Update"
#define USAGE_MESSAGE_FORMAT                  \
    "%s will call update automatically.\r\n"  \
    "Simply place update.exe in the %s folder\r\n" \
    "and run %s to perform this update."
#define WARNING_MESSAGE_FORMAT                          \
    "WARNING: %s was unable to update correctly.\n"     \
    "%s may not function correctly.\n"                  \
    "\n"                                                \
    "Try re-starting your computer and then re-running %s"

#define TRANSLATION_CAPTION "Kelvane Update"
#define BAD_MARKER_MESSAGE "Invalid STF translation file, kvnupd.stf"
#define BAD_CHECKSUM_MESSAGE "Invalid checksum for kvnupd.stf"

// Trace lines. Each names the failed call, the source module and a place
// number that tells the places apart.
#define TRACE_MODULE "update"
#define TRACE_OPEN_FAILED "RegOpenKey failed @ %s (%i)"
#define TRACE_QUERY_FAILED "RegQueryValueEx failed @ %s (%i)"
#define TRACE_NOT_INSTALLED "Software not installed @ %s (%i)"
#define TRACE_SET_FAILED "RegSetValueEx failed @ %s (%i)"
#define TRACE_SETTING_NOT_SET "Could not set setting %s to %s"

enum trace_place {
    PLACE_INSTALLED_QUERY = 271,  // TRACE_QUERY_FAILED: reading Installed
    PLACE_NOT_INSTALLED = 280,    // TRACE_NOT_INSTALLED: Installed is not 1
    PLACE_VERSION_QUERY = 290,    // TRACE_NOT_INSTALLED: Version unreadable, or too long
    PLACE_SETTING_SET = 310,      // TRACE_SET_FAILED: after TRACE_SETTING_NOT_SET
    PLACE_SUBKEY_OPEN = 324,      // TRACE_OPEN_FAILED: the version's subkey
    PLACE_PRODUCT_KEY_OPEN = 334, // TRACE_OPEN_FAILED: the product key
    PLACE_REGISTRATION_SET = 453, // TRACE_SET_FAILED: a registration value
};

// trace_printf's line buffer: a longer line is cut to one character less.
enum { TRACE_LINE_CHARS = 4096 };
