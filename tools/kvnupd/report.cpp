// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#include <cstdio>

#include "kvnupd.h"

int refuse(const std::string &what)
{
    fprintf(stderr, "kvnupd: %s\n", what.c_str());
    return 1;
}

void warn(const std::string &what)
{
    fprintf(stderr, "kvnupd: warning: %s\n", what.c_str());
}

void note(const std::string &what)
{
    fprintf(stderr, "kvnupd: %s\n", what.c_str());
}
