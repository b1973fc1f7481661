// Format(value, format): numbers, dates and times through the worksheet's number-format
// renderer (VBA's letters n, q, w, ww and y included), VBA's named formats in their en-US form,
// and VBA's text placeholders (@ & < > !) for texts.
#include "vm/format.hpp"

#include <cmath>
#include <optional>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/number_format.hpp"
#include "vm/values.hpp"

namespace korvane::vm {
namespace {

using formula::FormatDialect;
using formula::NumberFormat;

// A named format: its code, or for the three two-word answers the texts for non-zero and zero.
struct Named {
    std::string_view name;
    std::string_view code;
    std::string_view yes = {};
    std::string_view no = {};
};

constexpr Named kNamed[] = {
    {"currency", "$#,##0.00;($#,##0.00)"},
    {"fixed", "0.00"},
    {"standard", "#,##0.00"},
    {"percent", "0.00%"},
    {"scientific", "0.00E+00"},
    {"yes/no", "", "Yes", "No"},
    {"true/false", "", "True", "False"},
    {"on/off", "", "On", "Off"},
    {"general date", ""},
    {"long date", "dddd, mmmm d, yyyy"},
    {"medium date", "dd-mmm-yy"},
    {"short date", "m/d/yyyy"},
    {"long time", "h:mm:ss AM/PM"},
    {"medium time", "hh:mm AM/PM"},
    {"short time", "hh:mm"},
};

const Named* named_format(std::string_view lower) {
    for (const Named& n : kNamed)
        if (n.name == lower) return &n;
    return nullptr;
}

// The number a value formats as: numbers and dates, and texts that read as numbers.
std::optional<double> number_of(const types::Variant& v) {
    switch (v.tag()) {
        case types::Tag::Integer: return static_cast<double>(v.as_integer());
        case types::Tag::Float: return v.as_float();
        case types::Tag::Date: return v.as_date_serial();
        case types::Tag::Str: return parse_f64(unicode::trim(v.as_str()));
        default: return std::nullopt;
    }
}

// VBA's text placeholders (a format of one section): '@' a character or a space, '&' a
// character or nothing, filled from the right ('!' fills from the left); '<' and '>' lower- and
// upper-case the text. Quoted texts and backslash escapes are copied.
std::string text_placeholders(std::string_view text, std::string_view section) {
    std::string cased(text);
    bool left_to_right = false;
    size_t slots = 0;
    for (char c : section) {
        if (c == '<') cased = unicode::to_lower(text);
        if (c == '>') cased = unicode::to_upper(text);
        left_to_right |= c == '!';
        slots += c == '@' || c == '&';
    }
    std::vector<std::string> chars;
    for (size_t i = 0; i < cased.size();) {
        const size_t from = i;
        utf8::next(cased, i);
        chars.emplace_back(cased.substr(from, i - from));
    }
    // The characters each placeholder shows, in order; the extra ones go with the first
    // placeholder (from the right) or the last (from the left).
    std::vector<std::string> fill(slots);
    if (slots > 0) {
        const size_t n = chars.size();
        if (left_to_right) {
            for (size_t k = 0; k < n; ++k) fill[std::min(k, slots - 1)] += chars[k];
        } else {
            for (size_t k = 0; k < n; ++k) {
                const size_t from_right = n - 1 - k;
                fill[from_right < slots ? slots - 1 - from_right : 0] += chars[k];
            }
        }
    }
    std::string out;
    size_t slot = 0;
    for (size_t i = 0; i < section.size();) {
        const char c = section[i];
        if (c == '@' || c == '&') {
            out += fill[slot].empty() && c == '@' ? std::string(" ") : fill[slot];
            ++slot;
            ++i;
        } else if (c == '<' || c == '>' || c == '!') {
            ++i;
        } else if (c == '"') {
            const size_t close = section.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            out.append(section.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? section.size() : close + 1;
        } else if (c == '\\' && i + 1 < section.size()) {
            const size_t from = ++i;
            utf8::next(section, i);
            out.append(section.substr(from, i - from));
        } else {
            out += c;
            ++i;
        }
    }
    if (slots == 0) out = cased + out;
    return out;
}

// How many '@' and '&' a format holds outside its quoted texts and backslash escapes. With more
// than one it lays out characters, and shows any value through its text (Format(42, "@@@@@") is
// "   42"); a lone '@' shows a number as the worksheet's TEXT does.
size_t text_placeholder_count(std::string_view format) {
    size_t n = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '"') {
            const size_t close = format.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\') {
            ++i;
        } else if (c == '@' || c == '&') {
            ++n;
        }
    }
    return n;
}

}  // namespace

Result<std::string> format_vba(const types::Variant& value, std::string_view format) {
    const std::string lower = unicode::ascii_lower(format);
    if (format.empty() || lower == "general" || lower == "general number") return vba_to_str(value);
    const Named* named = named_format(lower);
    if (value.is_str() && !named && format.find(';') == std::string_view::npos &&
        format.find_first_of("@&<>") != std::string_view::npos)
        return text_placeholders(value.as_str(), format);
    if (!value.is_str() && !value.is_null() && !value.is_empty() && !named &&
        format.find(';') == std::string_view::npos && text_placeholder_count(format) > 1)
        return text_placeholders(vba_to_str(value), format);
    std::optional<double> x = number_of(value);
    if (named && !named->yes.empty() && value.is_boolean()) x = value.as_boolean() ? -1.0 : 0.0;
    if (!x) {
        if (!value.is_str()) return vba_to_str(value);
        return NumberFormat(format, FormatDialect::Vba).format_text(value.as_str());
    }
    if (named) {
        if (!named->yes.empty()) return std::string(*x != 0 ? named->yes : named->no);
        std::string_view code = named->code;
        if (code.empty()) {
            // General Date: the date, the time or both, as the value holds them.
            const double whole = std::trunc(*x);
            code = whole == *x ? "m/d/yyyy" : whole == 0 ? "h:mm:ss AM/PM" : "m/d/yyyy h:mm:ss AM/PM";
        }
        format = code;
    }
    const NumberFormat f(format, FormatDialect::Vba);
    if (value.is_currency()) return f.format_decimal(value.as_currency_units(), 4);
    return value.is_integer() ? f.format_integer(value.as_integer()) : f.format_number(*x);
}

}  // namespace korvane::vm
