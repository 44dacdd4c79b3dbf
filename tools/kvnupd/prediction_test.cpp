// The prediction's text form, which scripts and the try's runner read: its
// words, its lines in order, and what a reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvnupd.h"
#include "prediction.h"

namespace {

// Checks both directions from one table, with bytes taken singly: the 0x5C after 0x95 is doubled
// like any backslash, even where a code page would read the pair as one character.
TEST(prediction_word, every_byte_in_one_word_of_ascii)
{
    // Some literals are split in two because a hex escape takes in as many hex digits as follow:
    // unsplit, the d after \xB3 would become part of the escape.
    struct {
        const char *name;
        std::string bytes, word;
    } cases[] = {
        { "plain", "Update", "Update" },
        { "a space and a backslash", "C:\\Program Files", "C:\\\\Program\\sFiles" },
        { "line ends and a tab", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c" },
        { "code-page bytes", "\x95\x5C" "x", "\\x95\\\\x" },
        { "UTF-8", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\\xC5\\x81\\xC3\\xB3d\\xC5\\xBA" },
        { "empty", "", "\\-" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(prediction_word(c.bytes), c.word) << c.name;
        std::string back;
        // Decodes the expected word, not the encoder's output, so matching mistakes in both
        // functions cannot cancel out.
        EXPECT_TRUE(prediction_unword(c.word, back)) << c.name;
        EXPECT_EQ(back, c.bytes) << c.name;
    }
    std::string back;
    // In turn: a backslash with nothing after it, one hex digit, letters that are no hex digits,
    // an unknown escape, a raw space, and an empty word.
    for (const char *broken : { "a\\", "\\x4", "\\xZZ", "\\q", "a b", "" })
        EXPECT_FALSE(prediction_unword(broken, back)) << broken;
}

// Compares the whole text, which pins the order of the lines as well as their words, then reads it
// back and compares the fields with what went in.
TEST(prediction, text_form_lists_the_run_in_its_order)
{
    run_prediction p(932);
    p.install_dir = "C:\\Program Files\\\xE4\xB8\x80"; // 一
    p.image_machine = "i386";
    p.stf_in_folder = true;
    p.outcome = PREVIEW_PAYLOAD_INCOMPLETE;
    p.boxes = { { "Kelvane Update", "Invalid checksum for kvnupd.stf" } };
    p.traces = { "Could not set setting N to v", "RegSetValueEx failed @ update (310)" };
    p.deleted = { "update.inf" };
    p.problems = { "update.stf is rejected" };
    // Set by hand, as no survey runs here. The keys line gives the size of the set, so two names
    // are written as 2.
    p.counts.values = 18;
    p.counts.keys = { "A", "B" };
    const std::string text = prediction_text(p);
    EXPECT_EQ(text, "kvnupd-prediction 1\n"
                    "codepage 932\n"
                    "codepage-assumed no\n"
                    "install-dir C:\\\\Program\\sFiles\\\\\\xE4\\xB8\\x80\n"
                    "image i386\n"
                    "stf yes\n"
                    "outcome 4\n"
                    "exit-code 0\n"
                    "box Kelvane\\sUpdate Invalid\\schecksum\\sfor\\skvnupd.stf\n"
                    "trace Could\\snot\\sset\\ssetting\\sN\\sto\\sv\n"
                    "trace RegSetValueEx\\sfailed\\s@\\supdate\\s(310)\n"
                    "deletes update.inf\n"
                    "problem update.stf\\sis\\srejected\n"
                    "values 18\n"
                    "keys 2\n"
                    "end\n");
    // Asserted, because the checks below would mean little on a half-read record.
    prediction_record r;
    std::string why;
    ASSERT_TRUE(read_prediction(text, r, why)) << why;
    EXPECT_EQ(r.codepage, 932);
    EXPECT_EQ(r.install_dir, p.install_dir);
    EXPECT_EQ(r.image_machine, "i386");
    EXPECT_TRUE(r.stf_in_folder);
    EXPECT_EQ(r.outcome, 4);
    EXPECT_EQ(r.exit_code, 0);
    // Asserted before r.boxes[0] is used, which would be out of range on an empty list.
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Invalid checksum for kvnupd.stf");
    EXPECT_EQ(r.traces, p.traces);
    EXPECT_EQ(r.deleted, p.deleted);
    EXPECT_EQ(r.problems, p.problems);
    EXPECT_EQ(r.values, 18u);
    EXPECT_EQ(r.keys, 2u);

    // The same prediction is turned into a failing one with its old problems still in place, so
    // the text has to pick the failure over them.
    p.outcome = PREVIEW_RUN_FAILS;
    p.failure = "the folder";
    const std::string fails = prediction_text(p);
    EXPECT_NE(fails.find("\noutcome 3\nexit-code -1\n"), std::string::npos) << "a run that fails ends with -1";
    // Searching through to "values" shows that no other problem line follows the failure.
    EXPECT_NE(fails.find("\nproblem the\\sfolder\nvalues"), std::string::npos) << "its failure is its one problem";
}

TEST(prediction, a_reader_refuses_what_is_no_prediction)
{
    const std::string head = "kvnupd-prediction 1\ncodepage 1252\ncodepage-assumed no\ninstall-dir C:\\\\K\n"
                             "image i386\nstf no\n";
    const std::string tail = "values 0\nkeys 0\nend\n";
    struct {
        const char *name;
        std::string text, why;
    } cases[] = {
        { "cut short", head + "outcome 0\nexit-code 0\nvalues 0\n", "no \"end\": the prediction is cut short" },
        { "a line cut", head + "outcome 0\nexit-code 0\n" + tail + "x", "line 12: no line end" },
        { "another version", "kvnupd-prediction 2\n", "line 1: version 2 of the form; this kvnupd reads 1" },
        { "a field left out", head + "exit-code 0\n" + tail, "line 7: \"outcome\" is missing before \"exit-code\"" },
        { "a field twice", head + "outcome 0\noutcome 0\n", "line 8: \"outcome\" is no field here (the fields stand "
                                                           "once each, in order)" },
        { "a list out of its place", head + "outcome 0\nexit-code 0\ndeletes a\nbox a b\n" + tail,
          "line 10: \"box\" is no field here (the fields stand once each, in order)" },
        { "a box with one text", head + "outcome 0\nexit-code 0\nbox a\n" + tail, "line 9: \"box\" takes 2 values" },
        { "a broken escape", head + "outcome 0\nexit-code 0\ntrace a\\q\n" + tail, "line 9: a broken escape" },
        { "an exit code of words", head + "outcome zero\n", "line 7: not an exit code" },
        { "after the end", head + "outcome 0\nexit-code 0\n" + tail + "trace x\n", "line 12: after \"end\"" },
    };
    for (const auto &c : cases) {
        prediction_record r;
        std::string why;
        EXPECT_FALSE(read_prediction(c.text, r, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // The counterpart to the refusals: the same head and tail are accepted with no list lines
    // between them, so each case above fails through its own change and not through the shared
    // parts.
    prediction_record r;
    std::string why;
    EXPECT_TRUE(read_prediction(head + "outcome 0\nexit-code 0\n" + tail, r, why)) << why << ": the lists may be empty";
}

} // namespace
