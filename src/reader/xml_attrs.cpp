#include "reader/xml_attrs.hpp"

#include "base/numtext.hpp"

namespace korvane::reader {

std::optional<std::string> attr_string(const Ev& ev, std::string_view name) {
    if (const Attr* a = ev.attr(name)) return a->value_string();
    return std::nullopt;
}

std::optional<uint32_t> attr_u32(const Ev& ev, std::string_view name) {
    const Attr* a = ev.attr(name);
    if (a == nullptr) return std::nullopt;
    return parse_u32(a->value().view());
}

}  // namespace korvane::reader
