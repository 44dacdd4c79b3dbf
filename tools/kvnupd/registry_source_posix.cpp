#include "registry_source.h"

std::unique_ptr<registry_items> live_registry_items(const std::vector<std::string> &, std::string &why)
{
    why = "the live registry is read on Windows only (kvnupd.exe)";
    return nullptr;
}
