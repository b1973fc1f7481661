// Fuzz target: random and mutated input through the XML scanner, the per-part limits, both
// attribute parsers and the unescaper, with the invariants the readers rely on checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "xml/limits.hpp"
#include "xml/scanner.hpp"
#include "xml/unescape.hpp"

using namespace korvane;
using namespace korvane::reader;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool inside(std::string_view outer, std::string_view inner) {
    if (inner.empty()) return true;
    return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

void check_unescape(std::string_view s) {
    std::string owned = xml_unescape(s);
    XmlText cow = xml_unescape_cow(s);
    require(cow.view() == owned);
    require(xml_unescaped_size(s) == owned.size());
    // Only a reference or a raw CR changes a text: anything else comes back borrowed.
    require(cow.owned() == (s.find('&') != std::string_view::npos || s.find('\r') != std::string_view::npos));
}

struct Always {
    int calls = 0;
    Status check() {
        ++calls;
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // Scanner alone: events are views into the text, in order, with consistent spans.
    XmlIter it(text);
    Always budget;
    it.check_budget(&budget, 7);
    size_t last_end = 0;
    size_t events = 0;
    while (const Ev* ev = it.next_ev()) {
        ++events;
        require(ev->begin >= last_end && ev->begin < ev->end && ev->end <= text.size());
        last_end = ev->end;
        std::string_view span = text.substr(ev->begin, ev->end - ev->begin);
        if (ev->kind == Ev::Text) {
            require(inside(span, ev->raw));
            XmlText decoded = ev->text();
            require(decoded.size() == ev->text_size());
            std::string appended = "x";
            ev->append_text(appended);
            require(appended.substr(1) == decoded.view());
            if (!ev->cdata) check_unescape(ev->raw);
        } else {
            require(!ev->name.empty() && inside(span, ev->name));
            for (const Attr& a : ev->attrs) {
                require(inside(span, a.key) && inside(span, a.raw));
                check_unescape(a.raw);
            }
            (void)attr_is_true(ev->attrs, "hidden");
        }
        require(it.offset() == ev->end);
    }
    require(it.rest().empty());
    require(it.next_ev() == nullptr);
    require(it.error().empty());
    require(events == 0 || budget.calls == static_cast<int>((events + 6) / 7));

    // Attribute parsers over the raw input.
    std::vector<Attr> strict;
    bool strict_ok = parse_attrs_strict(text, strict);
    std::vector<Attr> lenient = parse_attrs(text);
    if (strict_ok) {
        require(lenient.size() == strict.size());
        for (size_t i = 0; i < strict.size(); ++i) {
            require(lenient[i].key == strict[i].key && lenient[i].raw == strict[i].raw);
        }
    }
    check_unescape(text);

    // Limits: the whole-text pass and the attached-validator pass agree.
    Status whole = validate_xml_budget("fuzz.xml", text);
    Result<XmlBudgetValidator> v = XmlBudgetValidator::create("fuzz.xml", text);
    if (!v) {
        require(!whole && whole.error() == v.error());
    } else {
        XmlIter again(text);
        again.attach(*v);
        while (again.next_ev() != nullptr) {
        }
        require(whole ? again.error().empty() : again.error() == whole.error());
        if (whole) require(!again.failed() && v->depth() == 0);
    }
    return 0;
}
