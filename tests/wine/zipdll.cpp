// A stand-in for the archive library: loading it is all the updater does.
// It leaves a mark when its code runs, holding the path it was loaded from,
// so a test can tell that a copy which must not be loaded never ran, and
// which of two copies ran.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(instance, path, sizeof path);
        HANDLE mark = CreateFileA("C:\\kvtest\\zipdll-ran.txt", GENERIC_WRITE, 0, NULL,
                                  CREATE_ALWAYS, 0, NULL);
        if (mark != INVALID_HANDLE_VALUE) {
            DWORD written;
            if (n > 0 && n < sizeof path)
                WriteFile(mark, path, n, &written, NULL);
            CloseHandle(mark);
        }
    }
    return TRUE;
}
