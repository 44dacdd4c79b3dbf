// The release this updater carries and the names it writes under.
// Shared by the updater, kvnupd and the tests so that none keeps a copy.
#pragma once

#define PRODUCT_NAME "Kelvane"
#define VERSION_TEXT "2.5"
#define RELEASE_TEXT "21 May 2001"
#define COPYRIGHT_TEXT "Copyright (C) 2001 Mirelund"
#define MAIN_PROGRAM_NAME "kelvane.exe"

#define PRODUCT_KEY_FORMAT "SOFTWARE\\Mirelund\\%s"

#define TRANSLATION_FILE_NAME "update.stf"
#define UPDATE_INF_NAME "update.inf"
#define ARCHIVE_LIBRARY_NAME "zipdll.dll"

// Every path the updater builds lives in a buffer of this many characters,
// its terminating NUL included.
enum { PATH_CHARS = 256 };

// The longest install folder for which the main program path ("\kelvane.exe",
// 12 more characters) and the two file paths (11 more) still fit PATH_CHARS.
enum { MAX_INSTALL_FOLDER_CHARS = PATH_CHARS - 1 - 12 };
