// The form a formula takes in a worksheet part. Spreadsheet programs write the names of
// functions newer than the file format's first edition with a prefix ("_xlfn.SEQUENCE",
// "_xlfn._xlws.SORT"), and the parameters of LET and LAMBDA with "_xlpm."; a program that
// reads "SEQUENCE(3)" without its prefix does not know the function. Formulas read from a
// part already have this form; a formula entered as text (from Python or a macro) gets it
// when it is saved.
#pragma once
#include <string>
#include <string_view>

namespace korvane::writer {

// The formula (without '=') with the prefixes added: every call of a newer function whose
// name has no prefix yet, and every name that a LET or LAMBDA of the formula declares, where
// it is declared and where it is used inside that call. String literals, quoted sheet names
// and bracketed parts are copied as they are.
std::string formula_file_form(std::string_view formula);

}  // namespace korvane::writer
