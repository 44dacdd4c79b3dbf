#include "util.h"

#include <string.h>

char *prepend_string(char *destination, const char *text)
{
    size_t t = strlen(text);
    memmove(destination + t, destination, strlen(destination) + 1);
    memcpy(destination, text, t);
    return destination;
}
