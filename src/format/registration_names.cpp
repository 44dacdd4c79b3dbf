// The roots' names, for kvnupd's preview and the tests; in a file of its
// own so that the updater's image, which never prints them, does not carry
// them.
#include "registration.h"

const char *registration_root_name(reg_root root)
{
    switch (root) {
    case ROOT_CURRENT_USER:  return "HKEY_CURRENT_USER";
    case ROOT_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case ROOT_CLASSES_ROOT:  return "HKEY_CLASSES_ROOT";
    }
    return "";
}
