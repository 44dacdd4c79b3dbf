// The release this updater carries and the names it writes under: the
// product's vocabulary, defined once for the updater, kvnupd and the test
// harness. Tests that check these texts keep literals of their own.
#pragma once

#define PRODUCT_NAME "Kelvane"
#define VERSION_TEXT "2.5"
#define RELEASE_TEXT "21 May 2001"
#define COPYRIGHT_TEXT "Copyright (C) 2001 Mirelund"
#define MAIN_PROGRAM_NAME "kelvane.exe"

// The name Kelvane starts the updater by, from its own folder.
#define UPDATE_EXE_NAME "update.exe"
#define TRANSLATION_FILE_NAME "update.stf"
#define UPDATE_INF_NAME "update.inf"
#define ARCHIVE_LIBRARY_NAME "zipdll.dll"

// Key paths. The product's tree lies below HKEY_CURRENT_USER; the format
// takes the product name, the version key's format then the version text.
#define VENDOR_KEY "SOFTWARE\\Mirelund"
#define PRODUCT_KEY_FORMAT VENDOR_KEY "\\%s"
#define VERSION_KEY_FORMAT PRODUCT_KEY_FORMAT "\\%s"
#define PRODUCT_KEY VENDOR_KEY "\\" PRODUCT_NAME
#define VERSION_KEY PRODUCT_KEY "\\" VERSION_TEXT
// Below HKEY_LOCAL_MACHINE, in the 64-bit view.
#define APP_PATHS_KEY "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\APP PATHS\\" MAIN_PROGRAM_NAME
// Below HKEY_CURRENT_USER; WINZIP_VENDOR_KEY is the tree the updater adds to.
#define WINZIP_VENDOR_KEY "Software\\Nico Mak Computing"
#define WINZIP_KEY WINZIP_VENDOR_KEY "\\WinZip\\Programs"
// Below HKEY_CLASSES_ROOT.
#define FILE_TYPE_EXTENSION ".kvn"
#define FILE_TYPE_CLASS "KelvaneProject"

// The product key's values, read by the settings writer.
#define INSTALLED_VALUE "Installed"
#define VERSION_VALUE "Version"

// The version key's subkeys, and the values the payload writes into them.
#define SETTINGS_SUBKEY "Settings"
#define DEFAULT_SETTINGS_SUBKEY "DefSettings"
#define TRANSLATION_SUBKEY "Translation"
#define TRANSLATION_ID_VALUE "_ID"
#define DEFAULT_CAPTION_VALUE "Def_WndCaption"
#define ARCHIVE_PROBE_VALUE "NoKVNArc"

// A trailer entry's kind byte names its subkey: 0 Settings, any other
// DefSettings.
#define ENTRY_SUBKEY(kind) ((kind) == 0 ? SETTINGS_SUBKEY : DEFAULT_SETTINGS_SUBKEY)

// Every path the updater builds lives in a buffer of this many characters,
// its terminating NUL included.
enum { PATH_CHARS = 256 };

// The longest install folder for which the main program path ("\kelvane.exe",
// 12 more characters) and the two file paths (11 more) still fit PATH_CHARS.
enum { MAX_INSTALL_FOLDER_CHARS = PATH_CHARS - 1 - 12 };
