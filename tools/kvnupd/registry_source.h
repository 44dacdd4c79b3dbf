// The live registry as verify reads an export: the trees of the given keys,
// each key with its values and then its subkeys, read with the wide calls
// (names and texts as the registry holds them, whatever the code page) in
// the 64-bit view, where the updater writes. Windows only.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "verify.h"

// keys: full names, "HKEY_CURRENT_USER\SOFTWARE\Mirelund" (UTF-8). Each is
// covered whole, also where it does not exist. nullptr, with why, where
// there is no registry to read (off Windows) or a root is unknown.
std::unique_ptr<registry_items> live_registry_items(const std::vector<std::string> &keys, std::string &why);
