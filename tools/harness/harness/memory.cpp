// The debuggee's memory and its modules' exports, read and written from
// the debugger.
#include <cstring>

#include "harness.h"
#include "harness/debuggee.h"

namespace {

// Wine's 32-bit side runs under qemu here, and the emulator keeps the code
// it has translated: a patched byte is seen only once the page's protection
// has changed. Toggling it costs nothing on a 64-bit debuggee.
void forget_translated_code(HANDLE process, DWORD64 address)
{
    DWORD old = 0, ignored = 0;
    if (VirtualProtectEx(process, (void *)address, 1, PAGE_READONLY, &old))
        VirtualProtectEx(process, (void *)address, 1, old, &ignored);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

} // namespace

bool write_byte(HANDLE process, DWORD64 address, BYTE value)
{
    SIZE_T done = 0;
    DWORD old = 0;
    VirtualProtectEx(process, (void *)address, 1, PAGE_EXECUTE_READWRITE, &old);
    bool ok = WriteProcessMemory(process, (void *)address, &value, 1, &done) && done == 1;
    VirtualProtectEx(process, (void *)address, 1, old, &old);
    FlushInstructionCache(process, (void *)address, 1);
    forget_translated_code(process, address);
    return ok;
}

bool read_memory(HANDLE process, DWORD64 address, void *buffer, SIZE_T size)
{
    SIZE_T got = 0;
    return ReadProcessMemory(process, (const void *)address, buffer, size, &got) && got == size;
}

bool debuggee_is_32bit(HANDLE process)
{
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

DWORD64 debuggee_copy(HANDLE process, const std::string &bytes)
{
    void *at = VirtualAllocEx(process, NULL, bytes.size() + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T done = 0;
    if (!at || !WriteProcessMemory(process, at, bytes.data(), bytes.size(), &done) || done != bytes.size())
        return 0;
    return (DWORD64)at;
}

std::string debuggee_string(HANDLE process, DWORD64 address)
{
    // Read a piece at a time, never across a page boundary, where the next
    // page may be unreadable: each read is a round trip to the wineserver.
    std::string text;
    while (address) {
        char piece[256];
        SIZE_T size = 4096 - (SIZE_T)(address % 4096);
        if (size > sizeof piece)
            size = sizeof piece;
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, (const void *)address, piece, size, &got) || got == 0)
            break;
        size_t n = strnlen(piece, got);
        text.append(piece, n);
        if (n < got)
            break;
        address += got;
    }
    return text;
}

bool read_exports(HANDLE process, DWORD64 base, module_exports &m)
{
    IMAGE_DOS_HEADER dos;
    DWORD signature = 0;
    IMAGE_FILE_HEADER file;
    if (!read_memory(process, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE
        || !read_memory(process, base + dos.e_lfanew, &signature, sizeof signature)
        || signature != IMAGE_NT_SIGNATURE
        || !read_memory(process, base + dos.e_lfanew + 4, &file, sizeof file))
        return false;
    DWORD64 optional = base + dos.e_lfanew + 4 + sizeof file;
    IMAGE_DATA_DIRECTORY exports = {};
    if (file.Machine == IMAGE_FILE_MACHINE_I386) {
        IMAGE_OPTIONAL_HEADER32 h;
        if (!read_memory(process, optional, &h, sizeof h))
            return false;
        exports = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else {
        IMAGE_OPTIONAL_HEADER64 h;
        if (!read_memory(process, optional, &h, sizeof h))
            return false;
        exports = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    IMAGE_EXPORT_DIRECTORY dir;
    if (!exports.VirtualAddress || !read_memory(process, base + exports.VirtualAddress, &dir, sizeof dir))
        return false;
    m.base = base;
    m.directory = exports.VirtualAddress;
    m.directory_size = exports.Size;
    m.name = lower(debuggee_string(process, base + dir.Name));
    return true;
}

DWORD64 find_export(HANDLE process, const std::vector<module_exports> &modules,
                    std::string module, const std::string &function, int depth)
{
    module = lower(module);
    if (module.find('.') == std::string::npos)
        module += ".dll";
    for (const module_exports &m : modules) {
        if (m.name != module)
            continue;
        IMAGE_EXPORT_DIRECTORY dir;
        if (!read_memory(process, m.base + m.directory, &dir, sizeof dir))
            return 0;
        // The name table is sorted: a binary search reads a dozen names, not
        // a thousand.
        std::vector<DWORD> names(dir.NumberOfNames);
        if (names.empty()
            || !read_memory(process, m.base + dir.AddressOfNames, names.data(), 4 * names.size()))
            return 0;
        size_t low = 0, high = names.size();
        while (low < high) {
            size_t i = (low + high) / 2;
            int order = debuggee_string(process, m.base + names[i]).compare(function);
            if (order < 0) {
                low = i + 1;
                continue;
            }
            if (order > 0) {
                high = i;
                continue;
            }
            WORD ordinal = 0;
            DWORD function_rva = 0;
            if (!read_memory(process, m.base + dir.AddressOfNameOrdinals + 2 * i, &ordinal, 2)
                || !read_memory(process, m.base + dir.AddressOfFunctions + 4 * ordinal, &function_rva, 4))
                return 0;
            if (function_rva >= m.directory && function_rva < m.directory + m.directory_size) {
                // A forwarder, "module.function": Wine's advapi32 forwards
                // its registry calls to kernelbase.
                std::string target = debuggee_string(process, m.base + function_rva);
                size_t dot = target.find('.');
                if (dot == std::string::npos || depth > 4)
                    return 0;
                return find_export(process, modules, target.substr(0, dot), target.substr(dot + 1), depth + 1);
            }
            return m.base + function_rva;
        }
        return 0;
    }
    return 0;
}
