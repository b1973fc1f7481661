// Direct children of a part's root element (see root_children.hpp).
#include "xml/root_children.hpp"

#include <string>

#include "xml/scanner.hpp"

namespace korvane::reader {

// Scans the text and notes where each depth-2 element begins, then adds its span when the End
// event at the same depth arrives. The spans and names are views into the text, so the caller must
// keep it alive.
std::vector<RootChild> root_children(std::string_view text) {
    std::vector<RootChild> out;
    size_t base = 0;      // offset of the scanned fragment in text
    uint32_t outer = 0;   // elements open around the fragment
    std::optional<size_t> open_begin;
    std::string_view open_name;
    for (;;) {
        XmlIter it(text.substr(base));
        bool restarted = false;
        while (const Ev* ev = it.next_ev()) {
            // A scanner started inside the root counts from zero, and outer adds the root back, so
            // a child is at depth 2 in either case.
            const uint32_t depth = ev->depth + outer;
            if (ev->is_tag() && depth == 2) {
                if (ev->kind == Ev::Empty) {
                    out.push_back({ev->name, ev->local(), text.substr(base + ev->begin, ev->end - ev->begin)});
                    continue;
                }
                open_begin = base + ev->begin;
                open_name = ev->name;
                if (ev->local() == "sheetData") {
                    // Rows hold no sheetData: jump to its closing tag.
                    const std::string close = "</" + std::string(ev->name) + ">";
                    const size_t at = text.find(close, base + ev->end);
                    // If the closing tag is written differently, for example with a space before
                    // '>', nothing is found and the ordinary scan goes on to its End event.
                    if (at != std::string_view::npos) {
                        const size_t end = at + close.size();
                        out.push_back({open_name, ev->local(), text.substr(*open_begin, end - *open_begin)});
                        open_begin.reset();
                        // Resume just behind the closing tag with a fresh scanner; only the root
                        // is open there, hence outer is 1.
                        base = end;
                        outer = 1;
                        restarted = true;
                        break;
                    }
                }
            } else if (ev->kind == Ev::End && depth == 2 && open_begin) {
                const size_t end = base + ev->end;
                out.push_back({open_name, local_name(open_name), text.substr(*open_begin, end - *open_begin)});
                open_begin.reset();
            }
        }
        if (!restarted) return out;
    }
}

std::optional<std::string_view> first_child(const std::vector<RootChild>& children, std::string_view local) {
    for (const auto& c : children)
        if (c.local == local) return c.text;
    return std::nullopt;
}

}  // namespace korvane::reader
