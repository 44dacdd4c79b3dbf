/*
 * Checks each watched call on entry, while its arguments are still in place, against what the
 * image holds at that moment: open keys, heap blocks and one loaded library. A handle, block or
 * module exists only once its function has returned, so on_call hands a check to the at_return
 * callback, and that check records the result. Closing, freeing and unloading update the records
 * on entry. Broken rules gather as sentences in the run_audit given to the constructor, and
 * on_exit adds one for everything still held.
 */
#include "audit.h"

#include <cstdio>

#include "harness.h"
#include "harness/debuggee.h"

namespace {

// The order must match all_functions, since on_call switches on an index into that table. MALLOC
// has to stay the first of the heap's two, because the constructor cuts the table there.
enum function_index {
    REG_CREATE_KEY, REG_OPEN_KEY, REG_CLOSE_KEY, REG_SET_VALUE,
    LOAD_LIBRARY, LOAD_LIBRARY_EX, FREE_LIBRARY,
    MALLOC, FREE,
};

// By function_index; the heap's two come last.
const audited_function all_functions[] = {
    { "advapi32.dll", "RegCreateKeyExA" }, { "advapi32.dll", "RegOpenKeyExA" },
    { "advapi32.dll", "RegCloseKey" },     { "advapi32.dll", "RegSetValueExA" },
    { "kernel32.dll", "LoadLibraryA" },    { "kernel32.dll", "LoadLibraryExA" },
    { "kernel32.dll", "FreeLibrary" },
    { "msvcrt.dll", "malloc" },            { "msvcrt.dll", "free" },
};

std::string hex(DWORD64 value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

// The predefined roots, as a 32-bit image passes them too (zero-extended).
const char *root_name(DWORD64 handle)
{
    // A 64-bit image passes a root sign-extended, 0xFFFFFFFF80000001 for HKCU; the cast drops the
    // upper half, so both widths meet the same case.
    switch ((DWORD)handle) {
    case 0x80000000: return "HKCR";
    case 0x80000001: return "HKCU";
    case 0x80000002: return "HKLM";
    case 0x80000003: return "HKU";
    }
    return NULL;
}

} // namespace

// Text as text, other bytes as \xNN, so that a missing NUL stands out.
std::ostream &operator<<(std::ostream &out, const value_write &write)
{
    out << "{ " << write.key << ", \"" << write.name << "\", type " << write.type << ", \"";
    char byte[8];
    // Taken as unsigned, a byte such as 0xE9 stays positive and prints as \xe9. A quote is written
    // as \x22, so it can't be taken for the end of the text.
    for (unsigned char c : write.bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"')
            out << (char)c;
        else {
            snprintf(byte, sizeof byte, "\\x%02x", c);
            out << byte;
        }
    }
    return out << "\" }";
}

// Without the heap the table ends before MALLOC, which leaves seven functions instead of nine; the
// indexes of those seven stay the same.
call_auditor::call_auditor(HANDLE process, bool is_32bit, bool heap, run_audit &out)
    : process_(process), is_32bit_(is_32bit), out_(out),
      functions_(all_functions, all_functions + (heap ? MALLOC + 2 : MALLOC))
{
    out_.watched = true;
    out_.heap_watched = heap;
}

void call_auditor::fault(const std::string &sentence)
{
    out_.faults.push_back(sentence);
}

// Gives 0 for a null address and for a failed read alike.
DWORD64 call_auditor::read_pointer(DWORD64 address) const
{
    DWORD64 value = 0; // a 32-bit pointer fills the lower half
    SIZE_T got = 0;
    if (!address || !ReadProcessMemory(process_, (const void *)address, &value, is_32bit_ ? 4 : 8, &got))
        return 0;
    return value;
}

// Roots are tried first, then the keys recorded as open; an unknown handle still gets a readable
// name, such as "key 0x1c".
std::string call_auditor::key_name(DWORD64 handle) const
{
    if (const char *root = root_name(handle))
        return root;
    auto open = keys_.find(handle);
    return open != keys_.end() ? open->second : "key " + hex(handle);
}

// Every call but the library's own FreeLibrary, made while the library is
// loaded, breaks the rule that it is freed at once.
void call_auditor::before_call(const char *call, bool frees_library)
{
    if (library_ && !frees_library)
        fault(std::string(call) + " called while " + library_name_
              + " is loaded; the library is to be freed at once, before any other call");
}

void call_auditor::on_call(size_t index, HANDLE thread, DWORD64 return_address, const at_return &then)
{
    const char *call = functions_[index].name;
    // This runs before the switch changes library_, so a second load while one library is held is
    // a fault. Freeing some other module meanwhile gives two faults, one here and one in its own
    // case.
    before_call(call, index == FREE_LIBRARY
                          && call_argument(process_, thread, 0) == library_);
    switch (index) {
    case REG_CREATE_KEY:
    case REG_OPEN_KEY: {
        // Built from the parent's recorded name, so a key opened below another key carries the
        // whole path from its root.
        const std::string name = key_name(call_argument(process_, thread, 0)) + "\\"
                                 + debuggee_string(process_, call_argument(process_, thread, 1));
        if (!keys_.empty())
            fault(std::string(call) + " of " + name + " while " + keys_.begin()->second
                  + " is still open; at most one key is open at a time");
        // The address for the new handle is the last argument, number 7 of RegCreateKeyExA and
        // number 4 of RegOpenKeyExA. It is fetched now because the arguments may be gone after the
        // return.
        const DWORD64 out_pointer = call_argument(process_, thread, index == REG_CREATE_KEY ? 7 : 4);
        then(return_address, [=](HANDLE returned) {
            thread_context context(process_, returned, is_32bit_);
            if (context.ok() && (LONG)context.result() == ERROR_SUCCESS)
                keys_[read_pointer(out_pointer)] = name;
        });
        break;
    }
    case REG_CLOSE_KEY: {
        // Closing a key twice is a fault the second time, since the first close already took the
        // handle out of keys_.
        const DWORD64 key = call_argument(process_, thread, 0);
        if (!keys_.erase(key))
            fault("RegCloseKey of " + key_name(key) + ", which is not a key the image holds open");
        break;
    }
    case REG_SET_VALUE: {
        value_write write;
        const DWORD64 key = call_argument(process_, thread, 0), data = call_argument(process_, thread, 4);
        const DWORD length = (DWORD)call_argument(process_, thread, 5);
        write.key = key_name(key);
        write.name = debuggee_string(process_, call_argument(process_, thread, 1));
        write.type = (DWORD)call_argument(process_, thread, 3);
        // A null pointer or a length above 1 MiB (1048576) leaves the bytes empty, so a wild
        // length can't force a huge allocation.
        write.bytes.resize(data && length <= (1u << 20) ? length : 0);
        SIZE_T got = 0;
        if (!write.bytes.empty()
            && !ReadProcessMemory(process_, (const void *)data, &write.bytes[0], write.bytes.size(), &got))
            write.bytes.clear();
        // "abc" has 3 characters and must be written with length 4; both 3 and 5 are faults.
        if (write.type == REG_SZ || write.type == REG_EXPAND_SZ) {
            const size_t text = debuggee_string(process_, data).size();
            if (length != text + 1)
                fault("RegSetValueExA of " + write.key + " value \"" + write.name + "\": a text of "
                      + std::to_string(text) + " characters written with length " + std::to_string(length)
                      + "; the length counts the NUL, " + std::to_string(text + 1));
        }
        // Recorded on entry, so a write that the registry then refuses is listed too.
        out_.writes.push_back(write);
        break;
    }
    case LOAD_LIBRARY:
    case LOAD_LIBRARY_EX: {
        const std::string name = debuggee_string(process_, call_argument(process_, thread, 0));
        then(return_address, [=](HANDLE returned) {
            thread_context context(process_, returned, is_32bit_);
            if (context.ok() && context.result()) {
                library_ = context.result();
                library_name_ = name + " (" + call + ")";
            }
        });
        break;
    }
    case FREE_LIBRARY: {
        const DWORD64 module = call_argument(process_, thread, 0);
        // The test for null matters when no library is held: library_ is 0 then, and
        // FreeLibrary(NULL) would otherwise count as a match.
        if (module && module == library_)
            library_ = 0;
        else
            fault("FreeLibrary of " + hex(module) + ", which is not a library the image loaded");
        break;
    }
    case MALLOC: {
        const DWORD64 size = call_argument(process_, thread, 0);
        then(return_address, [=](HANDLE returned) {
            thread_context context(process_, returned, is_32bit_);
            if (context.ok() && context.result())
                blocks_[context.result()] = size;
        });
        break;
    }
    case FREE: {
        const DWORD64 block = call_argument(process_, thread, 0);
        // Freeing a null pointer is legal in C and passes. Erasing the block here lets malloc give
        // the same address out again as a new entry.
        if (block && !blocks_.erase(block))
            fault("free of " + hex(block) + ", which is not a block malloc gave the image");
        break;
    }
    }
}

void call_auditor::on_exit(bool ran_out)
{
    if (!ran_out)
        return;
    for (const auto &key : keys_)
        fault(key.second + " is still open when the process ends; every key opened is closed");
    for (const auto &block : blocks_)
        fault("a block of " + std::to_string(block.second) + " bytes that malloc gave is never freed");
    if (library_)
        fault(library_name_ + " is still loaded when the process ends; it is freed at once");
}
