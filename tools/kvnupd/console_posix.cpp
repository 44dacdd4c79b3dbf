// A terminal on POSIX takes the bytes as they are: its locale says UTF-8
// or it does not, and kvnupd speaks UTF-8.
#include <stdio.h>

#include "console.h"

void write_message(const std::string &utf8)
{
    fwrite(utf8.data(), 1, utf8.size(), stderr);
}

bool standard_output_is_console()
{
    return false;
}

bool write_console_output(const std::string &, int, std::string &error)
{
    error = "standard output: not a console";
    return false;
}
