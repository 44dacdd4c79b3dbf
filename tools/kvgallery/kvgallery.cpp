// kvgallery: brings up each window a user of update.exe can meet and copies
// it from the screen, for the gallery's pictures (scripts/gallery.sh):
//   kvgallery IMAGE OUTDIR
// IMAGE is the update.exe to show (the shipped image, whose trailer asks for
// update.stf); OUTDIR receives NAME.bmp for each window. Prints one line
// per window, fields separated by tabs:
//   NAME  WIDTHxHEIGHT  EXIT-CODE  BITS  "CAPTION"  "TEXT"
// BITS is 32 or 64, the kind of process that showed it; CAPTION and TEXT
// are quoted, with quote, backslash, tab, CR and LF written as \" \\ \t
// \r \n. Each run happens
// in C:\kvgallery\NAME with the trees an update writes cleared before and
// after; the registry it works in must be a test prefix's.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "format/product.h"
#include "format/stf.h"
#include "folders.h"
#include "harness.h"
#include "registry_trees.h"
#include "win32_text.h"

namespace {

const char work_root[] = "C:\\kvgallery";
const int margin = 12; // pixels of the backdrop around each window

bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string valid_stf()
{
    const stf_pair pairs[] = { { "STR_1", "Hallo" }, { "EXTRA_STR_DEFCAPTION", "Archiv" } };
    std::string out(stf_write("DE", pairs, 2, nullptr, 0), '\0');
    stf_write("DE", pairs, 2, (unsigned char *)&out[0], out.size());
    return out;
}

// The screen's pixels in rect as a 24-bit bottom-up BMP file.
std::string grab(const RECT &rect)
{
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const int stride = (width * 3 + 3) & ~3;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = (DWORD)(stride * height);
    void *bits = nullptr;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, (BITMAPINFO *)&info, DIB_RGB_COLORS, &bits, NULL, 0);
    std::string file;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT)) {
            GdiFlush();
            BITMAPFILEHEADER header = {};
            header.bfType = 0x4D42; // "BM"
            header.bfOffBits = sizeof header + sizeof info;
            header.bfSize = header.bfOffBits + info.biSizeImage;
            file.append((const char *)&header, sizeof header);
            file.append((const char *)&info, sizeof info);
            file.append((const char *)bits, info.biSizeImage);
        }
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return file;
}

struct shot {
    std::string name;
    bool taken = false;
    int width = 0, height = 0;
    std::string caption, text;
    std::string error;
};

// Copies a window and its surroundings once what the screen shows has
// settled: the window is on the screen before it has painted, and Wine
// hands a painted window to the X server a moment later.
void take(HWND window, const std::string &folder, shot &s)
{
    RECT rect, desk;
    if (!GetWindowRect(window, &rect) || !GetWindowRect(GetDesktopWindow(), &desk)) {
        s.error = "cannot read the window's rectangle";
        return;
    }
    rect.left = rect.left - margin < desk.left ? desk.left : rect.left - margin;
    rect.top = rect.top - margin < desk.top ? desk.top : rect.top - margin;
    rect.right = rect.right + margin > desk.right ? desk.right : rect.right + margin;
    rect.bottom = rect.bottom + margin > desk.bottom ? desk.bottom : rect.bottom + margin;
    Sleep(300);
    std::string before = grab(rect), now;
    for (int tries = 0; tries < 20; tries++) {
        Sleep(150);
        now = grab(rect);
        if (now == before)
            break;
        before = now;
    }
    if (now.empty()) {
        s.error = "cannot copy the screen";
        return;
    }
    if (!write_file(folder + "\\" + s.name + ".bmp", now)) {
        s.error = "cannot write " + folder + "\\" + s.name + ".bmp";
        return;
    }
    s.taken = true;
    s.width = rect.right - rect.left;
    s.height = rect.bottom - rect.top;
}

// The texts of a dialog's controls, one a line; an icon's resource name is
// no text.
std::string child_texts(HWND window)
{
    std::string text;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            continue;
        char buf[256] = "";
        GetWindowTextA(child, buf, sizeof buf);
        if (*buf)
            text += text.empty() ? buf : std::string("\n") + buf;
    }
    return text;
}

enum stf_file { no_stf, stf_without_marker, stf_with_bad_checksum };

struct situation {
    const char *name;
    const char *tail;         // update.exe's command line after its path
    bool wait_window;         // the wait window, at the first registry write
    bool refuse_registration; // the registry refuses the version key under a volatile product key
    stf_file update_stf;      // the update.stf beside update.exe
};

const situation situations[] = {
    { "wait-window", "DoUpdate", true, false, no_stf },
    { "usage-message", "", false, false, no_stf },
    { "warning", "DoUpdate", false, true, no_stf },
    { "invalid-translation", "DoUpdate", false, false, stf_without_marker },
    { "invalid-checksum", "DoUpdate", false, false, stf_with_bad_checksum },
};

bool show(const situation &sit, const std::string &image, const std::string &out_folder)
{
    clear_updater_trees();
    const std::string folder = std::string(work_root) + "\\" + sit.name;
    remove_folder(folder);
    CreateDirectoryA(work_root, NULL);
    CreateDirectoryA(folder.c_str(), NULL);
    const std::string exe = folder + "\\update.exe";
    if (!CopyFileA(image.c_str(), exe.c_str(), FALSE)) {
        fprintf(stderr, "kvgallery: cannot copy %s to %s\n", image.c_str(), exe.c_str());
        return false;
    }
    write_file(folder + "\\update.inf", "[update]\r\nrelease=2.5\r\n");
    if (sit.refuse_registration && make_volatile(HKEY_CURRENT_USER, PRODUCT_KEY) != ERROR_SUCCESS) {
        fprintf(stderr, "kvgallery: cannot make %s volatile\n", PRODUCT_KEY);
        return false;
    }
    if (sit.update_stf != no_stf) {
        std::string stf = valid_stf();
        if (sit.update_stf == stf_without_marker)
            stf.replace(0, STF_MARKER_SIZE, "{stf2}");
        else
            stf[STF_HEADER_SIZE + 1] ^= 1; // a body byte: the checksum no longer matches
        write_file(folder + "\\update.stf", stf);
    }

    shot s;
    s.name = sit.name;
    run_options options;
    options.directory = utf8_from_ansi(folder);
    if (sit.wait_window) {
        options.stop_module = "advapi32.dll";
        options.stop_function = "RegCreateKeyExA";
        options.calls_from_image_only = true;
        options.on_call = [&](HANDLE process, HANDLE) {
            if (s.taken || !s.error.empty())
                return true;
            HWND wait = wait_window(GetProcessId(process));
            if (!wait) {
                s.error = "no wait window at the first registry write";
                return true;
            }
            char caption[256] = "";
            GetWindowTextA(wait, caption, sizeof caption);
            s.caption = caption;
            s.text = child_texts(wait);
            take(wait, out_folder, s);
            return true;
        };
    } else {
        options.on_box = [&](HWND box, const seen_box &seen) {
            if (s.taken || !s.error.empty())
                return;
            s.caption = seen.caption;
            s.text = seen.text;
            // As the user sees it: the box in front, with an active caption
            // (the harness's process took the focus when it started).
            SetForegroundWindow(box);
            take(box, out_folder, s);
        };
    }
    const std::string exe_utf8 = utf8_from_ansi(exe);
    std::string command_line = "\"" + exe_utf8 + "\"";
    if (*sit.tail)
        command_line += std::string(" ") + sit.tail;
    run_result r = run_debuggee(exe_utf8, command_line, options);
    clear_updater_trees();
    remove_folder(folder);
    if (!r.started || r.timed_out) {
        fprintf(stderr, "kvgallery: %s: update.exe %s\n", sit.name, r.started ? "did not end" : "did not start");
        return false;
    }
    if (!s.taken) {
        fprintf(stderr, "kvgallery: %s: %s\n", sit.name, s.error.empty() ? "no window seen" : s.error.c_str());
        return false;
    }
    printf("%s\t%dx%d\t%lu\t%d\t\"%s\"\t\"%s\"\n", s.name.c_str(), s.width, s.height, (unsigned long)r.exit_code,
           r.image_is_32bit ? 32 : 64, escaped(s.caption).c_str(), escaped(s.text).c_str());
    fflush(stdout);
    return true;
}

// A plain desktop behind the windows: a bare X display has none, and the
// margins would show whatever was drawn there last.
LRESULT CALLBACK backdrop_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcA(window, message, w, l);
}

HWND make_backdrop()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = backdrop_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = CreateSolidBrush(RGB(58, 110, 165));
    wc.lpszClassName = "kvgallery_backdrop";
    if (!RegisterClassA(&wc))
        return NULL;
    RECT desk;
    GetWindowRect(GetDesktopWindow(), &desk);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, "", WS_POPUP,
                                  desk.left, desk.top, desk.right - desk.left, desk.bottom - desk.top,
                                  NULL, NULL, wc.hInstance, NULL);
    if (window) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
    }
    return window;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kvgallery IMAGE OUTDIR\n");
        return 2;
    }
    const std::string image = argv[1], out_folder = argv[2];
    HWND backdrop = make_backdrop();
    if (!backdrop) {
        fprintf(stderr, "kvgallery: cannot make the backdrop window (error %lu)\n", GetLastError());
        return 1;
    }
    // The runs go on in a thread of their own, this one keeps the backdrop
    // painted whenever a closed window uncovers it.
    const DWORD main_thread = GetCurrentThreadId();
    bool all = true;
    std::thread runs([&] {
        for (const situation &sit : situations)
            all = show(sit, image, out_folder) && all;
        PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
    });
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    runs.join();
    DestroyWindow(backdrop);
    RemoveDirectoryA(work_root);
    return all ? 0 : 1;
}
