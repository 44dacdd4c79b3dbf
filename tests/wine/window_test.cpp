// The wait window and centre_on_desktop, with real windows on the display.
#include "fixture.h"
#include "update/update.h"

namespace {

HWND popup(int width, int height)
{
    return CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, height, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

TEST(in_process_centre_on_desktop, truncates_toward_zero)
{
    RECT desk;
    GetWindowRect(GetDesktopWindow(), &desk);
    const int dw = desk.right - desk.left;
    const int dh = desk.bottom - desk.top;
    struct { int width, height, x, y; } cases[] = {
        { dw - 10, dh - 10, 5, 5 },
        { dw + 3, dh + 3, -1, -1 },   // -1.5 truncates to -1, not -2
        { dw - 3, dh - 1, 1, 0 },
        { dw, dh, 0, 0 },
    };
    for (const auto &c : cases) {
        HWND w = popup(c.width, c.height);
        ASSERT_TRUE(w != NULL);
        centre_on_desktop(w);
        RECT r;
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, c.x) << "width " << c.width;
        EXPECT_EQ(r.top, c.y) << "height " << c.height;
        EXPECT_EQ(r.right - r.left, c.width) << "the size is kept";
        DestroyWindow(w);
    }
}

TEST(in_process_wait_window, is_the_plain_dialog_with_its_two_controls)
{
    HINSTANCE image = LoadLibraryExA(bare_updater().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(image != NULL);
    HWND wait = CreateDialogParamA(image, "WAIT", NULL, wait_dialog_proc, 0);
    ASSERT_TRUE(wait != NULL);
    char title[32] = "x";
    GetWindowTextA(wait, title, sizeof title);
    EXPECT_STREQ(title, "");
    LONG style = GetWindowLongA(wait, GWL_STYLE);
    EXPECT_FALSE((style & WS_CAPTION) == WS_CAPTION) << "no caption bar";
    EXPECT_TRUE(style & WS_POPUP);
    HWND text = GetWindow(wait, GW_CHILD);
    ASSERT_TRUE(text != NULL);
    char buf[32] = "";
    GetWindowTextA(text, buf, sizeof buf);
    EXPECT_STREQ(buf, "Updating System");
    HWND icon = GetWindow(text, GW_HWNDNEXT);
    ASSERT_TRUE(icon != NULL);
    EXPECT_EQ(GetWindowLongA(icon, GWL_STYLE) & SS_TYPEMASK, SS_ICON);
    EXPECT_TRUE(SendMessageA(icon, STM_GETICON, 0, 0) != 0) << "icon 1 is shown";
    DestroyWindow(wait);
    FreeLibrary(image);
}

TEST(in_process_wait_window, procedure_handles_only_initdialog)
{
    EXPECT_EQ(wait_dialog_proc(NULL, WM_INITDIALOG, 0, 0), TRUE);
    EXPECT_EQ(wait_dialog_proc(NULL, WM_COMMAND, IDOK, 0), FALSE);
    EXPECT_EQ(wait_dialog_proc(NULL, WM_CLOSE, 0, 0), FALSE);
}

} // namespace
