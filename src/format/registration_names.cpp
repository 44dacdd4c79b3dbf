// The roots' names and the trees a run writes, for kvnupd and the tests;
// in a file of its own so that the updater's image, which never prints
// them, does not carry them.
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

#include "product.h"

const update_tree update_trees[UPDATE_TREE_COUNT] = {
    { ROOT_CURRENT_USER, VENDOR_KEY },
    { ROOT_LOCAL_MACHINE, APP_PATHS_KEY },
    { ROOT_CURRENT_USER, WINZIP_VENDOR_KEY },
    { ROOT_CLASSES_ROOT, FILE_TYPE_EXTENSION },
    { ROOT_CLASSES_ROOT, FILE_TYPE_CLASS },
};
