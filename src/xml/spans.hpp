// Raw-XML span helpers: find, cut out and edit elements and attributes of a part's text
// without building a tree. They work on the UTF-8 text byte for byte; positions are byte
// offsets. Element lookups compare the wanted tag (a name without prefix) with the local
// name of each element, so "c:ser" and "ser" both match "ser"; the close tag that ends a
// found element is sought with the qualified name as written, without counting nesting.
// Nothing here fails: a missing element, root or close tag gives nothing, an empty list or
// the input unchanged.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::reader {

// An open tag found in a text: '<' at start, the qualified name as written, and the
// attrs_len bytes between the end of the name and the '>' that ends the tag.
struct OpenTag {
    size_t start = 0;
    size_t attrs_len = 0;
    std::string_view name;

    size_t name_end() const { return start + 1 + name.size(); }
    // Offset of the tag's '>'.
    size_t gt() const { return name_end() + attrs_len; }
    // The attribute text (everything between the name and the '>', a final '/' included).
    std::string_view attrs(std::string_view text) const { return text.substr(name_end(), attrs_len); }
    // Attribute text with trailing white space removed ends with '/'.
    bool self_closing(std::string_view text) const;
    // The attribute text without the final '/' of a self-closing tag (trailing white space
    // before that '/' removed, white space in front of it kept).
    std::string_view attrs_without_slash(std::string_view text) const;
};

// The next open tag at or after `from`. Closing tags, processing instructions, comments,
// CDATA sections and declarations are skipped by their first '<' only, so tag-shaped text
// inside a comment is found like any tag. A '>' inside a quoted value does not end a tag.
std::optional<OpenTag> find_next_open_tag(std::string_view text, size_t from);

// Byte span [begin, end) of an element in a text.
struct ElementSpan {
    size_t begin = 0;
    size_t end = 0;
    std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
};

// The first element of local name `tag` at or after `from`: self-closing '<' through '>', or
// '<' through the first following "</{qualified name}>". None when there is none or its
// close tag is missing.
std::optional<ElementSpan> find_raw_element(std::string_view text, std::string_view tag, size_t from = 0);

// The first element of local name `tag`, as a copy.
std::optional<std::string> extract_raw_element(std::string_view text, std::string_view tag);
// Every such element in document order; after an element with a close tag the search goes
// on after it (inner same-named elements are not listed on their own); the first element
// whose close tag is missing ends the list.
std::vector<std::string> extract_all_raw_elements(std::string_view text, std::string_view tag);
// The `record` elements inside the first `container` element (none: empty list).
std::vector<std::string> extract_records(std::string_view text, std::string_view container,
                                         std::string_view record);

// The attribute text of the first open tag when its local name is `root`: trimmed at both
// ends, one trailing '/' dropped, trimmed at the end again; none when empty.
std::optional<std::string> extract_root_attrs(std::string_view text, std::string_view root);
// Whether the first open tag has an attribute named "id" or of local name "id" (r:id).
bool root_tag_has_rid(std::string_view text);
// The Id of every Relationship element of a relationship part, in document order; elements
// without one are passed over; the scan ends where the text turns malformed.
std::vector<std::string> relationship_ids(std::string_view rels_text);

// The relationships namespace that the prefix "r" must be bound to.
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Root attribute text with xmlns:r bound to the relationships namespace: unchanged when it
// already is, with ` xmlns:r="..."` appended when xmlns:r is absent, none when xmlns:r is
// bound to something else (the prefix is taken).
std::optional<std::string> ensure_r_prefix_bound(std::string_view root_attrs);

// Rewrites the first open tag of `element` with attribute `attr` set to `value`: every
// attribute of another local name is written back in order (double quotes, value escaped),
// any attribute of the same local name is dropped, and attr="value" is appended last. A
// self-closing tag gives just that tag; any other tag is followed by the rest of the input
// from its '>'. Text before the tag is not kept; no open tag: the input unchanged.
std::string with_attr(std::string_view element, std::string_view attr, std::string_view value);

// The first open tag of `element` with every attribute of local name `local` left out (the
// others written back in order, double quotes, value escaped) and the rest of the element as
// it came; text before the tag is not kept; no open tag: the input unchanged.
std::string without_attr(std::string_view element, std::string_view local);

// Inserts `insert` before the root's close tag: into a self-closing root the root is
// expanded ("<a/>" gives "<a>{insert}</a>", text around it dropped); otherwise before the
// last "</{root}>" of the text (none: unchanged).
std::string insert_before_close(std::string_view text, std::string_view insert);

// Replaces the first element of local name `tag` by `child`, or inserts `child` before the
// root's close tag when there is none; with no child, removes that element.
std::string with_child(std::string_view text, std::string_view tag, const std::optional<std::string_view>& child);

// As with_child, except that a missing element is inserted before the first element that
// exists among the names following `tag` in `order` (the schema order of the siblings).
std::string with_ordered_child(std::string_view text, std::string_view tag,
                               std::span<const std::string_view> order,
                               const std::optional<std::string_view>& child);

}  // namespace korvane::reader
