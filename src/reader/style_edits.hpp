// Pending style edits: what a macro or the Python interface changed about the font, border,
// alignment or protection of cells. The workbook model merges them (a later edit into an
// earlier one); the writer applies them to copies of the source style records
// (reader/style_spans.hpp). Every field is optional: an absent one leaves the record alone.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::reader {

struct FontEdit {
    std::optional<double> size{};         // points: <sz val="..."/>
    std::optional<std::string> color{};   // rgb: <color rgb="..."/>
    std::optional<std::string> name{};    // <name val="..."/>
    std::optional<bool> bold{};           // <b val="1|0"/>
    std::optional<bool> italic{};         // <i val="1|0"/>
    std::optional<bool> underline{};      // <u val="single"/> or <u val="none"/>
    std::optional<bool> strike{};         // <strike val="1|0"/>

    bool operator==(const FontEdit&) const = default;

    // Each field the later edit sets replaces this one's.
    void merge_from(const FontEdit& later) {
        if (later.size) size = later.size;
        if (later.color) color = later.color;
        if (later.name) name = later.name;
        if (later.bold) bold = later.bold;
        if (later.italic) italic = later.italic;
        if (later.underline) underline = later.underline;
        if (later.strike) strike = later.strike;
    }
};

struct BorderSideEdit {
    std::optional<std::string> style{};  // thin, medium, ...
    std::optional<std::string> color{};  // rgb
    bool operator==(const BorderSideEdit&) const = default;
};

// A present side replaces that side of the record completely; an absent side leaves it.
struct BorderEdit {
    std::optional<BorderSideEdit> left{};
    std::optional<BorderSideEdit> right{};
    std::optional<BorderSideEdit> top{};
    std::optional<BorderSideEdit> bottom{};
    std::optional<BorderSideEdit> diagonal{};

    bool operator==(const BorderEdit&) const = default;

    // Per side: a side of the later edit replaces this side whole (style and colour
    // together, so a later style-only side clears an earlier colour).
    void merge_from(const BorderEdit& later) {
        if (later.left) left = later.left;
        if (later.right) right = later.right;
        if (later.top) top = later.top;
        if (later.bottom) bottom = later.bottom;
        if (later.diagonal) diagonal = later.diagonal;
    }
};

struct AlignmentEdit {
    std::optional<std::string> horizontal{};
    std::optional<std::string> vertical{};
    std::optional<bool> wrap_text{};
    std::optional<uint32_t> indent{};

    bool operator==(const AlignmentEdit&) const = default;

    void merge_from(const AlignmentEdit& later) {
        if (later.horizontal) horizontal = later.horizontal;
        if (later.vertical) vertical = later.vertical;
        if (later.wrap_text) wrap_text = later.wrap_text;
        if (later.indent) indent = later.indent;
    }
};

// A style delta of a cell, row or column: each present member changes that aspect of a cell
// format (font, solid fill colour, border, alignment, protection flags, or a named style that
// replaces the whole format). The workbook model keeps at most one per cell, row or column.
struct StyleAttrEdit {
    std::optional<FontEdit> font{};
    std::optional<std::string> fill{};  // rgb of a solid fill
    std::optional<BorderEdit> border{};
    std::optional<AlignmentEdit> alignment{};
    std::optional<bool> locked{};
    std::optional<bool> hidden{};
    std::optional<std::string> named_style{};

    bool has_protection() const { return locked.has_value() || hidden.has_value(); }
    bool operator==(const StyleAttrEdit&) const = default;

    // Member by member: font, border and alignment merge field by field; fill, named style,
    // locked and hidden are replaced when the later edit sets them.
    void merge_from(const StyleAttrEdit& later) {
        if (later.font) {
            if (font) font->merge_from(*later.font);
            else font = later.font;
        }
        if (later.border) {
            if (border) border->merge_from(*later.border);
            else border = later.border;
        }
        if (later.alignment) {
            if (alignment) alignment->merge_from(*later.alignment);
            else alignment = later.alignment;
        }
        if (later.fill) fill = later.fill;
        if (later.named_style) named_style = later.named_style;
        if (later.locked) locked = later.locked;
        if (later.hidden) hidden = later.hidden;
    }
};

}  // namespace korvane::reader
