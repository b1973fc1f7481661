// The outcome of a reference rewrite as one comparable text: the rewritten formula, "=" when
// nothing changed, or "error: <message>".
#pragma once
#include <string>

#include "formula/rewrite.hpp"

namespace korvane::formula::testing {

inline std::string shown(const Result<rewrite::TextChange>& r) {
    if (!r) return "error: " + r.error().text();
    return r->has_value() ? **r : "=";
}

}  // namespace korvane::formula::testing
