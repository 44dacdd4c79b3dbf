// Small readers of the real registry for the tests and kvrun.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "regfile.h"
#include "updater_trees.h"

struct reg_value {
    bool present = false;
    DWORD type = 0;
    std::string data; // the raw bytes, a string's NUL included
};

reg_value read_value(HKEY root, const std::string &key, const char *name);
bool key_exists(HKEY root, const std::string &key);
std::vector<std::string> value_names(HKEY root, const std::string &key);
// Every value of the key, by enumeration: also one whose name holds a NUL
// (what the registry makes of a first byte alone at a name's end in a
// double-byte code page), which no name could ask for.
std::vector<std::pair<std::string, reg_value>> values_of(HKEY root, const std::string &key);
std::vector<std::string> subkey_names(HKEY root, const std::string &key);
LONG delete_tree(HKEY root, const std::string &key);

// Creates (or opens) a key with one string value; for fixtures.
LONG put_string(HKEY root, const std::string &key, const char *name, const std::string &text);
LONG put_bytes(HKEY root, const std::string &key, const char *name, DWORD type, const std::string &data);

// Sets an empty DACL on a key (made if missing): opening or creating it with
// write access then fails with 5. unlock_key gives the owner access back.
LONG lock_key(HKEY root, const std::string &key);
LONG unlock_key(HKEY root, const std::string &key);

// Creates parents as ordinary keys and the last component as a volatile key,
// under which the registry refuses any non-volatile child (1021).
LONG make_volatile(HKEY root, const std::string &key);

// Writes the tree below root\key in REGEDIT4 form: one [key] block per key,
// then its values, subkeys in the registry's order.
void export_tree(HKEY root, const std::string &root_name, const std::string &key, reg_file &out);
void export_tree(HKEY root, const std::string &root_name, const std::string &key, std::string &out);

// Keys an update run writes.
extern const char product_key[];  // below HKEY_CURRENT_USER
extern const char version_key[];
extern const char app_paths_key[]; // below HKEY_LOCAL_MACHINE
extern const char winzip_key[];    // below HKEY_CURRENT_USER

// The root key REGEDIT4 names so ("HKEY_CURRENT_USER", ...; an
// updater_trees entry's root_name); NULL for another name.
HKEY root_key(const char *root_name);

// Every tree of updater_trees, in that order, in REGEDIT4 form.
void export_updater_trees(reg_file &out);
void export_updater_trees(std::string &out);

// Removes every tree that an update run writes.
void clear_updater_trees();
