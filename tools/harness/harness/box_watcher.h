// Answering message boxes from a thread of the harness's own while the
// debug loop runs.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "harness.h"

struct box_watch {
    DWORD pid;
    const box_hook *on_box;
    std::mutex lock;
    std::vector<seen_box> boxes;
    std::set<HWND> answered;
};

// Answers the debuggee's message boxes from a thread of its own while the
// debug loop runs, and keeps what each said (pid 0: those of every other
// process).
class box_watcher {
public:
    box_watcher(DWORD pid, const box_hook &on_box);
    ~box_watcher() { finish(); }

    // Stops watching; the boxes answered, in order.
    std::vector<seen_box> finish();

private:
    box_watch watch_;
    std::atomic<bool> stop_{ false };
    std::thread thread_;
};
