// Lossy UTF-8 decoding for texts that the writer takes from source bytes.
#include "writer/text_util.hpp"

#include "base/utf8.hpp"

namespace korvane::writer {

// Repairs ill-formed UTF-8 and derives GUID text from given inputs; the two functions are
// independent and keep no state. The repair returns valid bytes at once and otherwise decodes and
// re-encodes them step by step. The GUID is two 64-bit hashes of the same inputs printed as 32
// digits.
std::string lossy_utf8(std::string_view bytes) {
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) utf8::append(out, utf8::next(bytes, i));
    return out;
}

std::string derived_guid(std::string_view like, std::string_view seed, uint64_t attempt) {
    const bool braces = like.size() >= 2 && like.front() == '{' && like.back() == '}';
    bool any_lower = false, any_upper = false;
    for (char c : like) {
        any_lower = any_lower || (c >= 'a' && c <= 'f');
        any_upper = any_upper || (c >= 'A' && c <= 'F');
    }
    // Lower case needs a model with lower-case letters and no upper-case ones; a mixed or
    // digits-only model gives upper case.
    const char* digits = any_lower && !any_upper ? "0123456789abcdef" : "0123456789ABCDEF";
    auto mix = [&](uint64_t h) {
        auto feed = [&](std::string_view t) {
            for (unsigned char c : t) h = (h ^ c) * 0x100000001b3ULL;
            // The 0xff byte closes each field, so seed "a1" with attempt 2 and seed "a" with
            // attempt 12 do not feed the same bytes.
            h = (h ^ 0xff) * 0x100000001b3ULL;
        };
        feed(seed);
        feed(std::to_string(attempt));
        // A final avalanche, so that close inputs give unrelated digits.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    };
    const uint64_t hi = mix(0xcbf29ce484222325ULL), lo = mix(0x84222325cbf29ce4ULL);
    std::string hex;
    for (int i = 15; i >= 0; --i) hex += digits[(hi >> (4 * i)) & 0xf];
    for (int i = 15; i >= 0; --i) hex += digits[(lo >> (4 * i)) & 0xf];
    hex[12] = '4';                             // a random (version 4) id
    // Two bits added to 8 keep this digit within 8 to b, as the variant requires.
    hex[16] = digits[8 + ((lo >> 60) & 0x3)];  // its variant bits
    std::string id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                     "-" + hex.substr(20);
    return braces ? "{" + id + "}" : id;
}

}  // namespace korvane::writer
