#include "util.h"

#include <io.h>

// 64-bit, from the open file's handle: ftell's long wraps past 2 GiB, and
// _ftelli64 is missing from the msvcrt.dll of the Windows versions we run
// on. The position is left alone.
long long file_size(FILE *stream)
{
    return _filelengthi64(_fileno(stream));
}
