// pack and inspect: entries in order, a trailer replaced in place, what the
// updater could not read refused, why no trailer is found; and pack never
// cuts an image: only a whole trailer that ends the file is replaced, an
// image cut short or signed is refused, and an output takes a new file's mode.
#include "fixture.h"

namespace {

TEST_F(kvnupd, pack_places_entries_in_order_and_inspect_reads_them)
{
    fake_image(6001);
    tool_result r = run({ "pack", path("image.exe"), "-o", path("out.exe"), "--import-translation",
                          "--default", "Def_WndCaption=Selbst-extrahierendes Archiv", "--setting", "Colour=blau",
                          "--default", "Def_Language=2", "--setting", "Größe=groß" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = slurp(path("out.exe"));
    ASSERT_GT(out.size(), 6008u);
    EXPECT_EQ(out.substr(0, 6001), minimal_pe(6001));
    EXPECT_EQ(out.substr(6001, 7), std::string(7, '\0'));
    EXPECT_EQ(out.substr(6008, 11), std::string("\xDCKVNUpd\0\x01\x01\x04", 11));
    EXPECT_NE(out.find("\x00Gr\xF6\xDF" "e\ngro\xDF\n", 6008), std::string::npos) << "converted to 1252";

    tool_result i = run({ "inspect", path("out.exe") });
    EXPECT_EQ(i.exit_code, 0) << i.err;
    EXPECT_EQ(i.out, path("out.exe") + ": trailer at offset 6008 (0x1778)\n"
                     "import flag: 1 (update.stf is imported when it is in the install folder)\n"
                     "settings flag: 1\n"
                     "entries: 4\n"
                     "  1. kind 1 -> DefSettings: Def_WndCaption = Selbst-extrahierendes Archiv\n"
                     "  2. kind 0 -> Settings: Colour = blau\n"
                     "  3. kind 1 -> DefSettings: Def_Language = 2\n"
                     "  4. kind 0 -> Settings: Größe = groß\n"
                     "then: the zipdll.dll probe writes NoKVNArc to Settings\n");
    // A name that holds a line feed forges no line of the output.
    ASSERT_EQ(rename(path("out.exe").c_str(), path("out\n1.exe").c_str()), 0);
    i = run({ "inspect", path("out\n1.exe") });
    EXPECT_EQ(line_of(i.out, 0), path("out") + "\\x0A1.exe: trailer at offset 6008 (0x1778)") << i.out;
}

TEST_F(kvnupd, pack_replaces_a_trailer_in_place)
{
    fake_image(4000);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("once.exe"), "--setting", "A=1" }).exit_code, 0);
    ASSERT_EQ(run({ "pack", path("once.exe"), "-o", path("twice.exe"), "--no-settings" }).exit_code, 0);
    std::string twice = slurp(path("twice.exe"));
    EXPECT_EQ(twice.size(), 5000u + 8 + 2 + 4) << "the trailer goes to 5000 and replaces the old one";
    EXPECT_EQ(twice.substr(5008, 2), std::string("\0\0", 2));
    tool_result i = run({ "inspect", path("twice.exe") });
    EXPECT_NE(i.out.find("settings flag: 0 (no entries, no zipdll.dll probe)"), std::string::npos) << i.out;
}

TEST_F(kvnupd, pack_refuses_what_the_updater_could_not_read)
{
    std::string image = fake_image(6001);
    std::string with_group = image;
    with_group.replace(5008, 7, "\xDCKVNUpd");
    spit(path("group.exe"), with_group);
    std::vector<std::string> many = { "pack", path("image.exe"), "-o", path("out.exe") };
    for (int i = 0; i < 256; i++) {
        many.push_back("--setting");
        many.push_back("N" + std::to_string(i) + "=v");
    }
    struct { const char *name; std::vector<std::string> args; const char *message; } cases[] = {
        { "LF in a value", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=x\ny" }, "line feed" },
        { "value of 255 bytes", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=" + std::string(255, 'v') }, "has 255 bytes; a line holds at most 254" },
        { "name of 255 bytes once converted", { "pack", path("image.exe"), "-o", path("out.exe"), "--default", std::string(128, 'a') + std::string(127, 'b') + "é=v" }, "has 256 bytes" },
        { "no NAME=VALUE", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "novalue" }, "an entry is NAME=VALUE" },
        { "256 entries", many, "at most 255 entries, not 256" },
        { "marker group before the trailer", { "pack", path("group.exe"), "-o", path("out.exe") }, "offset 5008 begins with the marker" },
        { "entries with --no-settings", { "pack", path("image.exe"), "-o", path("out.exe"), "--no-settings", "--setting", "A=1" }, "--no-settings writes no entries" },
        { "unmappable", { "pack", path("image.exe"), "-o", path("out.exe"), "--setting", "A=日本" }, "cannot hold" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
    }
    std::vector<std::string> most(many.begin(), many.end() - 2);
    EXPECT_EQ(run(most).exit_code, 0) << "255 entries fit";
}

TEST_F(kvnupd, inspect_says_why_no_trailer_is_found)
{
    std::string image = fake_image(6001);
    spit(path("plain.exe"), image);
    std::string unaligned = image + std::string("\xDCKVNUpd\0\0\0", 10);
    spit(path("unaligned.exe"), unaligned);
    std::string seventh = image.substr(0, 5008) + std::string("\xDCKVNUpdX\0\0\0", 11);
    spit(path("seventh.exe"), seventh);
    spit(path("cut-marker.exe"), image.substr(0, 5008) + "\xDCKVNUpd");
    struct { const char *file; const char *why; } cases[] = {
        { "plain.exe", "no 8-byte group at an offset of 5000 or more" },
        { "unaligned.exe", "a marker record at offset 6001 is not on an 8-byte boundary" },
        { "seventh.exe", "offset 5008 begins with 0xDC and \"KVNUpd\" and stops the scan, but its seventh marker byte is not NUL" },
        { "cut-marker.exe", "offset 5008 begins with 0xDC and \"KVNUpd\" and stops the scan, but the file ends before "
                            "its seventh marker byte, the NUL" },
    };
    for (const auto &c : cases) {
        tool_result r = run({ "inspect", path(c.file) });
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.out, path(c.file) + ": no trailer would be found\n");
        EXPECT_EQ(r.err.rfind("kvnupd: " + path(c.file) + ": no trailer would be found: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.file << ": " << r.err;
    }
    // A file that is no Windows program is named as that, first.
    spit(path("update.stf"), stf_file('D', 'E', { { "A", "B" } }));
    spit(path("cut.exe"), image.substr(0, 200));
    struct { const char *file; const char *err; } others[] = {
        { "update.stf", ": not a Windows program (no \"MZ\" header); inspect reads the trailer of update.exe\n" },
        { "cut.exe", ": not a whole Windows program (its optional header is cut short); inspect reads the trailer of update.exe\n" },
    };
    for (const auto &c : others) {
        tool_result r = run({ "inspect", path(c.file) });
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.out, path(c.file) + ": no trailer would be found\n");
        EXPECT_EQ(r.err, "kvnupd: " + path(c.file) + c.err) << c.file;
    }
}

// pack: never cuts an image

TEST_F(kvnupd, pack_replaces_only_a_whole_trailer_that_ends_the_file)
{
    std::string image = minimal_pe(20000);
    std::string record("\xDCKVNUpd\0", 8);
    std::string whole = image.substr(0, 8000) + record + std::string("\x00\x01\x00", 3) + image.substr(8011);
    std::string cut_short = minimal_pe(6000) + std::string(8, '\0') + record;
    std::string behind = minimal_pe(6000) + std::string(8, '\0') + record + std::string("\x00\x00", 2) + "more data";
    std::string seventh = minimal_pe(20000);
    seventh.replace(8000, 8, "\xDCKVNUpdX");
    std::string text(6000, 't');
    // The file ends inside the marker record, before its NUL: the group
    // still stops the updater's scan.
    std::string cut_in_marker = minimal_pe(6000) + std::string(8, '\0') + record.substr(0, 7);
    // Four zeros and at most seven of padding end a trailer; a twelfth
    // zero, or a byte that is no zero, is more than that.
    std::string flags = std::string("\x01\x00", 2);
    std::string twelve = minimal_pe(6000) + std::string(8, '\0') + record + flags + std::string(12, '\0');
    std::string not_zero = minimal_pe(6000) + std::string(8, '\0') + record + flags + std::string(10, '\0') + "\x01";
    struct { const char *name; std::string image; const char *message; } cases[] = {
        { "a record inside the image", whole, "the trailer at offset 8000 is followed by 11989 more bytes" },
        { "a record cut short", cut_short, "the trailer at offset 6008 is cut short" },
        { "a record cut inside its marker", cut_in_marker,
          "the 8-byte group at offset 6008 begins with the marker, and the file ends inside it" },
        { "a trailer with data behind it", behind, "the trailer at offset 6008 is followed by 9 more bytes" },
        { "twelve zeros behind a trailer", twelve, "the trailer at offset 6008 is followed by 12 more bytes" },
        { "a byte behind ten zeros", not_zero, "the trailer at offset 6008 is followed by 11 more bytes" },
        { "a group with the marker", seventh, "the 8-byte group at offset 8000 begins with the marker" },
        { "not a PE image", text, "not a Windows program (no \"MZ\" header)" },
        { "an MZ header without PE", "MZ" + std::string(100, '\0'), "no PE header where the MZ header points" },
        { "signed", with_certificate(minimal_pe(6000), 1024), "carries an Authenticode signature (a certificate table of 1024 bytes at offset 6000)" },
    };
    for (const auto &c : cases) {
        spit(path("in.exe"), c.image);
        unlink(path("out.exe").c_str()); // one written by a row that failed
        tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--setting", "A=1" });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
        EXPECT_EQ(slurp(path("in.exe")), c.image) << c.name;
    }
    // Four zeros and a signing tool's padding behind a trailer are its end.
    std::string padded = minimal_pe(6000) + std::string(8, '\0') + record + std::string("\x01\x00", 2)
                         + std::string(11, '\0');
    spit(path("in.exe"), padded);
    EXPECT_EQ(run({ "pack", path("in.exe"), "-o", path("out.exe"), "--no-settings" }).exit_code, 0);
    EXPECT_EQ(slurp(path("out.exe")).size(), 6008u + 8 + 2 + 4);

    // Cut one byte earlier, the marker stops no scan: the bytes are the
    // image's, and the trailer goes behind them.
    std::string six = minimal_pe(6000) + std::string(8, '\0') + record.substr(0, 6);
    spit(path("in.exe"), six);
    unlink(path("out.exe").c_str());
    tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--no-settings" });
    EXPECT_EQ(r.exit_code, 0) << "the marker's first six bytes at the end: " << r.err;
    EXPECT_TRUE(slurp(path("out.exe")) == six + std::string(2, '\0') + record + std::string(2 + 4, '\0'))
        << "the marker's first six bytes at the end: kept, and the trailer at 6016";
    EXPECT_NE(run({ "inspect", path("out.exe") }).out.find("trailer at offset 6016"), std::string::npos)
        << "the marker's first six bytes at the end";
}

// minimal_pe with one section whose raw data lies from 0x200 up to end.
std::string with_section(size_t end)
{
    return pe_file({ end, false, 0x40, 0, ".data" });
}

// An image cut short (a download that stopped) is no update: pack,
// inspect and preview say where it is cut, exit with 1 and write nothing.
// A section whose raw data would end past 4 GiB: its end counted in 64
// bits, not wrapped to a small offset inside the file.
TEST_F(kvnupd, a_section_that_ends_past_4_gib_is_cut_short_everywhere)
{
    std::string image = with_section(12288);
    const size_t section = pe_layout_of(false).section_table;
    for (int i = 0; i < 4; i++) {
        image[section + 16 + i] = (char)(0x200u >> (8 * i));      // SizeOfRawData
        image[section + 20 + i] = (char)(0xFFFFFF00u >> (8 * i)); // PointerToRawData
    }
    spit(path("far.exe"), image);
    const std::string said = "kvnupd: " + path("far.exe") + ": the image is cut short: its headers and sections end at "
                             "offset 4294967552, the file at 12288 (4294955264 bytes missing); ";
    struct { const char *name; std::vector<std::string> args; std::string err; } cases[] = {
        { "pack", { "pack", path("far.exe"), "-o", path("out.exe") }, said + "pack a whole image (update-bare.exe as released)\n" },
        { "inspect", { "inspect", path("far.exe") }, said + "no Windows starts it\n" },
        { "preview", { "preview", path("far.exe"), "--install-dir", "C:\\K" }, said + "no Windows starts it, so no run can be previewed\n" },
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(exists(path("out.exe"))) << c.name;
    }
}

TEST_F(kvnupd, an_image_cut_short_is_refused_everywhere)
{
    std::vector<std::pair<std::string, std::string>> images = {
        { "a section cut short", with_section(12288).substr(0, 9000) },
    };
    // The release image itself, as "head -c 9000 update-bare.exe" leaves it.
    std::string bare = slurp(BARE_IMAGE_PATH);
    if (!bare.empty())
        images.push_back({ "update-bare.exe cut at 9000", bare.substr(0, 9000) });
    for (const auto &image : images) {
        spit(path("cut.exe"), image.second);
        const std::string said = "kvnupd: " + path("cut.exe") + ": the image is cut short: its headers and sections "
                                 "end at offset 12288, the file at 9000 (3288 bytes missing); ";
        struct { const char *name; std::vector<std::string> args; std::string err; } cases[] = {
            { "pack", { "pack", path("cut.exe"), "-o", path("out.exe"), "--import-translation", "--setting", "A=1" },
              said + "pack a whole image (update-bare.exe as released)\n" },
            { "inspect", { "inspect", path("cut.exe"), "-o", path("out.exe") }, said + "no Windows starts it\n" },
            { "preview", { "preview", path("cut.exe"), "--install-dir", "C:\\K", "-o", path("out.exe") },
              said + "no Windows starts it, so no run can be previewed\n" },
            { "inspect to standard output", { "inspect", path("cut.exe") }, said + "no Windows starts it\n" },
        };
        for (const auto &c : cases) {
            tool_result r = run(c.args);
            EXPECT_EQ(r.exit_code, 1) << image.first << ", " << c.name;
            EXPECT_EQ(r.err, c.err) << image.first << ", " << c.name;
            EXPECT_EQ(r.out, "") << image.first << ", " << c.name;
            EXPECT_FALSE(exists(path("out.exe"))) << image.first << ", " << c.name;
        }
    }
    // A whole one is packed; a trailer that lies inside the image's own
    // data is never cut away with it.
    spit(path("whole.exe"), with_section(12288));
    EXPECT_EQ(run({ "pack", path("whole.exe"), "-o", path("out.exe"), "--setting", "A=1" }).exit_code, 0);
    std::string inside = with_section(8010);
    inside.replace(8000, 10, std::string("\xDCKVNUpd\0\0\0", 10));
    inside += std::string(10, '\0');
    spit(path("inside.exe"), inside);
    tool_result r = run({ "pack", path("inside.exe"), "-o", path("out2.exe") });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kvnupd: " + path("inside.exe") + ": the trailer at offset 8000 lies inside the image's own data, "
                     "which ends at offset 8010; replacing it would cut the image\n");
    EXPECT_FALSE(exists(path("out2.exe")));
}

TEST_F(kvnupd, pack_strips_a_signature_only_when_asked)
{
    std::string image = minimal_pe(6000);
    spit(path("signed.exe"), with_certificate(image, 1024));
    tool_result r = run({ "pack", path("signed.exe"), "-o", path("out.exe"), "--strip-signature", "--setting", "A=1" });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = slurp(path("out.exe"));
    EXPECT_EQ(out.substr(0, 6000), image) << "the certificate table and its directory entry are gone";
    EXPECT_EQ(out.substr(6000, 8), std::string("\xDCKVNUpd\0", 8));

    // A table named anywhere but behind the image's own data (its headers
    // end at 328 here), ending the file, is refused: never cut, never a crash.
    struct { const char *name; std::string image; const char *message; } cases[] = {
        { "data behind the table", with_certificate(image, 1024) + "after",
          "its certificate table (offset 6000, 1024 bytes) does not end the file (7029 bytes)" },
        { "at offset 0", certificate_entry(image, 0, 6000),
          "its certificate table (offset 0, 6000 bytes) lies inside the image's own data, which ends at offset 328" },
        { "at offset 0x40", certificate_entry(image, 0x40, 6000 - 0x40),
          "its certificate table (offset 64, 5936 bytes) lies inside the image's own data, which ends at offset 328" },
        { "a size past the end", certificate_entry(image, 6000, 0xFFFFFFFF),
          "its certificate table (offset 6000, 4294967295 bytes) does not end the file (6000 bytes)" },
    };
    for (const auto &c : cases) {
        spit(path("bad.exe"), c.image);
        r = run({ "pack", path("bad.exe"), "-o", path("out2.exe"), "--strip-signature" });
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err.rfind("kvnupd: " + path("bad.exe") + ": cannot remove the signature: " + c.message, 0), 0u)
            << c.name << ": " << r.err;
        EXPECT_FALSE(exists(path("out2.exe"))) << c.name;
        EXPECT_EQ(slurp(path("bad.exe")), c.image) << c.name;
    }
}

// The certificate table is the fifth data directory: an image that lists
// four (NumberOfRvaAndSizes) carries no signature, whatever bytes stand
// where the fifth entry would be, and they are packed as they are. With
// five listed it is signed.
TEST_F(kvnupd, an_image_without_a_certificate_entry_carries_no_signature)
{
    const size_t optional = 0x40 + 4 + 20;
    const std::string listed = with_certificate(minimal_pe(6000), 1024);
    struct { const char *name; std::string image; bool is_signed; } cases[] = {
        { "four directories listed", [&] { std::string b = listed; b[optional + 108] = 4; return b; }(), false },
        { "five directories listed", [&] { std::string b = listed; b[optional + 108] = 5; return b; }(), true },
        { "sixteen directories listed", listed, true },
    };
    for (const auto &c : cases) {
        spit(path("in.exe"), c.image);
        unlink(path("out.exe").c_str());
        tool_result r = run({ "pack", path("in.exe"), "-o", path("out.exe"), "--setting", "A=1" });
        if (c.is_signed) {
            EXPECT_EQ(r.exit_code, 1) << c.name;
            EXPECT_NE(r.err.find("carries an Authenticode signature (a certificate table of 1024 bytes at offset 6000)"),
                      std::string::npos) << c.name << ": " << r.err;
            EXPECT_FALSE(exists(path("out.exe"))) << c.name;
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        std::string out = slurp(path("out.exe"));
        EXPECT_TRUE(out.size() > 7024 && out.compare(0, c.image.size(), c.image) == 0) << c.name << ": every byte kept";
        EXPECT_EQ(out.substr(std::min(out.size(), (size_t)7024), 8), std::string("\xDCKVNUpd\0", 8))
            << c.name << ": the trailer behind them";
    }
}

// A real signature from osslsigncode, with a key made for the test: packing
// comes first, signing second, and the trailer is still where the updater
// looks (a test under Wine runs such an image).
TEST_F(kvnupd, a_packed_image_signed_afterwards_keeps_its_trailer)
{
    if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
        GTEST_SKIP() << "osslsigncode or openssl missing (scripts/setup.sh installs them)";
    fake_image(6001);
    ASSERT_EQ(run({ "pack", path("image.exe"), "-o", path("u.exe"), "--setting", "Colour=blau" }).exit_code, 0);
    std::string sign = "cd " + sh_quote(dir) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                       " -days 1 -subj '/CN=kvnupd test' >/dev/null 2>&1"
                       " && osslsigncode sign -certs cert.pem -key key.pem -in u.exe -out signed.exe >/dev/null 2>&1"
                       " && osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << slurp(path("verify.txt"));
    tool_result i = run({ "inspect", path("signed.exe") });
    EXPECT_EQ(i.exit_code, 0) << i.out;
    EXPECT_NE(i.out.find("trailer at offset 6008"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("kind 0 -> Settings: Colour = blau"), std::string::npos) << i.out;
    tool_result again = run({ "pack", path("signed.exe"), "-o", path("again.exe") });
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("Authenticode signature"), std::string::npos) << again.err;
    again = run({ "pack", path("signed.exe"), "-o", path("again.exe"), "--strip-signature", "--setting", "Colour=rot" });
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(run({ "inspect", path("again.exe") }).out.find("Colour = rot"), std::string::npos);
}

// The output's permissions never come from IMAGE (one unpacked from a zip
// may be 0600): a new output gets those of any new file, 0666 less the
// umask, and an output that is there already keeps its own, as cp does.
TEST_F(kvnupd, pack_output_takes_the_mode_of_a_new_file_or_keeps_its_own)
{
    struct {
        mode_t image;
        const char *umask;
        int existing; // the output's mode before the run; -1: no output yet
        mode_t expected;
    } cases[] = {
        { 0600, "022", -1, 0644 },   { 0755, "022", -1, 0644 },   { 0640, "077", -1, 0600 },
        { 0600, "002", -1, 0664 },   { 0600, "022", 0755, 0755 }, { 0755, "022", 0600, 0600 },
        { 0644, "077", 0640, 0640 },
    };
    for (const auto &c : cases) {
        std::string name = "image " + std::to_string(c.image) + ", umask " + c.umask + ", output "
                           + std::to_string(c.existing);
        fake_image(6001);
        chmod(path("image.exe").c_str(), c.image);
        unlink(path("out.exe").c_str());
        if (c.existing >= 0) {
            spit(path("out.exe"), "an earlier output");
            chmod(path("out.exe").c_str(), (mode_t)c.existing);
        }
        tool_result r = run({ "pack", path("image.exe"), "-o", path("out.exe") }, "umask " + std::string(c.umask) + "; ");
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat(path("out.exe").c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, c.expected) << name;
        EXPECT_GT(st.st_size, 6001) << name << ": the packed image replaced the earlier output";
    }
}

} // namespace
