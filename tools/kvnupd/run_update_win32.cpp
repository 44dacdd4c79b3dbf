#include <windows.h>

#include "exit_codes.h"
#include "files_platform.h"
#include "format/product.h"
#include "report.h"
#include "run_update.h"

namespace {

const wchar_t app_paths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" MAIN_PROGRAM_NAME;

// A string value of HKLM, in one view; "" when there is none.
std::wstring machine_string(const wchar_t *key, const wchar_t *name, REGSAM view)
{
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS)
        return L"";
    DWORD type = 0, size = 0;
    std::wstring value;
    if (RegQueryValueExW(k, name, NULL, &type, NULL, &size) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)
        && size >= sizeof(wchar_t)) {
        value.resize(size / sizeof(wchar_t));
        if (RegQueryValueExW(k, name, NULL, &type, (BYTE *)&value[0], &size) != ERROR_SUCCESS)
            value.clear();
        value.resize(wcsnlen(value.c_str(), value.size()));
        if (type == REG_EXPAND_SZ && !value.empty()) {
            DWORD n = ExpandEnvironmentStringsW(value.c_str(), NULL, 0);
            std::wstring expanded(n, L'\0');
            if (n && ExpandEnvironmentStringsW(value.c_str(), &expanded[0], n) == n) {
                expanded.resize(n - 1);
                value = expanded;
            }
        }
    }
    RegCloseKey(k);
    return value;
}

std::wstring environment(const wchar_t *name)
{
    DWORD n = GetEnvironmentVariableW(name, NULL, 0);
    std::wstring value(n, L'\0');
    if (!n || GetEnvironmentVariableW(name, &value[0], n) != n - 1)
        return L"";
    value.resize(n - 1);
    return value;
}

kelvane_folder find_kelvane()
{
    std::vector<std::wstring> candidates = {
        machine_string(app_paths, L"Path", KEY_WOW64_64KEY),
        machine_string(app_paths, L"Path", KEY_WOW64_32KEY),
    };
    for (const wchar_t *program_files : { L"ProgramFiles(x86)", L"ProgramFiles" }) {
        std::wstring base = environment(program_files);
        candidates.push_back(base.empty() ? L"" : base + L"\\" PRODUCT_NAME);
    }
    kelvane_folder found;
    for (std::wstring c : candidates) {
        while (c.size() > 3 && (c.back() == L'\\' || c.back() == L'/'))
            c.pop_back();
        if (c.empty())
            continue;
        found.looked_in.push_back(platform::narrow(c));
        DWORD attributes = GetFileAttributesW((c + L"\\" UPDATE_EXE_NAME).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            found.folder = found.looked_in.back();
            break;
        }
    }
    return found;
}

} // namespace

int run_update_command()
{
    kelvane_folder k = find_kelvane();
    if (k.folder.empty()) {
        std::string where;
        for (const std::string &f : k.looked_in)
            where += (where.empty() ? "" : ", ") + f;
        return refuse("no " UPDATE_EXE_NAME " in Kelvane's folder: looked in " + (where.empty() ? "no folder" : where)
                      + " (Kelvane's App Paths entry names none, and neither Program Files folder holds Kelvane)");
    }
    // As Kelvane starts it: from its folder, with the application's name
    // given, so that the command line reaches it as written.
    const std::wstring folder = platform::wide(k.folder), image = folder + L"\\" UPDATE_EXE_NAME;
    std::wstring command = L"\"" + image + L"\" DoUpdate";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(image.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, folder.c_str(), &si, &pi)) {
        DWORD error = GetLastError();
        return refuse(k.folder + "\\" UPDATE_EXE_NAME ": cannot be started (error " + std::to_string(error) + ")");
    }
    DWORD code = 0;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    note("ran \"" + k.folder + "\\" UPDATE_EXE_NAME "\" DoUpdate: it ended with " + std::to_string((int)code));
    return (int)code;
}
