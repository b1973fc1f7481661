// The save's check of its own XML parts before it publishes them: every part it writes or
// edits is read again as XML with namespaces, as a spreadsheet program reads it. A part
// fails when it is not well-formed (tags that do not nest, a second root, text outside the
// root, an attribute given twice, a bare '&' or an unknown entity, a character XML does not
// allow, ill-formed UTF-8) or names a namespace prefix that no enclosing element declares
// (the prefix "xml" is always bound). The save then refuses with
// "saved part {} is not well-formed: {}" and publishes nothing.
//
// The checker takes a part in pieces, as the streaming writers produce it, and holds only
// the markup or text run that a piece leaves unfinished, so a large worksheet is checked
// without being held in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::writer {

inline constexpr std::string_view kSavedPartMalformed = "saved part {} is not well-formed: {}";

class XmlPartChecker {
public:
    explicit XmlPartChecker(std::string_view part_name) : part_(part_name) {}

    // The next bytes of the part. Fails with the refusal text at the first fault.
    Status feed(std::string_view bytes);
    // The end of the part: nothing may be left open or unfinished.
    Status finish();

private:
    // Scanning returns a position in buf: after the tokens it could finish, the start of one
    // the bytes so far do not finish (unless `final`), or kFault with the reason in error_.
    static constexpr size_t kFault = static_cast<size_t>(-1);
    size_t scan(std::string_view buf, bool final);
    size_t scan_tag(std::string_view buf, size_t pos, bool final);
    size_t scan_start_tag(std::string_view buf, size_t pos, bool final);
    bool names_ok(std::string_view name, bool prefixed, bool empty);
    bool text_ok(std::string_view raw, bool cdata);
    bool chars_ok(std::string_view text, bool references, bool attribute);
    bool resolve(std::string_view qname, bool element, std::string_view& uri);
    const std::string* lookup(std::string_view prefix) const;
    size_t fault(std::string reason);
    Status refuse(std::string_view reason) const;

    struct RawAttr {
        std::string_view key;
        std::string_view raw;
    };

    std::string part_;
    // The bytes of a token that the last piece left unfinished.
    std::string pending_;
    // Open elements: where the qualified name starts in names_ and how many bindings it
    // declared. names_ holds the names of the open elements one after the other.
    struct Open {
        uint32_t name_at;
        uint32_t declared;
    };
    std::vector<Open> open_;
    std::string names_;
    std::string error_;
    // Declared prefixes and their namespace names, innermost last.
    std::vector<std::pair<std::string, std::string>> bindings_;
    // Storage reused from tag to tag.
    std::vector<RawAttr> attrs_;
    std::vector<std::string_view> uris_;
    bool root_seen_ = false;
    bool started_ = false;  // some byte of the part was scanned (the declaration must be first)
};

// Checks a whole part held in memory.
Status check_xml_part(std::string_view part_name, std::string_view text);

// Whether the save checks an entry of this name as XML: names ending in ".xml" or ".rels".
bool is_xml_part_name(std::string_view name);

}  // namespace korvane::writer
