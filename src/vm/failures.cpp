// Runtime failures seen from VBA: error numbers and default descriptions, the Err object, the
// failure category and Err copy of a failed run, array-subscript failure records, and the
// external-effect word filter.
#include <array>

#include "base/numtext.hpp"
#include "vm/vm.hpp"

namespace korvane::vm {
namespace {

struct NumberedText {
    int64_t number;
    std::string_view text;
};

// The nine failure texts with a fixed error number, in number order.
constexpr std::array<NumberedText, 9> kNumbered{{
    {5, "Invalid procedure call or argument"},
    {6, "Integer division overflow"},
    {9, "Subscript out of range"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {91, "Object variable or With block variable not set"},
    {94, "Invalid use of Null"},
    {424, "Object required"},
    {457, "This key is already associated with an element of this collection"},
}};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string_view resolution_failure_code(const ResolutionFailureKind& k) {
    static constexpr std::array<std::string_view, 13> kCodes{
        "WORKSHEET_NOT_FOUND", "WORKBOOK_NOT_FOUND", "ARRAY_INDEX_OUT_OF_BOUNDS", "PASTE_SHAPE_MISMATCH",
        "PASTE_WITHOUT_COPY", "SHEET_PROTECTED", "PASTE_INTO_NON_ANCHOR_MERGED_CELL", "PASTE_PARTIAL_MERGED_RANGE",
        "PASTE_MERGE_LAYOUT_MISMATCH", "MULTI_AREA_TO_SINGLE_AREA_PASTE", "MULTI_AREA_COUNT_MISMATCH",
        "MULTI_AREA_SHAPE_MISMATCH", "MULTI_AREA_PASTE_UNSUPPORTED"};
    return kCodes[k.v.index()];
}

std::pair<int64_t, std::string> classify_vba_error_number(std::string_view text) {
    for (const auto& e : kNumbered)
        if (e.text == text) return {e.number, std::string(text)};
    return {1004, std::string(text)};
}

std::string_view default_description_for_vba_error_number(int64_t number) {
    if (number == 6) return "Overflow";  // the classified text differs for this one number
    for (const auto& e : kNumbered)
        if (e.number == number) return e.text;
    return "Application-defined or object-defined error";
}

bool is_blocked_external_effect(std::string_view text) {
    static constexpr std::array<std::string_view, 11> kWords{
        "shell", "createobject", "getobject", "wscript", "filesystemobject", "save", "close", "open ", "'open'",
        "kill ", "'kill'"};
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (auto w : kWords)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

uint8_t failure_category_of(std::string_view t) {
    if (starts_with(t, "Undefined variable: '")) return 0;
    if (starts_with(t, "Sub/Function '") || starts_with(t, "Unknown VBA function: '") ||
        (starts_with(t, "Sub '") && ends_with(t, "' not found")))
        return 1;
    if (starts_with(t, "Sheet '") && ends_with(t, "' not found")) return 2;
    if (starts_with(t, "MsgBox: ")) return 3;
    if (t == "Object variable or With block variable not set") return 4;
    if (starts_with(t, "SECURITY: blocked external VBA effect:")) return 5;
    return 6;
}

void Vm::record_error(std::string_view failure) {
    std::optional<RaisedError> raised = std::move(err.pending_raise);
    err.pending_raise.reset();
    if (raised) {
        err.number = raised->number;
        err.description = std::move(raised->description);
        err.source = std::move(raised->source);
        err.help_file = std::move(raised->help_file);
        err.help_context = raised->help_context;
        return;
    }
    auto [number, text] = classify_vba_error_number(failure);
    err.number = number;
    err.description = std::move(text);
    err.source.clear();
    err.help_file.clear();
    err.help_context = 0;
}

void Vm::set_current_error_mode(ErrorMode mode) {
    if (calls.call_frames.empty()) return;
    calls.call_frames.back().error_mode = std::move(mode);
}

void Vm::capture_runtime_failure(const Status& result) {
    if (result) return;
    const std::string& text = result.error();
    if (err.failure_category == 255) err.failure_category = failure_category_of(text);
    if (err.pending_raise) {
        err.last_failure = *err.pending_raise;
    } else if (err.number != 0 || !err.description.empty()) {
        err.last_failure = RaisedError{err.number, err.description, err.source, err.help_file, err.help_context};
    } else {
        auto [number, description] = classify_vba_error_number(text);
        err.last_failure = RaisedError{number, std::move(description), err.source, err.help_file, err.help_context};
    }
}

std::string Vm::array_oob_error(std::string_view name, int64_t index, int64_t lower, int64_t count) {
    int64_t upper = wrap_sub(wrap_add(lower, count), 1);
    err.resolution_failure = ResolutionFailureKind{
        ResolutionFailureKind::ArrayIndexOutOfBounds{std::string(name), index, lower, upper}};
    return "Subscript out of range";
}

std::string Vm::vba_array_oob_error_for(std::string_view name, std::span<const int64_t> subscripts,
                                        std::span<const types::ArrayBound> bounds) {
    if (!subscripts.empty() && subscripts.size() == bounds.size()) {
        for (size_t i = 0; i < bounds.size(); ++i) {
            const auto& b = bounds[i];
            if (subscripts[i] < b.lower || subscripts[i] > b.upper)
                return array_oob_error(name, subscripts[i], b.lower, wrap_add(wrap_sub(b.upper, b.lower), 1));
        }
    }
    err.resolution_failure.reset();
    return "Subscript out of range";
}

}  // namespace korvane::vm
