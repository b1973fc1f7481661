/*
 * Parses a JSON text by recursive descent into a Json tree that owns its strings. parse_json runs
 * a Reader over the text; value() picks the kind from the first character and calls itself for
 * array items and object members. The shared position i_ moves past whatever has been consumed, so
 * the steps must run in text order. String literals go through decode_json_string, which other
 * code can also call directly.
 */
#include "json_in.hpp"

#include <cctype>

#include "base/utf8.hpp"
#include "base/numtext.hpp"

namespace korvane::kvtool {
namespace {

// Reads four hex digits, highest first, so "00e9" gives 0xE9. With fewer than four characters left
// i stays put; at a bad digit it has already moved past it.
bool hex4(std::string_view s, size_t& i, char32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
        char c = s[i++];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return false;
    }
    return true;
}

}  // namespace

JsonStringStatus decode_json_string(std::string_view s, size_t& i, std::string& out) {
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return JsonStringStatus::Ok;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the loop and counts as unterminated.
        if (i >= s.size()) break;
        char e = s[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                char32_t cp;
                if (!hex4(s, i, cp)) return JsonStringStatus::BadEscape;
                // A pair such as D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
                // substr cannot throw, since hex4 leaves i at most at s.size().
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                    i += 2;
                    char32_t lo;
                    if (!hex4(s, i, lo)) return JsonStringStatus::BadEscape;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            // This branch also serves the standard escapes for the quote, the backslash and the
            // slash.
            default: out += e;
        }
    }
    return JsonStringStatus::Unterminated;
}

namespace {

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    Result<Json> parse() {
        auto v = value(0);
        if (!v) return v;
        ws();
        if (i_ != s_.size()) return fail("trailing characters after JSON value");
        return v;
    }

private:
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    // Expects i_ on the opening quote, which both callers have checked.
    Result<std::string> string() {
        ++i_;
        std::string out;
        switch (decode_json_string(s_, i_, out)) {
            case JsonStringStatus::Ok: return out;
            case JsonStringStatus::BadEscape: return fail("bad \\u escape");
            case JsonStringStatus::Unterminated: break;
        }
        return fail("unterminated JSON string");
    }
    Result<Json> value(int depth) {
        // The outermost value has depth 0, so a value at depth 32 is read and one at depth 33
        // fails. This bounds the recursion on the call stack.
        if (depth > 32) return fail("JSON nested too deeply");
        ws();
        if (i_ >= s_.size()) return fail("unexpected end of JSON");
        Json v;
        const char c = s_[i_];
        if (c == '"') {
            auto s = string();
            if (!s) return fail(s.error());
            v.kind = Json::Kind::String;
            v.text = std::move(*s);
            return v;
        }
        if (c == '[' || c == '{') {
            const bool object = c == '{';
            v.kind = object ? Json::Kind::Object : Json::Kind::Array;
            ++i_;
            ws();
            // Empty containers are settled here because the loop below demands an item first. For
            // the same reason [1,] fails: after the comma a value must follow.
            if (i_ < s_.size() && s_[i_] == (object ? '}' : ']')) {
                ++i_;
                return v;
            }
            while (true) {
                ws();
                std::string name;
                if (object) {
                    if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a member name");
                    auto n = string();
                    if (!n) return fail(n.error());
                    name = std::move(*n);
                    ws();
                    if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
                    ++i_;
                }
                auto item = value(depth + 1);
                if (!item) return item;
                // Members keep their written order and duplicates stay: for {"a":1,"a":2}
                // Json::get finds the first.
                if (object) v.members.emplace_back(std::move(name), std::move(*item));
                else v.items.push_back(std::move(*item));
                ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == (object ? '}' : ']')) {
                    ++i_;
                    return v;
                }
                return fail("expected ',' or a closing bracket");
            }
        }
        // Only the prefix is compared; in truex the leftover x is rejected by whoever reads on.
        if (s_.substr(i_, 4) == "true" || s_.substr(i_, 5) == "false") {
            v.kind = Json::Kind::Bool;
            v.b = s_[i_] == 't';
            i_ += v.b ? 4 : 5;
            return v;
        }
        if (s_.substr(i_, 4) == "null") {
            i_ += 4;
            return v;
        }
        const size_t start = i_;
        // Collects a loose run of number characters and leaves the syntax to parse_f64_decimal. A
        // character that starts no JSON value gives an empty run and fails below.
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                                  s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
            ++i_;
        const std::string num(s_.substr(start, i_ - start));
        auto d = parse_f64_decimal(num);
        if (num.empty() || !d) return fail("bad JSON value");
        v.kind = Json::Kind::Number;
        v.number = *d;
        // 12 counts as integral; 1.0 and 1e3 do not.
        v.integral = num.find_first_of(".eE") == std::string::npos;
        v.text = num;
        return v;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text) { return Reader(text).parse(); }

}  // namespace korvane::kvtool
