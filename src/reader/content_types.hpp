// The content-types part of a package: its Default and Override declarations.
#pragma once
#include <string_view>

#include "reader/records.hpp"

namespace korvane::reader {

// Default (Extension, ContentType) and Override (PartName, ContentType) declarations, open
// or self-closing, in document order; elements lacking an attribute are passed over and
// nothing is deduplicated. Never fails.
ContentTypeDecls content_type_decls(std::string_view content_types_xml);

}  // namespace korvane::reader
