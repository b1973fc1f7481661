// Small text helpers of the writer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::writer {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD; a valid text is
// returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// A random-form (version 4) GUID made from `seed` rather than drawn at random, so that the same
// save writes the same file; in the form of `like` (braces, lower-case hexadecimal digits).
// Used where a copied element needs an id of its own; `attempt` gives another one for the same
// seed when the first is taken.
std::string derived_guid(std::string_view like, std::string_view seed, uint64_t attempt);

}  // namespace korvane::writer
