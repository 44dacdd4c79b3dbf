// libFuzzer target: the REGEDIT4 writer behind kvnupd preview.
// Input: one byte choosing a known code page, then records, each
//   key (1 byte, one of four keys; 0xFF: a comment of the 64 bytes that follow)
//   type (1 byte), name length (1 byte), name, data length (1 byte), data;
//   a name length of 0xFF is followed by the real length, and the name is
//   repeated to 16,380 characters and more (twice in an input at most, to
//   keep the target fast).
// What the file says must be exactly what the writes left: the file read
// back with a strict reader, in the code page as Windows reads it, gives,
// key by key, each value once, with the
// name first written and the data last written (names and strings as the
// registry holds them), and nothing for the names the registry refuses.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "format/product.h"
#include "reg_model.h"
#include "regedit4_reader.h"

namespace {

const char *const keys[] = { "HKEY_CURRENT_USER\\" VERSION_KEY "\\" TRANSLATION_SUBKEY,
                             "HKEY_CURRENT_USER\\" VERSION_KEY "\\" SETTINGS_SUBKEY,
                             "HKEY_CLASSES_ROOT\\" FILE_TYPE_CLASS "\\Shell\\Open\\Command",
                             "HKEY_CURRENT_USER\\" VERSION_KEY "\\" DEFAULT_SETTINGS_SUBKEY };

// The registry as this target sees it, kept apart from the model; only
// the names' folding is the model's (checked against a real registry
// by the preview test under Wine).
struct expected_value {
    std::string key, name;
    unsigned type;
    std::string data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const std::vector<int> &codepages = known_codepages();
    int codepage = codepages[data[0] % codepages.size()];
    reg_model model(codepage);
    std::vector<expected_value> expected;
    std::map<std::pair<std::string, std::u16string>, size_t> where;
    size_t at = 1;
    int long_names = 0;
    auto take = [&](size_t n) {
        std::string s((const char *)data + at, n <= size - at ? n : size - at);
        at += s.size();
        return s;
    };
    while (at < size) {
        unsigned char which = (unsigned char)take(1)[0];
        if (which == 0xFF) {
            model.comment(take(64));
            continue;
        }
        std::string key = keys[which % 4];
        std::string t = take(1), n = take(1);
        if (t.empty() || n.empty())
            break;
        bool long_name = (unsigned char)n[0] == 0xFF;
        if (long_name && (n = take(1)).empty())
            break;
        std::string name = take((unsigned char)n[0]);
        std::string d = take(1);
        std::string value = d.empty() ? std::string() : take((unsigned char)d[0]);
        unsigned type = (unsigned char)t[0];
        if (long_name && !name.empty() && long_names++ < 2) {
            while (codepage_to_utf16(codepage, name).size() < 16380)
                name += name;
        }
        if (name.find('\0') != std::string::npos)
            name.resize(name.find('\0')); // value names are C strings
        model.value(key, name.c_str(), type, value);

        std::u16string fold = registry_name_key(name, codepage);
        if (fold.size() > REGISTRY_MAX_VALUE_NAME)
            continue;
        auto found = where.find({ key, fold });
        // What the registry holds: a string as Windows converts it, and
        // every name so.
        std::string held = type == 1 || type == 2 ? registry_stored(value, codepage) : value;
        if (found != where.end()) {
            expected[found->second].type = type;
            expected[found->second].data = held;
        } else {
            where[{ key, fold }] = expected.size();
            expected.push_back({ key, registry_stored(name, codepage), type, held });
        }
    }

    std::string text = model.render();
    std::vector<regedit4_value> values;
    std::string error;
    if (!read_regedit4(text, values, error, codepage))
        __builtin_trap();
    if (values.size() != expected.size())
        __builtin_trap();
    for (size_t i = 0; i < values.size(); i++) {
        const regedit4_value &v = values[i];
        const expected_value &e = expected[i];
        // A dword reads back as type 4 only when it has four bytes; the
        // writer gives other lengths in hex.
        if (v.key != e.key || v.is_default != e.name.empty() || v.name != e.name || v.type != e.type
            || v.data != e.data)
            __builtin_trap();
    }
    return 0;
}
