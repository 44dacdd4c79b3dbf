// Writing the real registry for the Wine tests' fixtures and failures, and
// the keys an update run writes; reading it is registry_trees.h's.
#pragma once
#include <windows.h>

#include <string>

#include "registry_trees.h"

// Creates (or opens) a key with one string value; for fixtures.
LONG put_string(HKEY root, const std::string &key, const char *name, const std::string &text);
LONG put_bytes(HKEY root, const std::string &key, const char *name, DWORD type, const std::string &data);

// Sets an empty DACL on a key (made if missing): opening or creating it with
// write access then fails with 5. unlock_key gives the owner access back.
LONG lock_key(HKEY root, const std::string &key);

// Keys an update run writes.
extern const char product_key[];  // below HKEY_CURRENT_USER
extern const char version_key[];
extern const char app_paths_key[]; // below HKEY_LOCAL_MACHINE
extern const char winzip_key[];    // below HKEY_CURRENT_USER
