// The one way the updater includes the platform. msvcrt's own printf family
// keeps the image small; libstdc++'s os_defines.h would switch to mingw's
// replacements, and only a definition ahead of every system header wins.
#pragma once
#undef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
