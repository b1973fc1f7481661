// Reading JSON string literals for the kvtool commands that take JSON input.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::kvtool {

enum class JsonStringStatus { Ok, BadEscape, Unterminated };

// Decodes the JSON string literal whose opening quote stands just before s[i], appending its
// text to out as UTF-8, and on success leaves i just past the closing quote. \uXXXX escapes
// combine a high and a low surrogate into one code point; an unknown escape keeps the escaped
// character. On failure i and out are left wherever decoding stopped.
JsonStringStatus decode_json_string(std::string_view s, size_t& i, std::string& out);

// A JSON value as the commands that take JSON input read it. A number remembers whether it
// was written without fraction or exponent (`integral`) and keeps its text as written in
// `text`, so integers beyond 2^53 can be read exactly.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    double number = 0;
    bool integral = false;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    const Json* get(std::string_view k) const {
        for (const auto& [name, v] : members)
            if (name == k) return &v;
        return nullptr;
    }
};

// Parses one JSON document (nesting at most 32 deep); trailing characters fail.
Result<Json> parse_json(std::string_view text);

// The member `k` of an op object, or nullptr when it is absent or null.
inline const Json* op_member(const Json& op, std::string_view k) {
    const Json* m = op.get(k);
    return m && m->kind != Json::Kind::Null ? m : nullptr;
}

// The text member `k` of an op; fails with `op needs "k"` when it is absent or not a string.
inline Result<std::string> op_text(const Json& op, std::string_view k) {
    const Json* m = op_member(op, k);
    if (!m || m->kind != Json::Kind::String) return fail("op needs \"" + std::string(k) + "\"");
    return m->text;
}

}  // namespace korvane::kvtool
