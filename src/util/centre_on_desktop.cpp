#include "util.h"

void centre_on_desktop(HWND window)
{
    RECT own = { 0, 0, 0, 0 };
    RECT desktop = { 0, 0, 0, 0 };
    GetWindowRect(window, &own);
    GetWindowRect(GetDesktopWindow(), &desktop);
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    // Plain int division truncates toward zero: a window 3 pixels wider than
    // the desktop goes to x = -1, not -2. The desktop's own origin is not added.
    int x = ((desktop.right - desktop.left) - width) / 2;
    int y = ((desktop.bottom - desktop.top) - height) / 2;
    SetWindowPos(window, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
