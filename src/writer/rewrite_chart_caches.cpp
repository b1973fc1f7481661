// Chart series caches: replacing the cached points next to a series reference, and rendering a
// reference with its cache for a created chart.
#include "base/numtext.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "types/excel_error.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/rewrite_chart_common.hpp"
#include "xml/splice.hpp"
#include "types/dates.hpp"

namespace korvane::writer {

using namespace reader::splice;

namespace {

// Indices start at 0 and follow the list order. The values are raw text and are escaped here, so
// callers must not escape them first. An empty list adds nothing.
void append_points(std::string& out, const std::vector<std::string>& points) {
    for (size_t i = 0; i < points.size(); ++i) {
        out += "<c:pt idx=\"";
        append_uint(out, i);
        out += "\"><c:v>";
        reader::append_xml_escaped(out, points[i]);
        out += "</c:v></c:pt>";
    }
}

// Callers pass the size of the same list they give to append_points, which keeps the count and the
// points in step.
std::string count_element(size_t n) { return with_number("<c:ptCount val=\"", n, "\"/>"); }

// The text with every point element removed: a "<c:pt" start tag followed by white space or
// '>' through the end of the next "</c:pt>", or a self-closing point tag on its own.
std::string without_points(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t p = text.find("<c:pt", pos);
        // The search text is also the start of longer names such as ptCount, so the character
        // after it decides. A rejected hit moves the search on by one character, while pos stays
        // put and the skipped text is still copied later.
        while (p != npos) {
            size_t after = p + 5;
            if (after < text.size() && (is_xml_space(text[after]) || text[after] == '>' || text[after] == '/')) break;
            p = text.find("<c:pt", p + 1);
        }
        if (p == npos) break;
        size_t gt = tag_end(text, p);
        if (gt == npos) break;
        size_t end;
        if (tag_self_closing(text.substr(p, gt + 1 - p))) {
            end = gt + 1;
        } else {
            size_t close = text.find("</c:pt>", gt + 1);
            if (close == npos) break;  // an unclosed point stays as written
            // The closing tag is 7 characters long, so end is the first character after the point.
            end = close + 7;
        }
        out.append(text.substr(pos, p - pos));
        pos = end;
    }
    // Copies whatever follows the last removed point, or the whole text when there was none.
    out.append(text.substr(pos));
    return out;
}

// Builds the inside of an existing cache: the new count and points go in, and the old points after
// the count are dropped while other elements are kept.
Result<std::string> new_cache_content(std::string_view content, const std::vector<std::string>& points) {
    size_t pc = find_named(content, "<c:ptCount");
    std::string out;
    // Without a count element, a fresh one and the new points go in front of the old content.
    if (pc == npos) {
        out = count_element(points.size());
        append_points(out, points);
        out += without_points(content);
        return out;
    }
    size_t gt = tag_end(content, pc);
    if (gt == npos) return fail("chart series ptCount is unterminated");
    out.append(content.substr(0, pc));
    // Only the val attribute changes, so the rest of the count tag is kept. With a count of 5 and
    // two new points, the tag says 2, the points 0 and 1 follow it, and the five old points are
    // filtered out of the remainder.
    out += reader::with_attr(content.substr(pc, gt + 1 - pc), "val", with_number("", points.size(), ""));
    append_points(out, points);
    out += without_points(content.substr(gt + 1));
    return out;
}

}  // namespace

// The container is passed as a full start tag including its angle brackets, and the first match in
// the series is used. The closing tag is built from it, so a start tag with attributes would not
// fit this scheme.
Result<std::string> replace_cache(std::string_view series_text, std::string_view container,
                                  const std::vector<std::string>& points) {
    const std::string tag(container);
    size_t start = series_text.find(container);
    if (start == npos) return fail("chart series is missing " + tag + " reference");
    // The container ends at its own closing tag.
    const std::string closing = "</" + tag.substr(1);
    size_t cbegin = start + container.size();
    size_t cend = series_text.find(closing, cbegin);
    if (cend == npos) return fail("chart series cache container is unterminated");
    std::string_view content = series_text.substr(cbegin, cend - cbegin);

    bool string_kind;
    // An existing cache decides the kind before the reference element does. The reference tests
    // are reached only when neither cache is present, so they lead to the insertion branch below.
    if (content.find("<c:strCache") != npos) string_kind = true;
    else if (content.find("<c:numCache") != npos) string_kind = false;
    else if (content.find("<c:strRef") != npos) string_kind = true;
    else if (content.find("<c:numRef") != npos) string_kind = false;
    else return fail("chart series reference is missing a cacheable formula");
    const std::string_view cache_open = string_kind ? "<c:strCache" : "<c:numCache";
    const std::string_view cache_close = string_kind ? "</c:strCache>" : "</c:numCache>";

    std::string changed;
    size_t cache = content.find(cache_open);
    if (cache == npos) {
        // There is a reference but no cache yet. The new cache is inserted just before the
        // reference's closing tag, which puts it after the formula.
        size_t ref_close = content.find(string_kind ? "</c:strRef>" : "</c:numRef>");
        if (ref_close == npos) return fail("chart series reference is unterminated");
        std::string inserted(cache_open);
        inserted += '>';
        inserted += count_element(points.size());
        append_points(inserted, points);
        inserted.append(cache_close);
        // Equal start and end offsets make this a pure insertion.
        changed = replace_range(content, ref_close, ref_close, inserted);
    } else {
        size_t gt = tag_end(content, cache);
        if (gt == npos) return fail("chart series cache is unterminated");
        std::string_view start_tag = content.substr(cache, gt + 1 - cache);
        if (tag_self_closing(start_tag)) {
            // A self-closing cache has no inside to fill. Cutting its last two characters, the
            // slash and the bracket, and adding a bracket turns it into an opening tag that keeps
            // its attributes.
            std::string opened(start_tag.substr(0, start_tag.size() - 2));
            opened += '>';
            opened += count_element(points.size());
            append_points(opened, points);
            opened.append(cache_close);
            changed = replace_range(content, cache, gt + 1, opened);
        } else {
            size_t close = content.find(cache_close, gt + 1);
            if (close == npos) return fail("chart series cache is unterminated");
            auto inner = new_cache_content(content.substr(gt + 1, close - gt - 1), points);
            if (!inner) return fail(std::move(inner.error()));
            // The cache's own start and end tags stay as written; only the text between them is
            // exchanged.
            changed = replace_range(content, gt + 1, close, *inner);
        }
    }
    // The offsets cbegin and cend lie just inside the container's tags, so the tags and the rest
    // of the series are carried over unchanged.
    return replace_range(series_text, cbegin, cend, changed);
}

// An unset cache leaves that part of the series alone, whereas a set but empty list still rewrites
// it, with a count of 0 and no points. Without edits the part is returned as a copy and never
// scanned.
Result<std::string> rewrite_chart_series_caches(std::string_view part_text, const ChartSeriesEdits& edits) {
    if (edits.empty()) return std::string(part_text);
    CountScan scan = scan_counted(part_text, series_kinds());
    return rewrite_counted(part_text, scan, descending(edits), kSeriesUnterminated, series_out_of_range,
                           [](uint64_t, const ChartSeriesEditArgs& e, std::string_view series) -> Result<std::string> {
                               std::string s(series);
                               if (e.category_cache) {
                                   auto r = replace_cache(s, "<c:cat>", *e.category_cache);
                                   if (!r) return r;
                                   s = std::move(*r);
                               }
                               // Works on the text the category step produced, so both
                               // replacements end up in the same series.
                               if (e.value_cache) {
                                   auto r = replace_cache(s, "<c:val>", *e.value_cache);
                                   if (!r) return r;
                                   s = std::move(*r);
                               }
                               return s;
                           });
}

std::string chart_cache_value(const types::Variant& v) {
    using types::Tag;
    switch (v.tag()) {
        case Tag::Integer:
        case Tag::Date: {
            // Integers and dates share a case, so the value is asked which it is: an integer is
            // written as is, a date as its serial number.
            std::string s;
            if (v.is_integer()) append_int(s, v.as_integer());
            else types::append_date_serial(s, v.as_date_serial());
            return s;
        }
        case Tag::Float: return float_display(v.as_float());
        case Tag::Str: return v.as_str();
        case Tag::Boolean: return v.as_boolean() ? "true" : "false";
        case Tag::Error: return std::string(types::error_text(v.as_error()));
        // Remaining kinds give empty text.
        default: return std::string();
    }
}

// Numbers and dates read the same as in a text cache, but booleans become 1 or 0 instead of words.
// Strings, errors and remaining kinds give empty text.
std::string chart_numeric_cache_value(const types::Variant& v) {
    using types::Tag;
    switch (v.tag()) {
        case Tag::Integer:
        case Tag::Date:
        case Tag::Float: return chart_cache_value(v);
        case Tag::Boolean: return v.as_boolean() ? "1" : "0";
        default: return std::string();
    }
}

// Each value yields one point, even when its text is empty, so the point index equals the position
// in values and the count equals its size.
std::string render_chart_reference(std::string_view reference, const std::vector<types::Variant>& values,
                                   bool numeric) {
    std::vector<std::string> points;
    points.reserve(values.size());
    for (const types::Variant& v : values) points.push_back(numeric ? chart_numeric_cache_value(v) : chart_cache_value(v));
    std::string body = count_element(points.size());
    append_points(body, points);
    std::string out = numeric ? "<c:numRef><c:f>" : "<c:strRef><c:f>";
    // The formula is escaped because a sheet name in it can hold characters such as an ampersand.
    reader::append_xml_escaped(out, reference);
    out += "</c:f>";
    if (numeric) {
        // The numeric cache carries a General format code ahead of the count; the text cache has
        // none. The count and points were built beforehand and are the same for both.
        out += "<c:numCache><c:formatCode>General</c:formatCode>";
        out += body;
        out += "</c:numCache></c:numRef>";
    } else {
        out += "<c:strCache>";
        out += body;
        out += "</c:strCache></c:strRef>";
    }
    return out;
}

}  // namespace korvane::writer
