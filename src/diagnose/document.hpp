// The diagnosis JSON document (schema version 1) and its formatters. The document is built
// from fixed templates in one pass: compact, keys in fixed orders, every text through
// json_string. These texts are a stable contract with callers; change nothing without a new
// schema version.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "diagnose/diagnosis.hpp"

namespace korvane::diagnose {

// A place in the VBA source: a file label and a 1-based line and column.
struct Location {
    std::string file;
    uint32_t line = 1;
    uint32_t column = 1;
    bool operator==(const Location&) const = default;
};

// The line and column of character `offset` (Unicode scalar values, not bytes): a LF starts
// the next line at column 1, every other character (CR and TAB too) moves one column on.
// An offset past the end stops at the end.
Location locate(std::string_view source, std::string_view file_label, uint64_t offset);

// The text as a JSON string: quote, backslash, TAB, LF and CR escaped, every other character
// below U+0020 as \u00xx; DEL and all non-ASCII characters copied unchanged.
std::string json_string(std::string_view text);

// 1 -> A, 26 -> Z, 27 -> AA, 703 -> AAA; 0 gives the empty text.
std::string col_to_letters(uint64_t column);
// C5 for one cell, else B2:D9 with the corners as stored.
std::string rect_addr(const vm::Rect& rect);
// B:D
std::string col_interval_addr(const model::Interval& interval);
// {"address":...,"rows":N,"columns":N}
std::string area_json(const vm::Rect& rect);
std::string areas_json(std::span<const vm::Rect> rects);
// The addresses as a JSON array of strings.
std::string conflicts_json(std::span<const vm::Rect> rects);
// {"file":...,"line":N,"column":N}, or null.
std::string location_json(const std::optional<Location>& location);
std::string trace_event_json(const vm::TraceEvent& event);
// {"code":...,"certainty":...,<the code's facts>,"suggestions":[...]}
std::string root_cause_json(const RootCause& cause, const std::optional<Location>& copy_location);

// The whole document for one diagnosis.
std::string to_json(const Diagnosis& diagnosis, const std::optional<Location>& error_location,
                    const std::optional<Location>& copy_location);

}  // namespace korvane::diagnose
