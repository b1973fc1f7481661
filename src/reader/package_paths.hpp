// Names of package parts and of their relationship parts, shared by the reader (resolving a
// source package's relationships) and the writer.
#pragma once
#include <string>
#include <string_view>

namespace korvane::reader {

// Splits at '/', drops empty and "." segments, lets ".." remove the previous kept segment
// (a ".." with nothing to remove is dropped) and joins with '/'. No leading or trailing '/'.
// Backslashes and percent-escapes are ordinary characters.
std::string normalize_part_path(std::string_view path);

// The relationship part of a part: "xl/worksheets/sheet1.xml" gives
// "xl/worksheets/_rels/sheet1.xml.rels"; a name without '/' gives "_rels/{name}.rels". The
// name is not normalised first.
std::string part_rels_name(std::string_view part);

// The folder against which a relationship part's relative targets resolve: the prefix up to
// and including the '/' that starts the last "/_rels/" ("xl/worksheets/_rels/a.xml.rels"
// gives "xl/worksheets/"); "" when the name holds no "/_rels/". A view into rels_part.
std::string_view rels_target_dir(std::string_view rels_part);

}  // namespace korvane::reader
