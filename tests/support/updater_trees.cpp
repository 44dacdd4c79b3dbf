#include "updater_trees.h"

#include "format/product.h"

const updater_tree updater_trees[5] = {
    { "HKEY_CURRENT_USER", VENDOR_KEY },
    { "HKEY_LOCAL_MACHINE", APP_PATHS_KEY },
    { "HKEY_CURRENT_USER", WINZIP_VENDOR_KEY },
    { "HKEY_CLASSES_ROOT", FILE_TYPE_EXTENSION },
    { "HKEY_CLASSES_ROOT", FILE_TYPE_CLASS },
};
