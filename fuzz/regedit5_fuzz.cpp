// libFuzzer target: the reader of the registry exports behind kvnupd
// verify ("Windows Registry Editor Version 5.00", UTF-16LE), and verify's
// comparison over what it reads. The first byte chooses:
//   even: the rest is a file (with bit 1 set, behind the mark and header
//     that reg export writes). It is read to its end or its first refusal;
//     every key and value read must read back the same from its offset
//     (verify reads values again that way), and verify's counts of a
//     preview against it must add up.
//   odd: the rest is values, each a key (1 byte, one of four), a type
//     (1 byte), a name and data (a length byte each, then the bytes, as
//     UTF-16LE), written as Wine's reg export writes them (names and texts
//     quoted with \\ \" \n \r escaped, hex data in lines of at most 80
//     columns ending in ",\"); read back, each must be the value written.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "regfile_reader.h"
#include "verify.h"

namespace {

const char16_t *const keys[] = { u"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane",
                                 u"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5",
                                 u"HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation",
                                 u"HKEY_CLASSES_ROOT\\.kvn" };

// A preview of those keys, to hold the files against.
const char preview_text[] = "REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane]\n"
                            "\"Installed\"=dword:00000001\n\"Version\"=\"2.5\"\n\n"
                            "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5]\n@=\"x\"\n\n"
                            "[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\Translation]\n\n"
                            "[HKEY_CLASSES_ROOT\\.kvn]\n@=\"KelvaneProject\"\n\"a\"=hex(1):41,0a,00\n";

void append_units(std::string &out, const std::u16string &text)
{
    for (char16_t u : text) {
        out += (char)(u & 0xFF);
        out += (char)(u >> 8);
    }
}

std::u16string quoted(const std::u16string &text)
{
    std::u16string out = u"\"";
    for (char16_t u : text) {
        if (u == '\\' || u == '"')
            out += u'\\';
        out += u == '\n' ? std::u16string(u"\\n") : u == '\r' ? std::u16string(u"\\r") : std::u16string(1, u);
    }
    return out + u"\"";
}

// The data as reg export writes it after "=", with col the column it starts at.
std::u16string data_text(unsigned type, const std::string &data, size_t col)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        units += (char16_t)((unsigned char)data[i] | (unsigned char)data[i + 1] << 8);
    bool text = type == 1 && data.size() % 2 == 0 && !units.empty() && units.back() == 0
                && units.find(u'\0') == units.size() - 1;
    if (text)
        return quoted(units.substr(0, units.size() - 1));
    if (type == 4 && data.size() == 4) {
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", (unsigned char)data[3], (unsigned char)data[2],
                 (unsigned char)data[1], (unsigned char)data[0]);
        return std::u16string(buf, buf + 14);
    }
    char buf[24];
    int n = type == 3 ? snprintf(buf, sizeof buf, "hex:") : snprintf(buf, sizeof buf, "hex(%x):", type);
    std::u16string out(buf, buf + n);
    col += (size_t)n;
    for (size_t i = 0; i < data.size(); i++) {
        snprintf(buf, sizeof buf, "%02x", (unsigned char)data[i]);
        out += std::u16string(buf, buf + 2);
        col += 2;
        if (i + 1 == data.size())
            break;
        out += u',';
        col++;
        if (col >= 76) {
            out += u"\\\r\n  ";
            col = 2;
        }
    }
    return out;
}

void check_raw(const std::string &file)
{
    reg_file_reader reader, again;
    std::string why;
    if (!reader.open(file, 1252, why) || !again.open(file, 1252, why))
        return;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END || i == reg_file_reader::FAILED)
            break;
        if (i == reg_file_reader::COMMENT)
            continue;
        if (again.read_at(reader.offset()) != i)
            __builtin_trap();
        if (i == reg_file_reader::KEY && again.key() != reader.key())
            __builtin_trap();
        if (i == reg_file_reader::VALUE) {
            const reg_value_data &a = reader.data(), &b = again.data();
            if (again.name() != reader.name() || again.is_default() != reader.is_default() || a.type != b.type
                || a.units != b.units || a.bytes != b.bytes || a.is_text != b.is_text)
                __builtin_trap();
            if (again.read_name_at(reader.offset()) != i || again.name() != reader.name())
                __builtin_trap();
        }
    }
    static verify_preview preview;
    static bool read = preview.read(preview_text, 0, why);
    if (!read)
        __builtin_trap();
    verify_result r = verify_export(preview, file);
    if (r.outcome != verify_result::UNREADABLE
        && (r.differing + r.missing > r.checked || r.checked + r.keys_not_checked == 0 || r.first.size() > 3))
        __builtin_trap();
    // The exact comparison (the try's) counts the same, and what it finds
    // beyond the preview besides.
    std::string not_read;
    std::unique_ptr<registry_items> items = file_items(file, preview.codepage(), not_read);
    if (!items)
        return;
    compare_options exact;
    exact.exact = true;
    verify_result e = verify_items(preview, *items, exact);
    if (e.outcome != r.outcome || e.checked != r.checked || e.differing != r.differing || e.missing != r.missing
        || e.first_unexpected.size() > e.unexpected || e.first_unexpected.size() > exact.shown || r.unexpected != 0)
        __builtin_trap();
}

void check_written(const uint8_t *data, size_t size)
{
    struct written {
        std::u16string key, name;
        unsigned type;
        std::string data;
    };
    std::vector<written> values;
    std::string file = "\xFF\xFE";
    append_units(file, u"Windows Registry Editor Version 5.00\r\n\r\n");
    const char16_t *current = nullptr;
    size_t at = 0;
    auto take = [&](size_t n) {
        std::string s((const char *)data + at, n <= size - at ? n : size - at);
        at += s.size();
        return s;
    };
    while (at + 3 <= size) {
        const char16_t *key = keys[data[at++] % 4];
        unsigned type = data[at++];
        std::string name_bytes = take(data[at++]);
        std::string value = at < size ? take(data[at++]) : std::string();
        std::u16string name;
        for (size_t i = 0; i + 1 < name_bytes.size(); i += 2)
            name += (char16_t)((unsigned char)name_bytes[i] | (unsigned char)name_bytes[i + 1] << 8);
        if (name.find(u'\0') != std::u16string::npos)
            name.resize(name.find(u'\0')); // value names are C strings
        if (key != current)
            append_units(file, std::u16string(u"\r\n[") + key + u"]\r\n");
        current = key;
        std::u16string line = name.empty() ? u"@=" : quoted(name) + u"=";
        line += data_text(type, value, line.size());
        append_units(file, line + u"\r\n");
        values.push_back({ key, name, type, value });
    }
    reg_file_reader reader;
    std::string why;
    if (!reader.open(file, 1252, why))
        __builtin_trap();
    std::u16string key;
    size_t n = 0;
    for (;;) {
        reg_file_reader::item i = reader.next();
        if (i == reg_file_reader::END)
            break;
        if (i == reg_file_reader::FAILED)
            __builtin_trap();
        if (i == reg_file_reader::KEY)
            key = reader.key();
        if (i != reg_file_reader::VALUE)
            continue;
        if (n >= values.size())
            __builtin_trap();
        const written &w = values[n++];
        reg_value_data expected;
        expected.type = w.type;
        if (is_string_type(w.type) && w.data.size() % 2 == 0) {
            expected.is_text = true;
            for (size_t i = 0; i < w.data.size(); i += 2)
                expected.units += (char16_t)((unsigned char)w.data[i] | (unsigned char)w.data[i + 1] << 8);
        } else {
            expected.bytes = w.data;
        }
        if (key != w.key || reader.name() != w.name || reader.is_default() != w.name.empty()
            || !same_data(reader.data(), expected))
            __builtin_trap();
    }
    if (n != values.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    if (data[0] & 1) {
        check_written(data + 1, size - 1);
        return 0;
    }
    std::string file;
    if (data[0] & 2) {
        file = "\xFF\xFE";
        append_units(file, u"Windows Registry Editor Version 5.00\r\n");
    }
    file.append((const char *)data + 1, size - 1);
    check_raw(file);
    return 0;
}
