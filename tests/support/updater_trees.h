// The trees an update run writes into, whole, as REGEDIT4 names them: what
// a test clears before a run and compares after one. Every test, kvrun and
// the Python tests (through kvrun --clear) take them from here.
#pragma once

struct updater_tree {
    const char *root_name; // "HKEY_CURRENT_USER", ...
    const char *key;       // below the root
};
extern const updater_tree updater_trees[5];
