#include "util.h"

long file_size(FILE *stream)
{
    long here = ftell(stream);
    if (here < 0 || fseek(stream, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(stream);
    fseek(stream, here, SEEK_SET);
    return size;
}
