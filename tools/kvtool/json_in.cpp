#include "json_in.hpp"

#include <cctype>
#include <tuple>

#include "base/utf8.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::kvtool {
namespace {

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
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                    i += 2;
                    char32_t lo;
                    if (!hex4(s, i, lo)) return JsonStringStatus::BadEscape;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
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
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                                  s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
            ++i_;
        const std::string num(s_.substr(start, i_ - start));
        auto d = formula::eval::parse_number_text(num);
        if (num.empty() || !d) return fail("bad JSON value");
        v.kind = Json::Kind::Number;
        v.number = *d;
        v.integral = num.find_first_of(".eE") == std::string::npos;
        v.text = num;
        return v;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text) { return Reader(text).parse(); }

const JsonValue* JsonValue::get(std::string_view name) const {
    for (const auto& [k, v] : members)
        if (k == name) return &v;
    return nullptr;
}

namespace {

struct DomParser {
    std::string_view s;
    size_t i = 0;
    std::string error;

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool bad(const char* what) {
        error = std::string(what) + " at offset " + std::to_string(i);
        return false;
    }
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return bad("expected a JSON string");
        ++i;
        switch (decode_json_string(s, i, out)) {
            case JsonStringStatus::Ok: return true;
            case JsonStringStatus::BadEscape: return bad("bad escape in JSON string");
            case JsonStringStatus::Unterminated: return bad("unterminated JSON string");
        }
        return false;
    }
    bool value(JsonValue& v, int depth) {
        if (depth > 200) return bad("JSON nested too deeply");
        ws();
        if (i >= s.size()) return bad("unexpected end of JSON");
        char c = s[i];
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return string(v.text);
        }
        if (c == '[') {
            ++i;
            v.kind = JsonValue::Kind::Array;
            ws();
            if (i < s.size() && s[i] == ']') return ++i, true;
            while (true) {
                v.items.emplace_back();
                if (!value(v.items.back(), depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == ']') return ++i, true;
                if (i >= s.size() || s[i] != ',') return bad("expected ',' or ']'");
                ++i;
            }
        }
        if (c == '{') {
            ++i;
            v.kind = JsonValue::Kind::Object;
            ws();
            if (i < s.size() && s[i] == '}') return ++i, true;
            while (true) {
                ws();
                std::string key;
                if (!string(key)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return bad("expected ':'");
                ++i;
                v.members.emplace_back(std::move(key), JsonValue{});
                if (!value(v.members.back().second, depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == '}') return ++i, true;
                if (i >= s.size() || s[i] != ',') return bad("expected ',' or '}'");
                ++i;
            }
        }
        for (auto [word, kind, b] : {std::tuple{std::string_view("true"), JsonValue::Kind::Bool, true},
                                     std::tuple{std::string_view("false"), JsonValue::Kind::Bool, false},
                                     std::tuple{std::string_view("null"), JsonValue::Kind::Null, false}}) {
            if (s.substr(i, word.size()) == word) {
                i += word.size();
                v.kind = kind;
                v.boolean = b;
                return true;
            }
        }
        size_t start = i;
        while (i < s.size() && std::string_view("+-0123456789.eE").find(s[i]) != std::string_view::npos) ++i;
        if (i == start) return bad("bad JSON value");
        v.kind = JsonValue::Kind::Number;
        v.text = std::string(s.substr(start, i - start));
        return true;
    }
};

}  // namespace

bool parse_json(std::string_view text, JsonValue& out, std::string& error) {
    DomParser p{text, 0, {}};
    out = JsonValue{};
    if (!p.value(out, 0)) {
        error = p.error;
        return false;
    }
    p.ws();
    if (p.i != text.size()) {
        error = "trailing text after JSON at offset " + std::to_string(p.i);
        return false;
    }
    return true;
}

}  // namespace korvane::kvtool
