// kvnupd's subcommands. Each returns the process exit code: 0 on success,
// 1 when it refuses or a check fails (with a message on stderr).
#pragma once
#include <string>
#include <utility>
#include <vector>

struct stf_build_options {
    std::string source;
    std::string output;
    std::string id;      // UTF-8, with escapes
    bool id_given = false;
    int codepage = 1252;
};
int run_stf_build(const stf_build_options &options);
int run_stf_dump(const std::string &file, int codepage);

struct pack_options {
    std::string image;
    std::string output;
    bool import_translation = false;
    bool no_settings = false;
    std::vector<std::pair<int, std::string>> entries; // kind, NAME=VALUE (UTF-8), in the order given
    int codepage = 1252;
};
int run_pack(const pack_options &options);
int run_inspect(const std::string &image, int codepage);

struct preview_options {
    std::string image;
    std::string install_dir;
    std::string stf;         // empty: no update.stf in the install folder
    bool zipdll_present = false;
};
int run_preview(const preview_options &options);

// Prints "kvnupd: what" on stderr and returns 1.
int refuse(const std::string &what);
