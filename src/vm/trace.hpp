// One recorded trace event. The trace names what ran: statements, procedure entries and exits,
// failures with their texts, and the positions of changed cells (never values or formulas).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "parser/ast.hpp"

namespace korvane::vm {

struct TraceEvent {
    uint64_t sequence = 0;
    std::string execution_id;
    std::string source_hash;
    std::string kind;
    std::optional<std::string> procedure;  // innermost frame's name, none outside any procedure
    std::optional<parser::ast::SourceSpan> span;  // the statement concerned
    std::string detail;
    bool operator==(const TraceEvent&) const = default;
};

}  // namespace korvane::vm
