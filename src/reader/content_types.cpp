/*
 * Collects the Default and Override declarations of a content-types part in one forward pass,
 * copying out each pair of attribute values.
 */
#include "reader/content_types.hpp"

#include "xml/scanner.hpp"

namespace korvane::reader {

ContentTypeDecls content_type_decls(std::string_view content_types_xml) {
    ContentTypeDecls out;
    XmlIter it(content_types_xml);
    while (const Ev* ev = it.next_ev()) {
        // End tags and text are dropped here, so an element with a separate close tag still counts
        // once.
        if (!ev->is_tag()) continue;
        if (ev->is("Default")) {
            auto ext = ev->attr_value("Extension");
            auto type = ev->attr_value("ContentType");
            if (ext && type) out.defaults.emplace_back(ext->str(), type->str());
        } else if (ev->is("Override")) {
            auto part = ev->attr_value("PartName");
            auto type = ev->attr_value("ContentType");
            if (part && type) out.overrides.emplace_back(part->str(), type->str());
        }
    }
    return out;
}

}  // namespace korvane::reader
