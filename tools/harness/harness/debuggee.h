// The debuggee's memory, its modules' exports and its threads' registers:
// what the harness's parts, the audit (audit.cpp) and the stand-ins
// (stand_in.cpp) work with. Tests call harness.h alone.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// True when the debuggee is a 32-bit process (run by Wine's 32-bit side,
// here under emulation).
bool debuggee_is_32bit(HANDLE process);

bool read_memory(HANDLE process, DWORD64 address, void *buffer, SIZE_T size);
// Writes one byte of code (an int3 or the byte it replaced), seen at once
// by a 32-bit debuggee under the emulator too.
bool write_byte(HANDLE process, DWORD64 address, BYTE value);

// What the harness knows of one module mapped in the debuggee.
struct module_exports {
    DWORD64 base = 0;
    DWORD directory = 0, directory_size = 0; // RVA and size of the export directory
    std::string name;                        // lower case, from the export directory
};

// The module mapped at base, if it has an export directory.
bool read_exports(HANDLE process, DWORD64 base, module_exports &m);
// The address of function in module (".dll" added when it has no
// extension) among the modules, a forwarded export followed; 0 when not
// found.
DWORD64 find_export(HANDLE process, const std::vector<module_exports> &modules, std::string module,
                    const std::string &function, int depth = 0);

// The registers of a stopped thread of the debuggee, a 64-bit one or a
// 32-bit one (read with the WoW64 calls) alike: read when made, changed
// here, and set in the thread by write().
class thread_context {
public:
    thread_context(HANDLE process, HANDLE thread, bool is_32bit);
    thread_context(HANDLE process, HANDLE thread); // asks the process its width
    bool ok() const { return ok_; }                // the registers were read
    bool is_32bit() const { return is_32bit_; }
    DWORD word_size() const { return is_32bit_ ? 4 : 8; } // a stack slot's bytes

    DWORD64 ip() const;
    DWORD64 sp() const;
    void set_ip(DWORD64 ip);
    void set_sp(DWORD64 sp);
    DWORD64 result() const;         // the function result register
    void set_result(DWORD64 value);
    void set_trap(bool on);         // single-step the next instruction

    // x64 passes a call's first four integer arguments in registers: the
    // register that holds argument n, or NULL when it lies on the stack.
    DWORD64 *argument_register(int n);
    // The stack's slot i above the stack pointer, zero-extended. At a
    // function's first instruction slot 0 holds the return address and slot
    // n + 1 argument n (x64 keeps slots for the four in registers).
    bool read_stack(int i, DWORD64 &value) const;
    bool write_stack(int i, DWORD64 value) const;

    bool write(); // nothing is written when the registers could not be read

private:
    HANDLE process_, thread_;
    bool is_32bit_, ok_;
    CONTEXT wide_ = {};
    WOW64_CONTEXT narrow_ = {};
};
