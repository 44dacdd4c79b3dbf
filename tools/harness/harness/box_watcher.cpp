// The box watcher, the wait window's finder and box_answerer.
#include "harness/box_watcher.h"

#include <cstring>

namespace {

// Passed through the LPARAM of EnumWindows: the process to look for goes in, the window comes out.
struct find_wait {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK child_says_updating(HWND child, LPARAM param)
{
    char text[64] = "";
    GetWindowTextA(child, text, sizeof text);
    if (strcmp(text, "Updating System") == 0) {
        *(bool *)param = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK look_for_wait_window(HWND window, LPARAM param)
{
    find_wait *find = (find_wait *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    // Message boxes are dialogs of class #32770 too; the missing OK button tells the wait window
    // from them.
    if (pid == find->pid && strcmp(cls, "#32770") == 0 && !GetDlgItem(window, IDOK)) {
        bool updating = false;
        EnumChildWindows(window, child_says_updating, (LPARAM)&updating);
        if (updating) {
            find->found = window;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CALLBACK answer_box(HWND window, LPARAM param)
{
    box_watch *watch = (box_watch *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    // With pid 0 the harness's own process is left out, so its own dialogs are never answered.
    bool watched = watch->pid ? pid == watch->pid : pid != GetCurrentProcessId();
    if (!watched || strcmp(cls, "#32770") != 0 || !GetDlgItem(window, IDOK) || !IsWindowVisible(window))
        return TRUE;
    std::lock_guard<std::mutex> hold(watch->lock);
    // An answered box can still be on the screen at the next pass, 5 ms later; without this it
    // would be recorded and answered twice.
    if (watch->answered.count(window))
        return TRUE;
    seen_box box;
    char buf[4096];
    buf[0] = 0;
    GetWindowTextA(window, buf, sizeof buf);
    box.caption = buf;
    buf[0] = 0;
    GetDlgItemTextA(window, 0xFFFF, buf, sizeof buf);
    box.text = buf;
    box.wait_window_open = wait_window(pid) != NULL;
    if (*watch->on_box)
        (*watch->on_box)(window, box);
    watch->boxes.push_back(box);
    watch->answered.insert(window);
    // Posted rather than sent, so the watcher doesn't wait for the other process to handle it.
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

} // namespace

HWND wait_window(DWORD process_id)
{
    find_wait find = { process_id, NULL };
    EnumWindows(look_for_wait_window, (LPARAM)&find);
    return find.found;
}

// Only the hook's address is kept, so the hook must outlive the watcher. Both fields are set
// before the thread starts, since it reads them at once.
box_watcher::box_watcher(DWORD pid, const box_hook &on_box)
{
    watch_.pid = pid;
    watch_.on_box = &on_box;
    thread_ = std::thread([this] {
        while (!stop_) {
            EnumWindows(answer_box, (LPARAM)&watch_);
            Sleep(5);
        }
    });
}

// The boxes are read only after the join, when the thread can no longer add any. A second call, as
// from the destructor, finds nothing to join.
std::vector<seen_box> box_watcher::finish()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return watch_.boxes;
}

struct box_answerer::watch : box_watcher {
    using box_watcher::box_watcher;
};

// The watcher points at on_box_, so that member must stay declared before watch_: it is then built
// first and destroyed last, after the thread has ended.
box_answerer::box_answerer(box_hook on_box) : on_box_(std::move(on_box)), watch_(new watch(0, on_box_)) {}

box_answerer::~box_answerer() = default;

std::vector<seen_box> box_answerer::finish()
{
    return watch_->finish();
}
