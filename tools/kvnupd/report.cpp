// How kvnupd speaks: every message on stderr, starting with "kvnupd:".
#include "console.h"
#include "kvnupd.h"

int refuse(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
    return 1;
}

namespace {
int warnings_given = 0;
}

void warn(const std::string &what)
{
    warnings_given++;
    write_message("kvnupd: warning: " + what + "\n");
}

void note(const std::string &what)
{
    write_message("kvnupd: " + what + "\n");
}

bool stopped_by_warnings(bool warnings_as_errors, std::string &error)
{
    if (!warnings_as_errors || warnings_given == 0)
        return false;
    error = std::to_string(warnings_given) + (warnings_given == 1 ? " warning" : " warnings")
            + ", which --warnings-as-errors makes errors: nothing is written";
    return true;
}
