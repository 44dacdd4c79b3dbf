// kvnupd: builds and inspects Kelvane updates.
#include <string>
#include <vector>

#include "kvnupd.h"

#if defined(_WIN32)
#include "files_platform.h"

// Arguments reach kvnupd as typed: "--setting Files=*.kvn" is a text, not a
// pattern for the C runtime to expand into file names (as on Windows
// generally, and whatever the runtime's own default).
int _dowildcard = 0;

// Arguments arrive as UTF-16 and are handed on as UTF-8, as on Linux: the
// ANSI code page could not hold every folder and text.
int wmain(int argc, wchar_t **wargv)
{
    std::vector<std::string> args;
    std::vector<char *> argv;
    for (int i = 0; i < argc; i++)
        args.push_back(platform::narrow(wargv[i]));
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return kvnupd_main(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return kvnupd_main(argc, argv);
}
#endif
