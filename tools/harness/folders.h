// Folders of the tests' work in the Wine prefix.
#pragma once
#include <string>

// Creates every missing folder of an absolute path ("C:\\a\\b").
void make_folders(const std::string &path);
// Removes a folder with everything in it; what cannot go stays.
void remove_folder(const std::string &path);
