// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#include "console.h"
#include "kvnupd.h"

int refuse(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
    return 1;
}

void warn(const std::string &what)
{
    write_message("kvnupd: warning: " + what + "\n");
}

void note(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
}
