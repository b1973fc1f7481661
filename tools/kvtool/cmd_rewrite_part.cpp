// kvtool rewrite-part NAME [--part FILE] (--args JSON | --args-file FILE): runs one part
// rewriter by its name on the part text in FILE and prints {"ok": true, "text": "<new text>"}
// or {"ok": false, "error": "<message>"}; rewrite_external_references_xml prints "text": null
// when the fragment cannot be carried. The arguments are the edit value in JSON (see usage).
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_in.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "types/excel_error.hpp"
#include "writer/part_rewriters.hpp"

namespace korvane::kvtool {
namespace {

using namespace korvane::writer;

// A parsed JSON value.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    double num = 0;
    // Set when the number's text also parses as a signed 64-bit integer; i then holds the exact
    // value. num is filled for both sorts of number, but a double can't represent every int64
    // above 2^53, so integer readers must use i.
    bool integral = false;
    int64_t i = 0;
    std::string s;
    std::vector<Json> items;
    // A vector rather than a map: members keep input order, and a repeated key stays in as a
    // second entry.
    std::vector<std::pair<std::string, Json>> members;

    // Linear search that stops at the first match, so a repeated key yields its first value here.
    // The map builders below walk members instead and let the last one win. The pointer goes into
    // this object and dies with it.
    const Json* get(std::string_view key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

// Recursive-descent parser with one cursor, i_, over the text. Each step starts where the previous
// one stopped and leaves the cursor just past what it consumed. The reader only views its input,
// so the text must outlive it; the Json it returns owns its strings.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    Result<Json> document() {
        auto v = value(0);
        if (!v) return v;
        ws();
        // value() stops after one complete value, so without this check input such as "1 2" would
        // pass as 1 and the rest would be dropped.
        if (i_ != s_.size()) return fail("trailing text after JSON value");
        return v;
    }

private:
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Moves the cursor only on a match, which lets value() try one literal after another from the
    // same position. Near the end substr yields a shorter piece, which simply compares unequal.
    // What follows the word isn't examined: "trues" matches "true", and the leftover "s" is
    // rejected by the caller's next check.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    Result<std::string> string() {
        // Skips the opening quote, so callers must have seen a '"' at the cursor. They also rely
        // on the decoder advancing i_ past the closing quote, because they look for ':' , ',' or a
        // bracket right after this call.
        ++i_;
        std::string out;
        if (decode_json_string(s_, i_, out) != JsonStringStatus::Ok) return fail("bad JSON string");
        return out;
    }
    Result<Json> value(int depth) {
        // Bounds the recursion so that deeply nested input ends in an error and not in stack
        // exhaustion. The top value has depth 0 and each enclosing array or object adds one, so a
        // value inside 64 containers is accepted and one inside 65 is refused.
        if (depth > 64) return fail("JSON nested too deeply");
        ws();
        if (i_ >= s_.size()) return fail("unexpected end of JSON");
        Json j;
        char c = s_[i_];
        if (c == '"') {
            auto str = string();
            if (!str) return fail(str.error());
            j.kind = Json::Kind::String;
            j.s = std::move(*str);
        } else if (c == '{') {
            ++i_;
            j.kind = Json::Kind::Object;
            ws();
            // The empty object needs its own exit, because the loop below demands a key first. For
            // the same reason a trailing comma as in {"a": 1,} fails: after the comma the loop
            // expects another key.
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return j;
            }
            for (;;) {
                ws();
                if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a JSON object key");
                auto key = string();
                if (!key) return fail(key.error());
                ws();
                if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':' in JSON object");
                ++i_;
                auto v = value(depth + 1);
                if (!v) return v;
                j.members.emplace_back(std::move(*key), std::move(*v));
                ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return j;
                }
                return fail("expected ',' or '}' in JSON object");
            }
        } else if (c == '[') {
            ++i_;
            j.kind = Json::Kind::Array;
            ws();
            // Handled ahead of the loop, which starts by parsing an element and would report "[]"
            // as a bad value.
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return j;
            }
            for (;;) {
                auto v = value(depth + 1);
                if (!v) return v;
                j.items.push_back(std::move(*v));
                ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return j;
                }
                return fail("expected ',' or ']' in JSON array");
            }
        } else if (word("true")) {
            j.kind = Json::Kind::Bool;
            j.b = true;
        } else if (word("false")) {
            j.kind = Json::Kind::Bool;
        } else if (word("null")) {
        } else {
            // Anything not recognised above is taken as a number. The scan merely collects
            // characters that can occur in one, in whatever order, and leaves it to the parser to
            // judge them. A stray letter gives an empty text, which is reported as a bad value.
            size_t b = i_;
            while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                                      s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
                ++i_;
            std::string_view text = s_.substr(b, i_ - b);
            auto d = parse_f64_decimal(text);
            if (text.empty() || !d) return fail("bad JSON value");
            j.kind = Json::Kind::Number;
            j.num = *d;
            // The same text is tried again as an integer, so 7 sets num to 7.0 and also i to 7
            // with integral true, while 1.5 fills only num. as_int later refuses numbers without
            // the integral mark.
            if (auto n = parse_i64(text)) {
                j.integral = true;
                j.i = *n;
            }
        }
        return j;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// Argument conversion failures are thrown as this and printed as the command's error.
struct ArgError {
    std::string message;
};

// Throwing lets the nested converters and lambdas below give up without passing a Result through
// every level. rewrite_part catches the ArgError around the runner call, so these converters must
// run inside that call. Being noreturn, it also lets callers end a branch with it and return
// nothing.
[[noreturn]] void bad(const std::string& what) { throw ArgError{what}; }

// The returned reference points into j, so it is good only while the parsed arguments live. The
// label in what goes into the message, e.g. "title must be a string".
const std::string& as_string(const Json& j, std::string_view what) {
    if (j.kind != Json::Kind::String) bad(std::string(what) + " must be a string");
    return j.s;
}
bool as_bool(const Json& j, std::string_view what) {
    if (j.kind != Json::Kind::Bool) bad(std::string(what) + " must be true or false");
    return j.b;
}
// Both bounds are inclusive. Callers pass the limits of the type they cast to, so the check has to
// come before the cast: 4294967296 for a uint32_t is refused here and doesn't wrap to 0.
int64_t as_int(const Json& j, std::string_view what, int64_t lo, int64_t hi) {
    if (j.kind != Json::Kind::Number || !j.integral || j.i < lo || j.i > hi)
        bad(std::string(what) + " must be an integer in range");
    return j.i;
}
// JSON object keys are strings, so indexes arrive as text such as "0" and are converted here.
uint64_t as_index(std::string_view key) {
    auto n = parse_u64(key);
    if (!n) bad("map key must be a decimal index: " + std::string(key));
    return *n;
}
const Json& member(const Json& j, std::string_view key) {
    // One shared Null value returned for absent keys, so that a missing key and an explicit null
    // look the same to callers. Required fields then fail in as_string, as_bool or as_int with
    // their own name in the message, and optional ones turn into nullopt.
    static const Json null;
    // Also the error seen when no arguments were given to a rewriter that needs named ones, since
    // the arguments are then Null.
    if (j.kind != Json::Kind::Object) bad("arguments must be a JSON object");
    const Json* m = j.get(key);
    return m ? *m : null;
}
// Null or absent gives nullopt, while "" gives a present but empty string; the two reach the
// rewriter as different requests. A value of another kind is an error and isn't treated as absent.
std::optional<std::string> opt_string(const Json& j, std::string_view key) {
    const Json& m = member(j, key);
    if (m.kind == Json::Kind::Null) return std::nullopt;
    return as_string(m, key);
}
std::optional<bool> opt_bool(const Json& j, std::string_view key) {
    const Json& m = member(j, key);
    if (m.kind == Json::Kind::Null) return std::nullopt;
    return as_bool(m, key);
}
// For arguments whose keys are data (indexes or sheet names) and not fixed field names. It hands
// out the raw member list, so callers see repeated keys and decide how to treat them.
const std::vector<std::pair<std::string, Json>>& object(const Json& j) {
    if (j.kind != Json::Kind::Object) bad("arguments must be a JSON object");
    return j.members;
}

// Builds an index-keyed map by running convert on each member's value. insert_or_assign makes the
// last of several equal indexes win: {"0": "a", "0": "b"} gives 0 -> "b". One bad key or value
// throws and abandons the whole map. The result iterates in ascending index order, whatever the
// input order.
template <class V, class Fn>
std::map<uint64_t, V> index_map(const Json& j, Fn&& convert) {
    std::map<uint64_t, V> out;
    for (const auto& [k, v] : object(j)) out.insert_or_assign(as_index(k), convert(v));
    return out;
}

std::map<uint64_t, std::string> string_map(const Json& j) {
    return index_map<std::string>(j, [](const Json& v) { return as_string(v, "map value"); });
}

// Keys are passed on exactly as written, with no folding or trimming here, so the caller must
// supply them in the form the rewriters look up.
SheetRenames renames(const Json& j) {
    SheetRenames out;
    for (const auto& [k, v] : object(j)) out.insert_or_assign(k, as_string(v, "new sheet name"));
    return out;
}

// Unlike variant_list, this refuses null, so callers for whom the list is optional test for null
// first. Elements must be strings: a cache of numbers has to be written as ["1", "2"].
std::vector<std::string> string_list(const Json& j, std::string_view what) {
    if (j.kind != Json::Kind::Array) bad(std::string(what) + " must be a list");
    std::vector<std::string> out;
    for (const Json& v : j.items) out.push_back(as_string(v, what));
    return out;
}

// null Empty, true/false Boolean, integers Integer, other numbers Float, strings Str,
// {"error": "#N/A"} Error, {"date": serial} Date.
types::Variant variant(const Json& j) {
    switch (j.kind) {
        case Json::Kind::Null: return types::Variant::empty();
        case Json::Kind::Bool: return types::Variant::boolean(j.b);
        case Json::Kind::Number: return j.integral ? types::Variant::integer(j.i) : types::Variant::float_(j.num);
        case Json::Kind::String: return types::Variant::str(j.s);
        case Json::Kind::Object: {
            // "error" is looked up before "date", so an object with both is read as an error
            // value. Other members are ignored.
            if (const Json* e = j.get("error")) {
                if (auto err = types::error_from_str(as_string(*e, "error"))) return types::Variant::error(*err);
                bad("unknown error value");
            }
            // The serial must be an integer; the full int64 range is allowed, negative values
            // included.
            if (const Json* d = j.get("date")) return types::Variant::date(as_int(*d, "date", INT64_MIN, INT64_MAX));
            bad("unsupported cache value object");
        }
        default: bad("unsupported cache value");
    }
}

std::vector<types::Variant> variant_list(const Json& j, std::string_view what) {
    // An absent or null cache counts as an empty list, which makes the caches optional in
    // creation().
    if (j.kind == Json::Kind::Null) return {};
    if (j.kind != Json::Kind::Array) bad(std::string(what) + " must be a list");
    std::vector<types::Variant> out;
    for (const Json& v : j.items) out.push_back(variant(v));
    return out;
}

// Reads a required field: a missing key comes back from member() as Null and is refused by as_int,
// so there is no default of 0.
uint32_t u32(const Json& j, std::string_view key) {
    return static_cast<uint32_t>(as_int(member(j, key), key, 0, std::numeric_limits<uint32_t>::max()));
}

// chart_type, categories, values and the four anchor fields are required; caches, title and series
// may be left out. Keys it doesn't know are ignored, which lets the runners put "index", "id" and
// "chart_part" in the same object and read them separately.
CreatedChart creation(const Json& j) {
    CreatedChart c;
    c.chart_type = as_string(member(j, "chart_type"), "chart_type");
    c.categories = as_string(member(j, "categories"), "categories");
    c.values = as_string(member(j, "values"), "values");
    c.category_cache = variant_list(member(j, "category_cache"), "category_cache");
    c.value_cache = variant_list(member(j, "value_cache"), "value_cache");
    c.title = opt_string(j, "title");
    const Json& series = member(j, "series");
    // Each extra series needs its own categories and values. Null or absent means no extra series,
    // and any other kind is refused so that a mistyped argument isn't silently dropped.
    if (series.kind == Json::Kind::Array) {
        for (const Json& s : series.items) {
            CreatedChartSeries cs;
            cs.categories = as_string(member(s, "categories"), "categories");
            cs.values = as_string(member(s, "values"), "values");
            cs.category_cache = variant_list(member(s, "category_cache"), "category_cache");
            cs.value_cache = variant_list(member(s, "value_cache"), "value_cache");
            cs.title = opt_string(s, "title");
            c.series.push_back(std::move(cs));
        }
    } else if (series.kind != Json::Kind::Null) {
        bad("series must be a list");
    }
    c.from_row = u32(j, "from_row");
    c.from_col = u32(j, "from_col");
    c.to_row = u32(j, "to_row");
    c.to_col = u32(j, "to_col");
    return c;
}

// One shape serves both the formula and the cache rewriter. A field that is absent or null stays
// at its default in the edit, so "smooth": false and no "smooth" at all are distinct: the first
// sets the option to false, the second leaves it unset.
ChartSeriesEdits series_edits(const Json& j) {
    return index_map<ChartSeriesEditArgs>(j, [](const Json& v) {
        ChartSeriesEditArgs e;
        e.name_formula = opt_string(v, "name_formula");
        e.categories_formula = opt_string(v, "categories_formula");
        e.values_formula = opt_string(v, "values_formula");
        e.marker_symbol = opt_string(v, "marker_symbol");
        if (const Json& m = member(v, "marker_size"); m.kind != Json::Kind::Null)
            e.marker_size = static_cast<uint32_t>(as_int(m, "marker_size", 0, std::numeric_limits<uint32_t>::max()));
        e.smooth = opt_bool(v, "smooth");
        e.invert_if_negative = opt_bool(v, "invert_if_negative");
        e.deleted = opt_bool(v, "deleted");
        // The null test comes first because string_list would throw on Null. An empty list passes
        // the test and is assigned, so [] isn't the same as leaving the key out. These caches hold
        // plain strings, not the typed values that creation() takes.
        if (const Json& c = member(v, "category_cache"); c.kind != Json::Kind::Null) e.category_cache = string_list(c, "category_cache");
        if (const Json& c = member(v, "value_cache"); c.kind != Json::Kind::Null) e.value_cache = string_list(c, "value_cache");
        return e;
    });
}

using Runner = std::function<Result<std::optional<std::string>>(const std::string& part, const Json& args)>;

// Wraps a function that returns a Result with text into a Runner, whose success value may also be
// "no text". Runners built this way yield text or an error, never null; an entry that has to
// report null must be written as a Runner directly.
template <class Fn>
Runner text_result(Fn fn) {
    return [fn](const std::string& part, const Json& args) -> Result<std::optional<std::string>> {
        auto r = fn(part, args);
        if (!r) return fail(std::move(r.error()));
        return std::optional<std::string>(std::move(*r));
    };
}

// Maps each command-line name to a lambda that converts the JSON and calls the rewriter. The table
// is built on the first call and not changed afterwards, so iterators and references into it stay
// valid for the rest of the run.
const std::map<std::string, Runner>& runners() {
    using P = const std::string&;
    using A = const Json&;
    static const std::map<std::string, Runner> table{
        {"rewrite_chart_sheet_refs", text_result([](P p, A a) { return rewrite_chart_sheet_refs(p, renames(a)); })},
        {"rewrite_chart_series_formulas", text_result([](P p, A a) { return rewrite_chart_series_formulas(p, series_edits(a)); })},
        {"rewrite_chart_series_caches", text_result([](P p, A a) { return rewrite_chart_series_caches(p, series_edits(a)); })},
        {"rewrite_chart_series_line_colors", text_result([](P p, A a) { return rewrite_chart_series_line_colors(p, string_map(a)); })},
        {"rewrite_chart_series_fill_colors", text_result([](P p, A a) { return rewrite_chart_series_fill_colors(p, string_map(a)); })},
        {"rewrite_chart_title", text_result([](P p, A a) { return rewrite_chart_title(p, as_string(a, "title")); })},
        {"rewrite_chart_legend_position",
         text_result([](P p, A a) { return rewrite_chart_legend_position(p, as_string(a, "position")); })},
        {"rewrite_chart_style", text_result([](P p, A a) {
             // Here the whole argument is the value itself, as in --args 5, and not an object with
             // a "style" key. The same goes for the entries that pass a straight to as_string or
             // as_bool.
             return rewrite_chart_style(p, static_cast<uint32_t>(as_int(a, "style", 0, std::numeric_limits<uint32_t>::max())));
         })},
        {"rewrite_chart_axis_titles", text_result([](P p, A a) { return rewrite_chart_axis_titles(p, string_map(a)); })},
        {"rewrite_chart_legend_overlay", text_result([](P p, A a) { return rewrite_chart_legend_overlay(p, as_bool(a, "overlay")); })},
        {"rewrite_chart_data_labels_flag", text_result([](P p, A a) {
             return rewrite_chart_data_labels_flag(p, as_string(member(a, "attribute"), "attribute"),
                                                   as_bool(member(a, "flag"), "flag"));
         })},
        {"rewrite_chart_data_labels_position",
         text_result([](P p, A a) { return rewrite_chart_data_labels_position(p, as_string(a, "position")); })},
        {"rewrite_chart_data_labels_number_format",
         text_result([](P p, A a) { return rewrite_chart_data_labels_number_format(p, as_string(a, "number format")); })},
        {"rewrite_chart_data_labels_separator",
         text_result([](P p, A a) { return rewrite_chart_data_labels_separator(p, as_string(a, "separator")); })},
        {"render_created_chart_xml", text_result([](P, A a) -> Result<std::string> {
             // The part text is ignored, since the chart is rendered from the arguments alone. The
             // explicit return type gives text_result the Result it tests. The index limit is
             // INT64_MAX because as_int works in int64_t; with 0 as the lower bound the cast to
             // uint64_t keeps the value.
             return render_created_chart_xml(creation(a), static_cast<uint64_t>(as_int(member(a, "index"), "index", 0, INT64_MAX)));
         })},
        {"render_created_chart_relationships",
         text_result([](P, A) -> Result<std::string> { return render_created_chart_relationships(); })},
        {"append_created_chart_relationship", text_result([](P p, A a) {
             return append_created_chart_relationship(p, as_string(member(a, "id"), "id"),
                                                      as_string(member(a, "chart_part"), "chart_part"));
         })},
        {"append_created_chart_to_drawing", text_result([](P p, A a) {
             return append_created_chart_to_drawing(p, as_string(member(a, "id"), "id"),
                                                    as_string(member(a, "chart_part"), "chart_part"), creation(a),
                                                    static_cast<uint64_t>(as_int(member(a, "index"), "index", 0, INT64_MAX)));
         })},
        {"rewrite_drawing_anchors", text_result([](P p, A a) {
             return rewrite_drawing_anchors(p, index_map<DrawingAnchorArgs>(a, [](const Json& v) {
                                                return DrawingAnchorArgs{u32(v, "from_row"), u32(v, "from_col"),
                                                                         u32(v, "to_row"), u32(v, "to_col")};
                                            }));
         })},
        {"find_shape_anchor", text_result([](P p, A a) -> Result<std::string> {
             // The rewriter answers with a position, so the runner cuts that piece out of the
             // part. end is exclusive: begin 10 and end 25 print 15 bytes.
             auto r = find_shape_anchor(p, static_cast<uint64_t>(as_int(member(a, "index"), "index", 0, INT64_MAX)));
             if (!r) return fail(std::move(r.error()));
             return p.substr(r->begin, r->end - r->begin);
         })},
        {"rewrite_drawing_shape_attribute", text_result([](P p, A a) {
             return rewrite_drawing_shape_attribute(p, string_map(member(a, "edits")),
                                                    as_string(member(a, "attribute"), "attribute"));
         })},
        {"rewrite_drawing_shape_text", text_result([](P p, A a) { return rewrite_drawing_shape_text(p, string_map(a)); })},
        {"rewrite_drawing_shape_text_runs", text_result([](P p, A a) {
             // The key carries two indexes in one string, split at the first comma: "0,1" becomes
             // the pair (0, 1). Both halves go through as_index, so an empty or non-numeric half
             // is an error. As in index_map, the last of several equal keys wins.
             std::map<std::pair<uint64_t, uint64_t>, std::string> edits;
             for (const auto& [k, v] : object(a)) {
                 size_t comma = k.find(',');
                 if (comma == std::string::npos) bad("text-run key must be \"anchor,run\": " + k);
                 edits.insert_or_assign(std::make_pair(as_index(k.substr(0, comma)), as_index(k.substr(comma + 1))),
                                        as_string(v, "run text"));
             }
             return rewrite_drawing_shape_text_runs(p, edits);
         })},
        {"rewrite_drawing_shape_fill", text_result([](P p, A a) { return rewrite_drawing_shape_fill(p, string_map(a)); })},
        {"rewrite_drawing_shape_line_color",
         text_result([](P p, A a) { return rewrite_drawing_shape_line_color(p, string_map(a)); })},
        {"rewrite_drawing_shape_line_width", text_result([](P p, A a) {
             return rewrite_drawing_shape_line_width(p, index_map<uint32_t>(a, [](const Json& v) {
                                                         return static_cast<uint32_t>(
                                                             as_int(v, "width", 0, std::numeric_limits<uint32_t>::max()));
                                                     }));
         })},
        {"rewrite_drawing_shape_line_dash", text_result([](P p, A a) { return rewrite_drawing_shape_line_dash(p, string_map(a)); })},
        {"rewrite_drawing_shape_rotation", text_result([](P p, A a) {
             // Only whole degrees are accepted, and negative ones are allowed. The int32 limits
             // make the narrowing cast exact; nothing here reduces the angle to one turn.
             return rewrite_drawing_shape_rotation(p, index_map<int32_t>(a, [](const Json& v) {
                                                       return static_cast<int32_t>(as_int(v, "degrees", INT32_MIN, INT32_MAX));
                                                   }));
         })},
        {"rewrite_drawing_shape_flip", text_result([](P p, A a) {
             // Each direction is optional, so {"horizontal": true} leaves vertical unset and
             // doesn't ask for false.
             return rewrite_drawing_shape_flip(p, index_map<DrawingFlipArgs>(a, [](const Json& v) {
                                                   return DrawingFlipArgs{opt_bool(v, "horizontal"), opt_bool(v, "vertical")};
                                               }));
         })},
        {"rewrite_drawing_shape_geometry", text_result([](P p, A a) { return rewrite_drawing_shape_geometry(p, string_map(a)); })},
        {"rewrite_pivot_cache_sheet_refs", text_result([](P p, A a) { return rewrite_pivot_cache_sheet_refs(p, renames(a)); })},
        {"rewrite_pivot_worksheet_source", text_result([](P p, A a) {
             return rewrite_pivot_worksheet_source(p, opt_string(a, "sheet"), opt_string(a, "reference"));
         })},
        {"rewrite_pivot_cache_refresh_on_load",
         text_result([](P p, A a) { return rewrite_pivot_cache_refresh_on_load(p, as_bool(a, "refresh_on_load")); })},
        {"rewrite_pivot_cache_field_captions",
         text_result([](P p, A a) { return rewrite_pivot_cache_field_captions(p, string_map(a)); })},
        {"rewrite_external_references_xml", [](P p, A a) -> Result<std::optional<std::string>> {
             const Json& carried = member(a, "carried");
             if (carried.kind != Json::Kind::Array) bad("carried must be a list");
             std::vector<std::pair<std::string, std::string>> pairs;
             for (const Json& c : carried.items) {
                 // Entries are positional, type first and target second, and must have exactly two
                 // elements. Order and duplicates are kept, since the pairs go into a vector.
                 if (c.kind != Json::Kind::Array || c.items.size() != 2) bad("carried entries must be [TYPE, TARGET]");
                 pairs.emplace_back(as_string(c.items[0], "type"), as_string(c.items[1], "target"));
             }
             return rewrite_external_references_xml(p, as_string(member(a, "source_rels"), "source_rels"), pairs,
                                                    static_cast<uint64_t>(as_int(member(a, "first_id"), "first_id", 0, INT64_MAX)));
         }},
    };
    return table;
}

int rewrite_part(const Args& args) {
    if (args.empty()) return print_error("usage: rewrite-part NAME [--part FILE] (--args JSON | --args-file FILE)");
    // The name is checked before the options, so an unknown rewriter is reported even when the
    // options are wrong too.
    auto it = runners().find(args[0]);
    if (it == runners().end()) return print_error("unknown rewriter: " + args[0]);
    std::string part, args_text, err;
    bool have_args = false;
    for (size_t i = 1; i < args.size(); ++i) {
        // Every option takes a value, so one in last place is an error. This runs before the
        // option is recognised: an unknown option at the end is reported as missing its value.
        if (i + 1 >= args.size()) return print_error("missing value for " + args[i]);
        // Moves i on to the value, which is why the option's name is args[i - 1] from here on.
        // With "--part f --args x" the loop starts at 1, reads "f" at 2, and its own increment
        // brings it to "--args" at 3.
        const std::string& v = args[++i];
        if (args[i - 1] == "--part") {
            if (!read_file(v, part, err)) return print_error(err);
        } else if (args[i - 1] == "--args") {
            args_text = v;
            have_args = true;
        } else if (args[i - 1] == "--args-file") {
            if (!read_file(v, args_text, err)) return print_error(err);
            have_args = true;
        } else {
            return print_error("unknown option " + args[i - 1]);
        }
    }
    Json parsed;
    // Without arguments parsed stays Null. That suits render_created_chart_relationships, which
    // reads none, while entries that need arguments reject Null themselves. have_args is needed
    // because an empty text that was given must still fail as bad JSON.
    if (have_args) {
        auto j = JsonReader(args_text).document();
        if (!j) return print_error("bad --args: " + j.error().text());
        parsed = std::move(*j);
    }
    Result<std::optional<std::string>> r;
    // Covers the conversion and the rewriter call together, as the lambdas do both. Only ArgError
    // is caught; other exceptions pass through.
    try {
        r = it->second(part, parsed);
    } catch (const ArgError& e) {
        return print_error("bad --args: " + e.message);
    }
    std::string out;
    // An estimate to save reallocations while the text is escaped: its size, a sixteenth more for
    // escapes, and 64 bytes for the wrapper. A 16000-byte text reserves 17064. If escaping needs
    // more, the string grows as usual.
    out.reserve((r && *r ? (*r)->size() : 0) + (r && *r ? (*r)->size() / 16 : 0) + 64);
    // A rewriter's own failure is a result of the command: it is printed as JSON and the exit code
    // stays 0. Bad usage, unreadable files and bad arguments go through print_error instead, so
    // callers must check "ok" as well as the exit code.
    if (!r) {
        out = "{\"ok\": false, \"error\": ";
        json::append_string(out, r.error());
        out += "}";
    } else {
        out = "{\"ok\": true, \"text\": ";
        // Tells an absent text from an empty one: the former prints null, the latter "".
        if (*r) json::append_string(out, **r);
        else out += "null";
        out += "}";
    }
    emit_line(out);
    return 0;
}

// The argument shapes listed here are kept in step with runners() by hand, so a new entry or a
// renamed key needs a change in both places.
KVTOOL_COMMAND("rewrite-part",
               "NAME [--part FILE] (--args JSON | --args-file FILE): runs one part rewriter on the part\n"
               "  text in FILE and prints {\"ok\": true, \"text\": ...} or {\"ok\": false, \"error\": ...}. Argument shapes:\n"
               "  rewrite_chart_sheet_refs, rewrite_pivot_cache_sheet_refs: {\"old key\": \"New Name\"}\n"
               "  rewrite_chart_series_formulas, rewrite_chart_series_caches: {\"0\": {\"name_formula\": T,\n"
               "    \"categories_formula\": T, \"values_formula\": T, \"marker_symbol\": T, \"marker_size\": N, \"smooth\": B,\n"
               "    \"invert_if_negative\": B, \"deleted\": B, \"category_cache\": [T...], \"value_cache\": [T...]}}\n"
               "  rewrite_chart_series_line_colors, rewrite_chart_series_fill_colors: {\"0\": \"FF0000\"}\n"
               "  rewrite_chart_title, rewrite_chart_legend_position: \"text\"; rewrite_chart_style: N;\n"
               "  rewrite_chart_legend_overlay: B; rewrite_chart_axis_titles: {\"0\": \"title\"}\n"
               "  rewrite_chart_data_labels_flag: {\"attribute\": \"showVal\", \"flag\": B}\n"
               "  rewrite_chart_data_labels_position, _number_format, _separator: \"text\"\n"
               "  render_created_chart_xml: {\"chart_type\": \"bar\", \"categories\": T, \"values\": T, \"category_cache\": [V...],\n"
               "    \"value_cache\": [V...], \"series\": [{\"categories\": T, \"values\": T, \"category_cache\": [V...],\n"
               "    \"value_cache\": [V...], \"title\": T}], \"title\": T, \"from_row\": N, \"from_col\": N, \"to_row\": N,\n"
               "    \"to_col\": N, \"index\": N}  (V: null, true, 1, 1.5, \"text\", {\"error\": \"#N/A\"}, {\"date\": N})\n"
               "  render_created_chart_relationships: no arguments\n"
               "  append_created_chart_relationship: {\"id\": \"rId4\", \"chart_part\": \"xl/charts/chart-new-1.xml\"}\n"
               "  append_created_chart_to_drawing: the creation's fields with \"index\", \"id\" and \"chart_part\"\n"
               "  rewrite_drawing_anchors: {\"0\": {\"from_row\": N, \"from_col\": N, \"to_row\": N, \"to_col\": N}}\n"
               "  find_shape_anchor: {\"index\": N} (prints the anchor's text)\n"
               "  rewrite_drawing_shape_attribute: {\"attribute\": \"name\", \"edits\": {\"0\": \"text\"}}\n"
               "  rewrite_drawing_shape_text: {\"0\": \"text\"}; rewrite_drawing_shape_text_runs: {\"0,1\": \"text\"}\n"
               "  rewrite_drawing_shape_fill, rewrite_drawing_shape_line_color: {\"0\": \"FFFF0000\"}\n"
               "  rewrite_drawing_shape_line_width: {\"0\": EMU}; rewrite_drawing_shape_rotation: {\"0\": DEGREES}\n"
               "  rewrite_drawing_shape_line_dash: {\"0\": \"dash\"}; rewrite_drawing_shape_geometry: {\"0\": \"ellipse\"}\n"
               "  rewrite_drawing_shape_flip: {\"0\": {\"horizontal\": B, \"vertical\": B}}\n"
               "  rewrite_pivot_worksheet_source: {\"sheet\": T, \"reference\": T}\n"
               "  rewrite_pivot_cache_refresh_on_load: B; rewrite_pivot_cache_field_captions: {\"0\": \"caption\"}\n"
               "  rewrite_external_references_xml: {\"source_rels\": TEXT, \"carried\": [[TYPE, TARGET], ...],\n"
               "    \"first_id\": N} (prints \"text\": null when the fragment cannot be carried)",
               rewrite_part);

}  // namespace
}  // namespace korvane::kvtool
