// The cell metadata that marks dynamic-array formulas in a saved package. A spreadsheet
// program computes an array formula (<f t="array" ref="...">) as a dynamic array, one whose
// rectangle follows its result, only when its cell carries a cm attribute naming a cell
// metadata record of the workbook's metadata part (xl/metadata.xml) whose future metadata
// says fDynamic="1". This decides the cm value the saved dynamic-array formulas carry: the
// source's own record when its metadata part has one, else a record added to its part, or a
// new part holding that record alone. It also counts the part's value-metadata records, which
// the vm attributes of cells holding rich values (pictures placed in cells) name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::writer {

inline constexpr std::string_view kMetadataPart = "xl/metadata.xml";
inline constexpr std::string_view kMetadataContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
inline constexpr std::string_view kMetadataRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";

struct DynamicArrayMetadata {
    uint32_t cm = 1;  // the cm attribute of a dynamic-array formula's cell
    // The metadata part to write: a new one, or the source's with the record added; none when
    // the source's part already holds the record and stays as it is.
    std::optional<std::string> text;
};

// From the source's metadata part, or none when the package has none.
DynamicArrayMetadata dynamic_array_metadata(std::optional<std::string_view> source);

// The number of bk records of the metadata part's valueMetadata element (0 when it has none):
// a cell's vm attribute is a 1-based index among them.
uint32_t value_metadata_count(std::string_view metadata_part);

}  // namespace korvane::writer
