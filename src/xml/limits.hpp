// Per-part XML limits and well-formedness: forbidden characters, raw or written as character
// references, and DTD/entity declarations (checked over the whole text first), element,
// attribute, depth and size limits, duplicate attributes, root and nesting structure (checked
// event by event).
//
// A part may hold at most 1,000,000 elements and 2,000,000 attributes, except the parts that
// hold a sheet's cells (worksheet parts, the content part of an OpenDocument spreadsheet) and
// the shared-string part, which holds as many texts as a sheet holds cells: 16,000,000 of
// each, what 5,000,000 cells (the most one sheet holds) and their rows take.
// The read options can lower both (see xml_limits_under in reader/budget.hpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "xml/scanner.hpp"

namespace korvane::reader {

inline constexpr uint64_t kXmlMaxElements = 1'000'000;
inline constexpr uint32_t kXmlMaxDepth = 1024;
inline constexpr uint64_t kXmlMaxAttributes = 2'000'000;
inline constexpr uint64_t kXmlMaxAttrValueBytes = 16'777'216;
inline constexpr uint64_t kXmlMaxTextBytes = 67'108'864;
inline constexpr uint64_t kXmlMaxSheetElements = 16'000'000;
inline constexpr uint64_t kXmlMaxSheetAttributes = 16'000'000;

// The element and attribute limits of one part, over the whole part.
struct XmlLimits {
    uint64_t max_elements = kXmlMaxElements;
    uint64_t max_attributes = kXmlMaxAttributes;
};
// The limits of a part that holds a sheet's cells.
inline constexpr XmlLimits kSheetXmlLimits{kXmlMaxSheetElements, kXmlMaxSheetAttributes};

// The checks create() makes over the whole text. Both are properties of every '<'-delimited
// stretch of the text alike, so a reader may run them piece by piece as the text arrives (cut
// just before a '<') and OR the results.
struct XmlTextChecks {
    bool forbidden_control = false;
    bool declaration = false;

    static XmlTextChecks of(std::string_view text);
    void add(std::string_view piece);
};

class XmlBudgetValidator {
public:
    // Checks the whole text for characters XML 1.0 forbids (anything below U+0020 but TAB, LF
    // and CR, surrogates, U+FFFE and U+FFFF; DEL and the C1 controls pass), raw or as a
    // character reference ("&#0;", "&#x1F;"), and for "<!DOCTYPE" / "<!ENTITY" in any letter
    // case, wherever they stand; then returns a validator for the events of that text.
    static Result<XmlBudgetValidator> create(std::string_view part_name, std::string_view text,
                                             XmlLimits limits = {});
    // The same, from the results of those checks made already.
    static Result<XmlBudgetValidator> create(std::string_view part_name, const XmlTextChecks& checks,
                                             XmlLimits limits = {});

    // One event, in document order.
    Status observe(const Ev& ev);
    // The Start/Empty part of observe.
    Status observe_element(const Ev& ev);
    // After the last event; failed is the scanner's failed() flag.
    Status finish(bool failed) const;

    uint64_t element_count() const { return element_count_; }
    uint64_t attribute_count() const { return attribute_count_; }
    uint32_t depth() const { return depth_; }
    const XmlLimits& limits() const { return limits_; }

private:
    XmlBudgetValidator(std::string_view part_name, XmlLimits limits) : part_name_(part_name), limits_(limits) {}

    std::string part_name_;
    XmlLimits limits_;
    std::vector<std::string_view> open_elements_;
    std::unordered_set<std::string_view> attr_names_;
    uint64_t element_count_ = 0;
    uint64_t attribute_count_ = 0;
    uint32_t depth_ = 0;
    bool root_seen_ = false;
};

// Validator over the whole text, scanner over it, every event observed, then finish():
// success or the first failure. With a check, the scanner runs it every kXmlCheckInterval
// events (XmlIter::set_check) and its failure ends the validation; reader/budget.hpp gives
// the form that checks a read's deadline and cancellation.
Status validate_xml_budget(std::string_view part_name, std::string_view text, XmlLimits limits = {},
                           XmlIter::CheckFn check = nullptr, void* check_ctx = nullptr);

}  // namespace korvane::reader
