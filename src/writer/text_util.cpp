// Lossy UTF-8 decoding for texts that the writer takes from source bytes.
#include "writer/text_util.hpp"

#include "base/utf8.hpp"

namespace korvane::writer {

std::string lossy_utf8(std::string_view bytes) {
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) utf8::append(out, utf8::next(bytes, i));
    return out;
}

}  // namespace korvane::writer
