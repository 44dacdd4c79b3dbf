// What an update run will do, as kvnupd predicts it: the values it writes
// (as the registry will hold them), the files it deletes, its message
// boxes, its trace lines and its exit code, in the code page and the
// install folder of the run. preview.reg is written from it, make's summary
// is made from it, and the try command holds a real run against it.
//
// For scripts it has a documented text form (prediction_text, read back by
// read_prediction): ASCII lines "FIELD VALUE", in this order, the first
// "kvnupd-prediction 1":
//   codepage N            the ANSI code page of the run
//   codepage-assumed yes|no  yes: none was given, and 1252 was taken for
//                         text beyond ASCII (the prediction is a guess)
//   install-dir FOLDER    the folder, as Windows names it (UTF-8)
//   image MACHINE         i386 or x86_64: the PE machine of the image
//   stf yes|no            whether an update.stf lies in the folder
//   outcome N             preview's exit code: 0, 3 or 4
//   exit-code N           the updater's: 0 or -1
//   box CAPTION TEXT      a message box, in the order shown (any number)
//   trace LINE            a trace line, in the order written (any number)
//   deletes FILE          a file of the folder the run deletes (any number)
//   problem TEXT          why the run fails, or each reason it does not
//                         apply its whole payload, in kvnupd's words (any number)
//   values N              the values the preview shows
//   keys N                the keys they lie in
//   end
// Each value is escaped so that it is one word of ASCII: a space as \s, a
// backslash as \\, every byte that is not printable ASCII as \xHH, and an
// empty text as \- (box and trace: the bytes in the code page; the others
// UTF-8).
#pragma once
#include <string>
#include <vector>

#include "reg_model.h"

struct predicted_box {
    std::string caption, text; // in the code page
};

struct run_prediction {
    explicit run_prediction(int codepage) : codepage(codepage), model(codepage) {}

    int codepage;
    bool codepage_assumed = false; // none given, and text beyond ASCII met
    std::string install_dir;   // UTF-8, as a run names it
    std::string install;       // in the code page, as the updater takes it
    std::string image_machine; // "i386", "x86_64", or "" for another
    bool stf_in_folder = false;
    int outcome = 0;      // PREVIEW_AS_SHOWN, PREVIEW_RUN_FAILS or PREVIEW_PAYLOAD_INCOMPLETE
    std::string failure;  // why the run fails, when it does
    std::vector<std::string> problems; // why the payload is not applied whole
    std::vector<std::string> notes;    // worth a warning, not a problem
    std::vector<predicted_box> boxes;
    std::vector<std::string> traces;   // in the code page
    std::vector<std::string> deleted;  // file names in the install folder
    reg_model model;                   // every value as the registry will hold it
    reg_file_counts counts;            // what rendering the model counts (survey)

    int exit_code() const;             // the updater's: 0 or -1
};

// The text form for scripts (above).
std::string prediction_text(const run_prediction &p);

// What a script, or a tool that checks a run, reads back of the text form.
struct prediction_record {
    int codepage = 0;
    bool codepage_assumed = false;
    std::string install_dir, image_machine;
    bool stf_in_folder = false;
    int outcome = 0, exit_code = 0;
    std::vector<predicted_box> boxes;
    std::vector<std::string> traces, deleted, problems;
    size_t values = 0, keys = 0;
};
// False with why ("line N: ...") when the text is no prediction.
bool read_prediction(const std::string &text, prediction_record &out, std::string &why);

// One word of the form, and back (false for a broken escape).
std::string prediction_word(const std::string &bytes);
bool prediction_unword(const std::string &word, std::string &bytes);
