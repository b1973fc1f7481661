// Small text helpers of the writer.
#pragma once
#include <string>
#include <string_view>

namespace korvane::writer {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD; a valid text is
// returned unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace korvane::writer
