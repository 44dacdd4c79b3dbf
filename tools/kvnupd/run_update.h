// kvnupd run-update, on the PC: finds Kelvane's folder as an administrator's
// logon batch would, and runs update.exe there as Kelvane starts it, with
// every name in Unicode, so that a folder named in the user's language
// never passes through a code page on its way (as it would through cmd's
// for /f over reg query's output).
#pragma once
#include <string>
#include <vector>

// The folders looked in, in order: the Path of Kelvane's App Paths entry
// (the 64-bit view, then the 32-bit one), then Kelvane in each Program
// Files folder; the first that holds update.exe is Kelvane's.
struct kelvane_folder {
    std::string folder; // UTF-8; "" when none holds update.exe
    std::vector<std::string> looked_in; // every candidate, for a message that says where
};

int run_update_command();
