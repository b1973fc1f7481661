/*
 * Turns shared-string XML into an index-ordered list of texts, holds such a table to its count and
 * byte limits, and checks the indices that a row's cells use. Both XML passes are loops over
 * scanner events that keep a few flags for the element they are inside and gather character data
 * until an end tag settles it. The limit checks work on sizes alone and share one helper for the
 * comparison and message. Nothing is kept between calls, so a caller passes the table's size to
 * the row check itself.
 */
#include "reader/shared_strings.hpp"

#include <optional>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "xml/scanner.hpp"
#include "xml/text.hpp"

namespace korvane::reader {

std::vector<std::string> xlsx_shared_strings(std::string_view sst_xml) {
    std::vector<std::string> out;
    std::string current;
    bool in_item = false;
    bool in_text = false;
    // Depth of open rPh elements: their t holds a phonetic reading, not part of the string.
    uint32_t phonetic = 0;
    XmlIter it(sst_xml);
    while (const Ev* ev = it.next_ev()) {
        switch (ev->kind) {
            case Ev::Start:
                if (ev->is("si")) {
                    current.clear();
                    in_item = true;
                    // Starting from zero keeps an rPh left open in one item from silencing the
                    // text of the next.
                    phonetic = 0;
                } else if (ev->is("t")) {
                    in_text = true;
                } else if (ev->is("rPh")) {
                    ++phonetic;
                }
                break;
            case Ev::Empty:
                // Only si matters in self-closing form: an empty t or rPh holds no text, so it
                // leaves the flags and the depth alone.
                if (ev->is("si")) out.emplace_back();
                break;
            case Ev::End:
                if (ev->is("si")) {
                    if (in_item) {
                        // Decoding waits for the end of the item, when the pieces from all its
                        // runs have been joined in current.
                        if (may_hold_ooxml_escape(current)) out.push_back(decode_ooxml_escapes(current));
                        else out.push_back(current);
                    }
                    in_item = false;
                    in_text = false;
                } else if (ev->is("t")) {
                    in_text = false;
                } else if (ev->is("rPh")) {
                    // The depth is unsigned, so a stray end tag at zero would wrap it and drop the
                    // rest of the item's text.
                    if (phonetic > 0) --phonetic;
                }
                break;
            case Ev::Text:
                if (in_item && in_text && phonetic == 0) ev->append_text(current);
                break;
        }
    }
    return out;
}

namespace {

// "shared strings table is too large ({value}{unit}; maximum is {limit}{unit})", code Limit.
Status shared_string_limit(uint64_t value, uint64_t limit, std::string_view unit) {
    // The limit itself is allowed: 5,000,000 strings pass and 5,000,001 fail.
    if (value <= limit) return {};
    std::string m = "shared strings table is too large (";
    append_uint(m, value);
    m += unit;
    m += "; maximum is ";
    append_uint(m, limit);
    m += unit;
    m += ")";
    return fail(FailureCode::Limit, std::move(m));
}

}  // namespace

Status validate_shared_strings(std::span<const std::string> strings) {
    // The count first: a table too long by count is never summed.
    KV_TRY(shared_string_limit(strings.size(), kMaxSharedStrings, ""));
    uint64_t total = 0;
    for (const auto& s : strings) total += s.size();
    return shared_string_limit(total, kMaxSharedStringBytes, " bytes");
}

Status validate_shared_string_totals(uint64_t count, uint64_t bytes) {
    KV_TRY(shared_string_limit(count, kMaxSharedStrings, ""));
    return shared_string_limit(bytes, kMaxSharedStringBytes, " bytes");
}

Status validate_shared_string_refs_for_stream(std::string_view row_xml, uint64_t shared_count) {
    std::optional<std::string> cell_type;
    std::string value;
    bool collecting = false;
    XmlIter it(row_xml);
    while (const Ev* ev = it.next_ev()) {
        switch (ev->kind) {
            case Ev::Start:
                if (ev->is("c")) {
                    if (auto t = ev->attr_value("t")) cell_type = t->str();
                    else cell_type.reset();
                } else if (ev->is("v")) {
                    value.clear();
                    collecting = true;
                }
                break;
            case Ev::Empty:
                if (ev->is("v") && cell_type && *cell_type == "s")
                    return fail("shared string cell has an invalid index");
                break;
            case Ev::End:
                if (ev->is("c")) {
                    // Forgetting the type here keeps a later v outside any cell from being judged
                    // as a shared index.
                    cell_type.reset();
                } else if (ev->is("v")) {
                    if (cell_type && *cell_type == "s") {
                        auto idx = parse_u64(unicode::trim(value));
                        // Indices count from zero: with a shared_count of 3, "2" passes and "3"
                        // fails. The first bad cell ends the check.
                        if (!idx || *idx >= shared_count) return fail("shared string cell refers to an invalid index");
                    }
                    collecting = false;
                }
                break;
            case Ev::Text:
                if (collecting) ev->append_text(value);
                break;
        }
    }
    return {};
}

}  // namespace korvane::reader
