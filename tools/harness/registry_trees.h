// Reading the real registry, and the trees an update run writes: what the
// harness's tools print and clear, and what the Wine tests read.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "format/registration.h"
#include "regfile.h"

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
// Gives the owner access back to a key a test locked.
LONG unlock_key(HKEY root, const std::string &key);

// Creates parents as ordinary keys and the last component as a volatile key,
// under which the registry refuses any non-volatile child (1021): how the
// gallery and the tests make a registration fail for real.
LONG make_volatile(HKEY root, const std::string &key);

// Writes the tree below root\key in REGEDIT4 form: one [key] block per key,
// then its values, subkeys in the registry's order.
void export_tree(HKEY root, const std::string &root_name, const std::string &key, reg_file &out);
void export_tree(HKEY root, const std::string &root_name, const std::string &key, std::string &out);

// The handle of a root of the registration table.
HKEY root_key(reg_root root);

// Every tree an update run writes (update_trees), in that order, in
// REGEDIT4 form.
void export_updater_trees(reg_file &out);
void export_updater_trees(std::string &out);

// Removes every tree that an update run writes.
void clear_updater_trees();
