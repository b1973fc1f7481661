// Applying pending style edits to raw style records (a font, a border, the alignment and
// protection children of a cell format). Content that an edit does not touch comes out byte
// for byte. Nothing here fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/style_edits.hpp"

namespace korvane::reader {

// The font record with each field the edit sets put in as a child, in the order b, i, u,
// strike, sz, color, name: an existing child of that name is replaced where it stands, a
// missing one is appended before the record's close tag.
std::string with_font_edit(std::string_view font_record, const FontEdit& edit);

// The border record with each side the edit has replaced (or inserted in the schema order
// left, right, top, bottom, diagonal). Other children and the record's attributes stay.
std::string with_border_edit(std::string_view border_record, const BorderEdit& edit);

// One side element: <left style="thin"><color rgb="..."/></left>, <left style="thin"/>, or
// <left/> (which clears the side).
std::string build_border_side_span(std::string_view side_name, const BorderSideEdit& side);

// The format record's first alignment element (or <alignment/>) with the attributes the
// edit sets (horizontal, vertical, wrapText, indent) moved to the end with their new values.
std::string merged_alignment_span(std::string_view xf_record, const AlignmentEdit& edit);

// The same for the protection element: locked, then hidden, each when given.
std::string merged_protection_span(std::string_view xf_record, std::optional<bool> locked,
                                   std::optional<bool> hidden);

}  // namespace korvane::reader
