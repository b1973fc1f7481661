/*
 * Applies style edits to raw XML records by splicing text: a field that an edit sets becomes a
 * child element or an attribute in a copy of the record. The font and border functions return the
 * whole record, while the alignment and protection functions return just that child element, so
 * the caller still has to put it back into the cell format. No state is kept between calls.
 */
#include "reader/style_spans.hpp"

#include <array>

#include "base/numtext.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"

namespace korvane::reader {
namespace {

std::string_view flag(bool v) { return v ? "1" : "0"; }

// <{tag} {attr}="{escaped value}"/>
std::string simple_child(std::string_view tag, std::string_view attr, std::string_view value) {
    std::string out;
    // The fixed punctuation takes 7 characters, so this is enough unless escaping lengthens the
    // value; the string then simply grows.
    out.reserve(tag.size() + attr.size() + value.size() + 8);
    out += '<';
    out.append(tag);
    out += ' ';
    out.append(attr);
    out += "=\"";
    append_xml_escaped_attr(out, value);
    out += "\"/>";
    return out;
}

constexpr std::array<std::string_view, 5> kBorderSides = {"left", "right", "top", "bottom", "diagonal"};

}  // namespace

std::string with_font_edit(std::string_view font_record, const FontEdit& edit) {
    std::string out(font_record);
    // Each put works on the result of the one before, so the order of the calls below fixes the
    // order of appended children.
    auto put = [&out](std::string_view tag, const std::string& child) {
        out = with_child(out, tag, std::string_view(child));
    };
    if (edit.bold) put("b", simple_child("b", "val", flag(*edit.bold)));
    if (edit.italic) put("i", simple_child("i", "val", flag(*edit.italic)));
    // Off is written out as a value instead of removing the element; flag_on in styles.cpp reads
    // "none" here, and "0" for bold and italic, as off.
    if (edit.underline) put("u", simple_child("u", "val", *edit.underline ? "single" : "none"));
    if (edit.strike) put("strike", simple_child("strike", "val", flag(*edit.strike)));
    if (edit.size) put("sz", simple_child("sz", "val", float_display(*edit.size)));
    if (edit.color) put("color", simple_child("color", "rgb", *edit.color));
    if (edit.name) put("name", simple_child("name", "val", *edit.name));
    return out;
}

std::string build_border_side_span(std::string_view side_name, const BorderSideEdit& side) {
    std::string style_attr;
    if (side.style) {
        style_attr = " style=\"";
        append_xml_escaped_attr(style_attr, *side.style);
        style_attr += '"';
    }
    std::string out;
    out += '<';
    out.append(side_name);
    out += style_attr;
    if (side.color) {
        out += "><color rgb=\"";
        append_xml_escaped_attr(out, *side.color);
        out += "\"/></";
        out.append(side_name);
        out += '>';
    } else {
        out += "/>";
    }
    return out;
}

std::string with_border_edit(std::string_view border_record, const BorderEdit& edit) {
    std::string out(border_record);
    // These must stand in the order of kBorderSides, because index k pairs each edit with its
    // element name.
    const std::optional<BorderSideEdit>* sides[] = {&edit.left, &edit.right, &edit.top, &edit.bottom, &edit.diagonal};
    for (size_t k = 0; k < kBorderSides.size(); ++k) {
        if (!*sides[k]) continue;
        std::string span = build_border_side_span(kBorderSides[k], **sides[k]);
        out = with_ordered_child(out, kBorderSides[k], kBorderSides, std::string_view(span));
    }
    return out;
}

std::string merged_alignment_span(std::string_view xf_record, const AlignmentEdit& edit) {
    // Starting from the existing element keeps the attributes the edit does not name: changing
    // only wrapText leaves a horizontal value in place.
    std::string out = extract_raw_element(xf_record, "alignment").value_or("<alignment/>");
    if (edit.horizontal) out = with_attr(out, "horizontal", *edit.horizontal);
    if (edit.vertical) out = with_attr(out, "vertical", *edit.vertical);
    if (edit.wrap_text) out = with_attr(out, "wrapText", flag(*edit.wrap_text));
    if (edit.indent) out = with_attr(out, "indent", std::to_string(*edit.indent));
    return out;
}

std::string merged_protection_span(std::string_view xf_record, std::optional<bool> locked,
                                   std::optional<bool> hidden) {
    std::string out = extract_raw_element(xf_record, "protection").value_or("<protection/>");
    if (locked) out = with_attr(out, "locked", flag(*locked));
    if (hidden) out = with_attr(out, "hidden", flag(*hidden));
    return out;
}

}  // namespace korvane::reader
