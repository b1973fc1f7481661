// The direct children of a part's root element, as spans of the part text. The carried
// worksheet elements are cut out from these alone: an element of the same local name nested
// deeper (the x14:conditionalFormatting of an extension list, the extLst inside a cfRule)
// is part of its parent and never stands for a worksheet child.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::reader {

struct RootChild {
    std::string_view name;   // qualified name as written
    std::string_view local;  // after the last ':'
    std::string_view text;   // from '<' through the end of the element
};

// The root's children in document order. The content of a sheetData child is skipped
// without scanning it, so a large worksheet costs little. Malformed text ends the list at the
// place the scan stopped.
std::vector<RootChild> root_children(std::string_view text);

// The first child of the given local name.
std::optional<std::string_view> first_child(const std::vector<RootChild>& children, std::string_view local);

}  // namespace korvane::reader
