// A stand-in for the archive library: loading it is all the updater does.
// It leaves a mark when its code runs, so a test can tell that a copy
// which must not be loaded never ran.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE mark = CreateFileA("C:\\kvtest\\zipdll-ran.txt", GENERIC_WRITE, 0, NULL,
                                  CREATE_ALWAYS, 0, NULL);
        if (mark != INVALID_HANDLE_VALUE)
            CloseHandle(mark);
    }
    return TRUE;
}
