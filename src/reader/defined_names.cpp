/*
 * Reads a workbook's defined names in two forms and maps sheet scopes to worksheets. The
 * declaration reader parses events into records and fails on a bad scope id or an exceeded limit.
 * The element extractor instead slices the text by offsets, which keeps the markup exactly as
 * written, and ends quietly at an element it cannot close. The index mapping turns a tab position,
 * as a parsed localSheetId gives it, into a position among worksheets only.
 */
#include "reader/defined_names.hpp"

#include "base/numtext.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"

namespace korvane::reader {

namespace {

std::string too_large(std::string_view what, uint64_t limit) {
    std::string m(what);
    m += " is too large (more than ";
    append_uint(m, limit);
    m += "; maximum is ";
    append_uint(m, limit);
    m += ")";
    return m;
}

}  // namespace

Result<std::vector<XlsxDefinedName>> xlsx_defined_name_decls(std::string_view workbook_xml) {
    std::vector<XlsxDefinedName> out;
    XlsxDefinedName current;
    bool open = false;  // a kept name is open
    XmlIter it(workbook_xml);
    while (const Ev* ev = it.next_ev()) {
        switch (ev->kind) {
            case Ev::Start:
                if (ev->is("definedName")) {
                    // Forgets a name whose close tag never came, so its formula cannot leak into
                    // this one.
                    open = false;
                    current = XlsxDefinedName{};
                    auto name = ev->attr_value("name");
                    if (const Attr* id = ev->attr("localSheetId")) {
                        auto v = parse_u64(id->value().view());
                        // Tested before the name is looked at, so a bad id fails the read even on
                        // an element that has no name.
                        if (!v) return fail("invalid defined-name localSheetId");
                        current.local_sheet_id = *v;
                    }
                    if (name) {
                        current.name = name->str();
                        open = true;
                    }
                }
                break;
            case Ev::Text:
                if (open) {
                    // Checked before appending, so the formula never grows past the limit; exactly
                    // 1,048,576 bytes still pass.
                    if (current.formula.size() + ev->text_size() > kMaxDefinedNameFormulaBytes)
                        return fail(too_large("defined-name formula", kMaxDefinedNameFormulaBytes));
                    ev->append_text(current.formula);
                }
                break;
            case Ev::End:
                if (ev->is("definedName")) {
                    if (open) {
                        if (out.size() >= kMaxDefinedNames)
                            return fail(too_large("defined-name table", kMaxDefinedNames));
                        out.push_back(std::move(current));
                    }
                    open = false;
                }
                break;
            case Ev::Empty:
                // A self-closing name has no formula: it is left out and its localSheetId is not
                // checked.
                break;
        }
    }
    return out;
}

std::optional<size_t> worksheet_index_of_local_sheet(uint64_t local_sheet_id, std::span<const OtherSheetDecl> others,
                                                     size_t worksheet_count) {
    uint64_t before = 0;  // sheets other than worksheets ahead of the named tab
    for (const OtherSheetDecl& o : others) {
        if (o.position == local_sheet_id) return std::nullopt;
        if (o.position < local_sheet_id) ++before;
    }
    // With a chart sheet at tab 1, id 2 has one such sheet before it and gives worksheet index 1.
    // The subtraction cannot wrap as long as the positions in others are distinct, since at most
    // local_sheet_id of them lie below the id.
    const uint64_t index = local_sheet_id - before;
    if (index >= worksheet_count) return std::nullopt;
    return static_cast<size_t>(index);
}

std::vector<DefinedNameElement> extract_defined_name_elements(std::string_view workbook_xml) {
    std::vector<DefinedNameElement> out;
    auto container = extract_raw_element(workbook_xml, "definedNames");
    if (!container) return out;
    std::string_view text = *container;
    size_t pos = 0;
    while (auto tag = find_next_open_tag(text, pos)) {
        size_t after = tag->gt() + 1;
        if (local_name(tag->name) != "definedName") {
            // Moves just past this '<', so tags nested inside the skipped one, as in the container
            // itself, are still found.
            pos = tag->start + 1;
            continue;
        }
        if (tag->self_closing(text)) {
            std::string_view el = text.substr(tag->start, after - tag->start);
            out.push_back(DefinedNameElement{std::string(el), el.size(), el.size()});
            pos = after;
            continue;
        }
        std::string close = "</";
        // The name is used with its prefix as written, so a prefixed element is closed by the same
        // prefix.
        close += tag->name;
        close += ">";
        size_t at = text.find(close, after);
        if (at == std::string_view::npos) break;
        size_t end = at + close.size();
        // Offsets count from the element's own '<': an open tag of 22 bytes and a formula of 5
        // give 22 and 27.
        out.push_back(DefinedNameElement{std::string(text.substr(tag->start, end - tag->start)),
                                         after - tag->start, at - tag->start});
        pos = end;
    }
    return out;
}

}  // namespace korvane::reader
