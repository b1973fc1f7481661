// Formula text rewriting: follows sheet renames, row and column insertion and deletion,
// moved rectangles, defined names at save time, and shared-formula translation.
//
// Every rewriter edits the text rather than printing a tree: it parses the formula, turns the
// references that must change into patches at their recorded character positions and splices
// them in, so spacing, letter case, string literals and numbers as written all survive. The
// result is the prepared text (trimmed, no leading "="); callers that store a leading "=" put
// one back. A formula that does not parse gives the parser's message and is left alone.
//
// Sheet keys are sheet names lower-cased with the full Unicode mapping (unicode::to_lower);
// a sheet prefix matches a key when its name, lower-cased the same way, equals it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::formula::rewrite {

// Replaces the characters [start, end) of the text (character positions) by `text`.
struct Patch {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string text;
};

// Applies patches sorted by start (stable among equal starts). Patches lie inside the text and
// do not overlap; a patch that breaks this is a defect and throws InternalFailure.
std::string apply_patches(std::string_view text, std::vector<Patch> patches);

// A1 text of one corner: "$" if col_abs, bijective base-26 letters (column 0 gives none), "$"
// if row_abs, the row in decimal.
std::string format_cell_ref(uint32_t col, uint32_t row, bool col_abs, bool row_abs);

// The sheet prefix text for a name (without "!"): the name itself when the parser accepts it
// unquoted, else quoted with every "'" doubled; an empty name gives "''".
std::string format_sheet_qualifier(std::string_view name);

// Row or column insertion or deletion. With a band (`cross_first`..`cross_last`, the columns of
// a row edit or the rows of a column edit) only the cells of the band shift, as when a block of
// cells is inserted or deleted with its neighbours moving down, up, right or left: a reference
// moves only when every cell it spans lies in the band's columns (rows), and everything else
// stays as written. The default band covers the grid.
struct StructuralEdit {
    bool rows = true;       // rows, else columns
    bool deletes = false;   // deletion, else insertion
    uint32_t at = 1;        // first row or column affected, 1-based
    uint32_t count = 0;     // inserted before `at`, or deleted from `at` on
    uint32_t cross_first = 1;
    uint32_t cross_last = UINT32_MAX;
};

// nullopt: no change; a text: the rewritten prepared text; failure: the parser's message.
using TextChange = std::optional<std::string>;

// References on the edited sheet move with the edit; deleted cells become "#REF!". Neither
// wraps nor leaves the grid: a cell reference pushed past the last row or column becomes
// "#REF!", a range's far corner is clipped at the last row or column, and a range pushed past
// it whole becomes "#REF!". `formula_sheet_key` is the key of the sheet holding the formula
// (references without prefix lie on it).
Result<TextChange> shift_references(std::string_view formula, std::string_view formula_sheet_key,
                                    std::string_view edited_sheet_key, const StructuralEdit& edit);

// Prefixes naming the sheet `old_key` are rewritten to name `new_name`.
Result<TextChange> rename_sheet_references(std::string_view formula, std::string_view old_key,
                                           std::string_view new_name);

// Old sheet key -> new display name. Sorted, so every walk over it is deterministic.
using SheetRenames = std::map<std::string, std::string, std::less<>>;

// All renames at once, as one simultaneous substitution: swapping two sheets' names sends each
// reference to the other sheet, never both to one.
Result<TextChange> rename_sheets_references(std::string_view formula, const SheetRenames& renames);

// What becomes of a reference across a run of sheets (Jan:Dec!B5) when a sheet goes.
struct RunChange {
    enum class Kind : uint8_t { Keep, Retarget, Remove };
    Kind kind = Kind::Keep;
    std::string first, last;  // Retarget: the display names of the new ends
};
// Decides for one run, given its ends as written.
using RunDecision = std::function<RunChange(std::string_view first, std::string_view last)>;

// Every reference across a run of sheets rewritten as `decide` says: its prefix written anew
// for new ends, or the whole reference (prefix included) made "#REF!" when no sheet is left.
Result<TextChange> retarget_sheet_runs(std::string_view formula, const RunDecision& decide);

// References to sheets that are gone (`removed_keys`, sheet keys): each reference whose prefix
// names such a sheet alone (Gone!A1, 'Gone'!A1:B2, Gone:Gone!A1) becomes "#REF!", prefix
// included, and a prefix naming one before "#REF!" (Gone!#REF!) goes, as spreadsheet programs
// write such references once the sheet is deleted. A run of sheets with another end stays (see
// retarget_sheet_runs).
Result<TextChange> remove_sheet_references(std::string_view formula, std::span<const std::string> removed_keys);

// A rectangle moved within one sheet.
struct CellMove {
    uint32_t top = 1, left = 1, bottom = 1, right = 1;  // inclusive
    int64_t row_offset = 0;
    int64_t col_offset = 0;
};

enum class MoveOutcome : uint8_t {
    Unchanged,
    Rewritten,
    // A range reference with exactly one corner inside the rectangle: the move is refused.
    StraddlingRange,
};

struct MoveChange {
    MoveOutcome outcome = MoveOutcome::Unchanged;
    std::string text;  // Rewritten: the new prepared text
};

// References inside the moved rectangle follow it (references without prefix, and those whose
// prefix names `moved_sheet_key`); references outside, and ranges with both corners outside,
// stay. For a formula of another sheet (`unprefixed_on_moved_sheet` false) only the references
// whose prefix names the moved sheet follow.
Result<MoveChange> translate_references_for_move(std::string_view formula, std::string_view moved_sheet_key,
                                                 const CellMove& move, bool unprefixed_on_moved_sheet = true);

// A rectangle of one sheet moved onto another sheet (a cut pasted there): `move` is the
// rectangle on the sheet `from_key` and its offset to its place on the sheet `to_key`.
struct SheetMove {
    CellMove move;
    std::string from_key, from_name;  // the sheet the cells leave: key and display name
    std::string to_key, to_name;      // the sheet they land on
};
// A formula of the sheet `formula_sheet_key` after such a move; `moves_with` says that the
// formula's own cell is one of the moved cells, so that the formula lands on the other sheet.
// References into the rectangle follow it onto the other sheet (named with its prefix unless
// the formula stands there); in a moved formula a reference without prefix to a cell left
// behind gets the old sheet's prefix, so that it keeps naming the cell it named. A range with
// exactly one corner inside gives StraddlingRange; references across a run of sheets stay.
Result<MoveChange> translate_references_for_sheet_move(std::string_view formula, std::string_view formula_sheet_key,
                                                       const SheetMove& move, bool moves_with);

enum class DefinedNameOutcome : uint8_t {
    Unchanged,
    Rewritten,
    // The text names a renamed sheet in a form that cannot be edited safely: the writer leaves
    // the defined name out.
    Unrewritable,
};

struct DefinedNameChange {
    DefinedNameOutcome outcome = DefinedNameOutcome::Unchanged;
    std::string text;  // Rewritten: the new text
};

// A defined name's text after sheet renames. Formulas are rewritten through the parser; lists
// of areas ("Sheet1!$A$1:$B$2,Sheet1!$D$1") piece by piece; anything else that mentions an old
// key is unrewritable. Never fails.
DefinedNameChange rewrite_defined_name_for_renames(std::string_view text, const SheetRenames& renames);

// A rewriter's result (a prepared text) put back between what preparation took off the
// original formula: its leading white space and "=" signs and its trailing white space. A
// cell formula edited this way changes only in its references.
std::string with_original_surroundings(std::string_view original, std::string_view rewritten);

// A shared formula's text for a follower cell `drow` rows and `dcol` columns away from the
// master: relative rows and columns move, absolute ones stay; a reference with a moved part
// outside the grid becomes "#REF!". Returns the prepared text (unchanged when nothing moved)
// or the parser's message.
Result<std::string> translate_formula(std::string_view text, int64_t drow, int64_t dcol);

// translate_formula for a text the parser refuses (a structured reference, an operator this
// parser does not read): the references are found lexically instead. Outside string literals,
// quoted sheet names and brackets, every cell reference ("$A1", "XFD1048576") that stands
// alone (no letter, digit, "_", "." or "!" beside it, no "(" after it) moves its relative parts,
// and every whole-column or whole-row range ("A:C", "$1:3") moves along its axis; a part that
// leaves the grid makes the reference "#REF!". Returns the prepared text; never fails.
std::string translate_formula_lexically(std::string_view text, int64_t drow, int64_t dcol);

// A formula as its user reads it: without the prefixes files give newer functions and the
// names LET and LAMBDA declare ("_xlfn.", "_xlws.", "_xlpm.", in any letter case), an optional
// LAMBDA parameter ("_xlop.y") in brackets ([y]), and a spill
// reference written as files hold it, _xlfn.ANCHORARRAY(A1), as A1#. String literals, quoted
// sheet names and bracketed parts are copied as they are; the rest of the text is unchanged.
std::string formula_user_form(std::string_view formula);

}  // namespace korvane::formula::rewrite
