#include "update.h"

// Cuts the argument tail out of the process command line. Only the space
// separates: a tab is an ordinary character. Text that follows a closing
// quote directly belongs to the tail, and an unclosed quote makes the whole
// command line the tail.
const char *command_line_tail(const char *command_line)
{
    const char *p = command_line;
    if (*p == '"') {
        const char *close = p + 1;
        while (*close && *close != '"')
            close++;
        if (!*close)
            return command_line;
        p = close + 1;
    } else {
        while (*p && *p != ' ')
            p++;
    }
    while (*p == ' ')
        p++;
    return p;
}
