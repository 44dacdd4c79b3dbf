// The resource rules that every run of the updater keeps, watched call by
// call at the image's own calls (those whose return address lies in the
// image): every key opened is closed and at most one is open at a time;
// every block taken with malloc is freed; the archive library is freed
// before the image makes any other call; and every string value's length
// counts its NUL. A leak or a short length that Wine forgives leaves the
// registry and the files as they should be, so only the calls show it.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// One RegSetValueExA call of the image, as it made it.
struct value_write {
    std::string key;   // the key as opened: root and path, "HKCU\\SOFTWARE\\..."
    std::string name;  // empty for the default value
    DWORD type = 0;
    std::string bytes; // the cbData bytes handed over
    bool operator==(const value_write &other) const
    {
        return key == other.key && name == other.name && type == other.type && bytes == other.bytes;
    }
};
std::ostream &operator<<(std::ostream &out, const value_write &write);

struct run_audit {
    bool watched = false;             // the image's calls were watched from its start
    bool heap_watched = false;        // malloc and free among them
    std::vector<std::string> faults;  // each broken rule, a sentence naming the call
    std::vector<value_write> writes;  // every RegSetValueExA of the image, in order
};

// The function an audit stops at, found in the debuggee's modules.
struct audited_function {
    const char *module;
    const char *name;
};

// Runs a check once the call the image is in returns to it (a one-shot
// stop at the return address, given the thread stopped there).
using at_return = std::function<void(DWORD64 return_address, std::function<void(HANDLE thread)> check)>;

class call_auditor {
public:
    call_auditor(HANDLE process, bool is_32bit, bool heap, run_audit &out);

    // The functions to stop at, by index.
    const std::vector<audited_function> &functions() const { return functions_; }
    // The image entered function index, to return to return_address.
    void on_call(size_t index, HANDLE thread, DWORD64 return_address, const at_return &then);
    // The debuggee has exited; ran_out: by itself, not ended by the harness
    // (only then is whatever it still holds a leak).
    void on_exit(bool ran_out);

private:
    void before_call(const char *call, bool frees_library);
    void fault(const std::string &sentence);
    std::string key_name(DWORD64 handle) const;
    DWORD64 read_pointer(DWORD64 address) const;

    HANDLE process_;
    bool is_32bit_;
    run_audit &out_;
    std::vector<audited_function> functions_;
    std::map<DWORD64, std::string> keys_;     // open keys: handle, name
    std::map<DWORD64, DWORD64> blocks_;       // blocks taken: address, size
    DWORD64 library_ = 0;                     // the library loaded and not yet freed
    std::string library_name_;
};
