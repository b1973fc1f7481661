// The carried elements of the source workbook and worksheet parts: cut out as raw XML, kept
// only where what they refer to is still in the package, and adjusted where the save changed
// relationship ids, sheet names or the list of table parts.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/reader.hpp"
#include "formula/rewrite.hpp"
#include "model/replay_keys.hpp"
#include "model/structural_edits.hpp"
#include "model/workbook.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "writer/part_rewriters.hpp"
#include "xml/root_children.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/text_util.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {
namespace {

using reader::first_child;
using reader::root_children;

std::optional<std::string> root_attributes(std::string_view text, std::string_view root) {
    auto attrs = reader::extract_root_attrs(text, root);
    if (!attrs) return std::nullopt;
    return reader::ensure_r_prefix_bound(*attrs);
}

// The source sheet entry at a tab position -> the sheet key it is now (none when removed or
// not a worksheet).
std::optional<std::string> current_key_of_source_sheet(const std::vector<std::string>& records, size_t index,
                                                       std::span<const WorksheetOutputPlan> plans) {
    if (index >= records.size()) return std::nullopt;
    const auto id = reader::xml_attr_value(records[index], "sheetId");
    if (!id) return std::nullopt;
    for (const auto& p : plans)
        if (p.part_from_source && p.sheet_id == *id) return p.sheet_key;
    return std::nullopt;
}

std::string_view trimmed_formula(std::string_view f) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!f.empty() && space(f.front())) f.remove_prefix(1);
    while (!f.empty() && f.front() == '=') f.remove_prefix(1);
    while (!f.empty() && space(f.front())) f.remove_prefix(1);
    while (!f.empty() && space(f.back())) f.remove_suffix(1);
    return f;
}

// The ASCII-lower names of the workbook-level (no localSheetId) definedName elements of a
// definedNames element.
std::set<std::string> workbook_level_name_keys(std::string_view element) {
    std::set<std::string> out;
    for (const auto& n : reader::extract_defined_name_elements(element)) {
        const std::string_view open_tag = std::string_view(n.text).substr(0, std::min(n.open_tag_len, n.text.size()));
        if (reader::xml_attr_value(open_tag, "localSheetId")) continue;
        if (auto name = reader::xml_attr_value(open_tag, "name"))
            out.insert(unicode::ascii_lower(*name));
    }
    return out;
}

// The model's names defined or redefined since loading, by ASCII-lower name -> text.
std::map<std::string, std::string> names_defined_since_load(std::span<const SaveView::WorkbookName> names) {
    std::map<std::string, std::string> out;
    for (const auto& n : names)
        if (n.defined_since_load) out[unicode::ascii_lower(n.name)] = n.text;
    return out;
}

// Whether a defined name's text refers to the sheet `name` (as Name! or 'Name'!, in any
// letter case).
bool refers_to_sheet(std::string_view formula, std::string_view name) {
    const std::string lower = unicode::to_lower(formula);
    const std::string plain = unicode::to_lower(name) + "!";
    const std::string quoted = unicode::to_lower(formula::rewrite::format_sheet_qualifier(name)) + "!";
    for (const std::string* q : {&plain, &quoted}) {
        for (size_t at = lower.find(*q); at != std::string::npos; at = lower.find(*q, at + 1)) {
            // The qualifier must start the reference: nothing of a longer sheet name before it.
            const char before = at == 0 ? ' ' : lower[at - 1];
            const bool starts = q == &quoted || !(std::isalnum(static_cast<unsigned char>(before)) || before == '_' ||
                                                  before == '.' || before == '\'' || static_cast<unsigned char>(before) >= 0x80);
            if (starts) return true;
        }
    }
    return false;
}

// The areas of a defined name that lists several (Sheet!$1:$2,Sheet!$A:$B, as print titles
// over rows and columns are written), split at the commas outside quotes; none when the text is
// no such list (a single reference, or a formula with parentheses or strings).
std::optional<std::vector<std::string_view>> listed_areas(std::string_view text) {
    std::vector<std::string_view> out;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') quoted = !quoted;
        else if (!quoted && (c == '(' || c == '"' || c == '{')) return std::nullopt;
        else if (!quoted && c == ',') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    if (out.size() < 2) return std::nullopt;
    return out;
}

// A defined name listing several areas after the row and column edits since loading: each area
// moves as a single reference would (the formula grammar reads no list, so the model does not
// hold such a name). An area deleted whole becomes #REF!; print titles leave it out while the
// other area remains, as spreadsheet programs do. None when an area does not read as a
// reference or nothing moved.
std::optional<std::string> shifted_area_list(std::string_view text, std::string_view scope_key, bool print_titles,
                                             std::span<const RowColumnEdit> edits) {
    const auto areas = listed_areas(text);
    if (!areas) return std::nullopt;
    std::vector<std::string> moved;
    bool changed = false;
    for (std::string_view area : *areas) {
        std::string current(area);
        for (const RowColumnEdit& e : edits) {
            const formula::rewrite::StructuralEdit edit{e.rows, e.deletes, e.at, e.count};
            auto r = formula::rewrite::shift_references(current, scope_key, e.sheet_key, edit);
            if (!r) return std::nullopt;
            if (r->has_value()) {
                current = std::move(**r);
                changed = true;
            }
        }
        moved.push_back(std::move(current));
    }
    if (!changed) return std::nullopt;
    if (print_titles) {
        std::vector<std::string> kept;
        for (auto& m : moved)
            if (m.find("#REF!") == std::string::npos) kept.push_back(std::move(m));
        if (kept.empty()) return std::string("#REF!");
        moved = std::move(kept);
    }
    std::string out;
    for (const auto& m : moved) {
        if (!out.empty()) out += ',';
        out += m;
    }
    return out;
}

// The carried definedNames element, each name following the model: a name keeping the
// source's text follows the tables and table columns renamed since loading (=Table1[Amount]
// becomes =Sales[Total]); after row or column edits a name the model holds takes the model's text, a workbook-level name defined again
// since loading takes its new text, names follow the sheet renames, and localSheetId follows
// its sheet to its current position. A name scoped to a sheet that was removed goes with it,
// and one whose text refers to a removed sheet becomes #REF!, as a spreadsheet program keeps
// them; every other name stays. When nothing changes and no sheet was renamed the element is
// kept as it was; otherwise it is rebuilt from its definedName elements (none: absent).
std::optional<std::string> carried_defined_names(std::string element, const SaveView& view,
                                                 std::span<const WorksheetOutputPlan> plans,
                                                 const CarriedElementInputs& in,
                                                 const std::map<std::string, std::string>& redefined) {
    const auto& renames = view.sheet_renames();
    const bool shifted = view.structural_edit() && !view.rename_only();
    const auto records = reader::extract_records(**in.workbook_text, "sheets", "sheet");
    const auto out_ids = output_sheet_ids(view, plans, in);
    const auto names = reader::extract_defined_name_elements(element);
    // The source sheets that are not in the output (by sheetId), and their names.
    std::vector<bool> removed(records.size(), false);
    std::vector<std::string> removed_names;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto id = reader::xml_attr_value(records[i], "sheetId");
        if (!id || std::find(out_ids.begin(), out_ids.end(), *id) != out_ids.end()) continue;
        removed[i] = true;
        if (auto name = reader::xml_attr_value(records[i], "name")) removed_names.push_back(*name);
    }
    const auto column_renames = view.table_column_renames();
    const auto table_renames = view.table_renames();
    std::string out = "<definedNames>";
    bool changed = false;
    size_t kept = 0;
    for (const auto& n : names) {
        const size_t begin = std::min(n.open_tag_len, n.text.size());
        const size_t end = std::clamp(n.close_tag_offset, begin, n.text.size());
        const std::string open_tag = n.text.substr(0, begin);
        const auto source_formula = reader::xml_unescape_cow(std::string_view(n.text).substr(begin, end - begin));
        std::string formula = source_formula.str();
        std::optional<size_t> local;
        if (auto l = reader::xml_attr_value(open_tag, "localSheetId"))
            if (auto v = parse_u32(*l)) local = *v;
        if (local && *local < removed.size() && removed[*local]) {
            changed = true;
            continue;
        }
        if (shifted) {
            const auto name = reader::xml_attr_value(open_tag, "name");
            std::optional<std::string> key = local ? current_key_of_source_sheet(records, *local, plans)
                                                   : std::optional<std::string>(std::string());
            const std::string* held =
                name && key ? view.model_defined_name(*key, unicode::ascii_lower(*name)) : nullptr;
            if (held && *held != trimmed_formula(formula)) {
                formula = *held;
            } else if (!held) {
                // The edits name sheets by their keys as loaded: the scope's source name.
                std::string scope;
                if (local && *local < records.size())
                    if (auto n = reader::xml_attr_value(records[*local], "name"))
                        scope = model::Workbook::sheet_key(*n);
                const bool titles = name && unicode::ascii_lower(*name) == "_xlnm.print_titles";
                if (auto t = shifted_area_list(trimmed_formula(formula), scope, titles, view.row_column_edits()))
                    formula = std::move(*t);
            }
        }
        // A sheet-scope name whose text changed since loading (cells it names were moved)
        // takes the model's text, as a redefined workbook-level name does below.
        if (local)
            if (const auto name = reader::xml_attr_value(open_tag, "name"))
                if (auto key = current_key_of_source_sheet(records, *local, plans)) {
                    const std::string lower = unicode::ascii_lower(*name);
                    if (view.scope_name_defined_since_load(*key, lower))
                        if (const std::string* held = view.model_defined_name(*key, lower);
                            held && *held != trimmed_formula(formula))
                            formula = *held;
                }
        if (!local && !redefined.empty())
            if (const auto name = reader::xml_attr_value(open_tag, "name"))
                if (auto it = redefined.find(unicode::ascii_lower(*name));
                    it != redefined.end() && it->second != trimmed_formula(formula))
                    formula = it->second;
        if (formula == source_formula.view()) {
            // Tables first: a column rename names its table by the table's current name.
            for (const auto& r : table_renames)
                if (auto t = reader::rename_table_refs(formula, r.from, r.to)) formula = std::move(*t);
            for (const auto& r : column_renames)
                if (auto t = reader::rename_table_column_refs(formula, r.table_names, r.from, r.to, false))
                    formula = std::move(*t);
        }
        if (std::any_of(removed_names.begin(), removed_names.end(),
                        [&](const std::string& gone) { return refers_to_sheet(formula, gone); }))
            formula = "#REF!";
        if (!renames.empty()) {
            const auto change = formula::rewrite::rewrite_defined_name_for_renames(formula, renames);
            if (change.outcome == formula::rewrite::DefinedNameOutcome::Rewritten) formula = change.text;
        }
        std::string el = n.text;
        if (formula != source_formula.view()) el = open_tag + reader::xml_escape(formula) + n.text.substr(end);
        if (local && *local < records.size()) {
            const auto id = reader::xml_attr_value(records[*local], "sheetId");
            const auto at = id ? std::find(out_ids.begin(), out_ids.end(), *id) : out_ids.end();
            if (at != out_ids.end() && size_t(at - out_ids.begin()) != *local)
                el = reader::with_attr(el, "localSheetId", std::to_string(at - out_ids.begin()));
        }
        changed = changed || el != n.text;
        out += el;
        ++kept;
    }
    if (!changed && renames.empty()) return element;
    if (kept == 0) return std::nullopt;
    out += "</definedNames>";
    return out;
}

// The bookViews element with each window's active tab and first shown tab following their
// sheets. A spreadsheet program opens the workbook on the sheet at activeTab (a tab position);
// after sheets were moved, removed or added since loading, the carried number named another
// sheet than the one whose view is selected (the program then groups the two) or a tab past the
// last one. An active sheet that was removed or is hidden hands over to the next visible sheet
// after it, or the nearest one before it, as spreadsheet programs do when the active sheet is
// deleted. `records` are the source's sheet entries, `out_ids` the saved sheetIds in tab order
// and `visible` whether each saved sheet shows. An element that needs no change is returned as
// it came.
std::string carried_book_views(std::string element, const std::vector<std::string>& records,
                               const std::vector<std::string>& out_ids, const std::vector<bool>& visible) {
    if (out_ids.empty()) return element;
    // The saved tab position of the source sheet at `index`, if it is still there.
    auto position = [&](size_t index) -> std::optional<size_t> {
        if (index >= records.size()) return std::nullopt;
        const auto id = reader::xml_attr_value(records[index], "sheetId");
        if (!id) return std::nullopt;
        const auto at = std::find(out_ids.begin(), out_ids.end(), *id);
        if (at == out_ids.end()) return std::nullopt;
        return size_t(at - out_ids.begin());
    };
    // The saved position for the source's active tab: the sheet itself, else the nearest source
    // sheet after it that is kept and visible, else the nearest before it, else the first
    // visible tab.
    auto follow = [&](size_t index) -> size_t {
        auto fits = [&](size_t i) -> std::optional<size_t> {
            const auto at = position(i);
            if (at && visible[*at]) return at;
            return std::nullopt;
        };
        if (auto at = fits(index)) return *at;
        for (size_t i = index + 1; i < records.size(); ++i)
            if (auto at = fits(i)) return *at;
        for (size_t i = std::min(index, records.size()); i-- > 0;)
            if (auto at = fits(i)) return *at;
        for (size_t k = 0; k < visible.size(); ++k)
            if (visible[k]) return k;
        return 0;
    };
    std::string out;
    size_t from = 0;
    bool changed = false;
    while (auto span = reader::find_raw_element(element, "workbookView", from)) {
        const std::string_view view_el = span->in(element);
        auto number = [&](std::string_view attr) -> size_t {
            if (auto v = reader::xml_attr_value(view_el, attr))
                if (auto n = parse_u32(*v)) return *n;
            return 0;
        };
        const size_t active = follow(number("activeTab"));
        // firstSheet is where the tab strip starts scrolled: a position, kept unless it would
        // hide the active tab.
        const size_t first = std::min(number("firstSheet"), active);
        std::string rewritten(view_el);
        if (active != number("activeTab")) rewritten = reader::with_attr(rewritten, "activeTab", std::to_string(active));
        if (first != number("firstSheet")) rewritten = reader::with_attr(rewritten, "firstSheet", std::to_string(first));
        out.append(element, from, span->begin - from);
        out += rewritten;
        changed = changed || rewritten != view_el;
        from = span->end;
    }
    if (!changed) return element;
    out.append(element, from);
    return out;
}

// The definedNames element with a definedName element appended for each of the model's
// workbook-level names that the source did not define (`source_names`, ASCII-lower), the
// element made when there is none. Each name is written with its model text, both escaped; a
// carried element's namespace prefix is used for the new children.
// A sheet-scope name of a sheet that has no source part (a copied or added sheet): written
// with the sheet's tab position as its localSheetId.
struct NewSheetName {
    std::string name;
    std::string text;
    size_t position = 0;
};

// The sheet-scope names of the sheets saved without a source part, by tab position; `out_ids`
// are the saved sheetIds in tab order. A copy of a source sheet (SaveView::copied_from) also
// takes its source's names that the model did not read (print titles over rows and columns,
// references into other workbooks), their references to the source naming the copy. Every name
// keeps the letter case it was written in (the model keys them in lower case).
std::vector<NewSheetName> new_sheet_scope_names(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                                const std::vector<std::string>& out_ids,
                                                const std::string* workbook_text = nullptr) {
    std::vector<NewSheetName> out;
    for (const auto& p : plans) {
        if (p.part_from_source) continue;
        const auto* names = view.sheet_scope_names(p.sheet_key);
        const auto at = std::find(out_ids.begin(), out_ids.end(), p.sheet_id);
        if (at == out_ids.end()) continue;
        const size_t position = size_t(at - out_ids.begin());
        std::map<std::string, std::string> written_as;  // ASCII-lower -> as the source wrote it
        if (const auto copied = view.copied_from(p.sheet_key); copied && workbook_text) {
            const auto records = reader::extract_records(*workbook_text, "sheets", "sheet");
            std::optional<size_t> local;
            for (size_t i = 0; i < records.size() && !local; ++i)
                if (reader::xml_attr_value(records[i], "sheetId") == std::optional<std::string>(copied->sheet_id)) local = i;
            const auto element = first_child(root_children(*workbook_text), "definedNames");
            formula::rewrite::SheetRenames to_copy = view.sheet_renames();
            to_copy[model::Workbook::sheet_key(copied->loaded_name)] = p.sheet_name;
            if (local && element)
                for (const auto& n : reader::extract_defined_name_elements(*element)) {
                    const size_t begin = std::min(n.open_tag_len, n.text.size());
                    const size_t end = std::clamp(n.close_tag_offset, begin, n.text.size());
                    const std::string_view open_tag = std::string_view(n.text).substr(0, begin);
                    const auto l = reader::xml_attr_value(open_tag, "localSheetId");
                    const auto name_attr = reader::xml_attr_value(open_tag, "name");
                    if (!l || !name_attr || parse_u32(*l) != std::optional<uint32_t>(uint32_t(*local))) continue;
                    const std::string& name = *name_attr;
                    const std::string lower = unicode::ascii_lower(name);
                    written_as[lower] = name;
                    if (names && names->contains(lower)) continue;
                    std::string text(trimmed_formula(
                        reader::xml_unescape_cow(std::string_view(n.text).substr(begin, end - begin)).str()));
                    const auto change = formula::rewrite::rewrite_defined_name_for_renames(text, to_copy);
                    if (change.outcome == formula::rewrite::DefinedNameOutcome::Rewritten) text = change.text;
                    out.push_back(NewSheetName{name, std::move(text), position});
                }
        }
        if (!names) continue;
        for (const auto& [name, text] : *names) {
            // The case the source part wrote, else the one the model kept from loading or
            // defining the name (a copy made after its source's rows or columns moved has no
            // source part to read it from), else the model's key.
            const auto as = written_as.find(name);
            std::string shown = as != written_as.end() ? as->second
                                                       : view.sheet_scope_name_as_written(p.sheet_key, name).value_or(name);
            out.push_back(NewSheetName{std::move(shown), text, position});
        }
    }
    return out;
}

std::optional<std::string> with_model_names(std::optional<std::string> element,
                                            std::span<const SaveView::WorkbookName> names,
                                            const std::set<std::string>& source_names,
                                            std::span<const NewSheetName> sheet_names = {}) {
    std::string prefix;
    if (element)
        if (const auto tag = reader::find_next_open_tag(*element, 0))
            if (const size_t colon = tag->name.find(':'); colon != std::string_view::npos)
                prefix = std::string(tag->name.substr(0, colon + 1));
    std::string added;
    for (const auto& n : names) {
        if (source_names.contains(unicode::ascii_lower(n.name))) continue;
        added += '<';
        added += prefix;
        added += "definedName name=\"";
        reader::append_xml_escaped_attr(added, n.name);
        added += "\">";
        reader::append_xml_escaped(added, n.text);
        added += "</";
        added += prefix;
        added += "definedName>";
    }
    for (const auto& n : sheet_names) {
        added += '<';
        added += prefix;
        added += "definedName name=\"";
        reader::append_xml_escaped_attr(added, n.name);
        added += "\" localSheetId=\"";
        added += std::to_string(n.position);
        added += "\">";
        reader::append_xml_escaped(added, n.text);
        added += "</";
        added += prefix;
        added += "definedName>";
    }
    if (added.empty()) return element;
    if (!element) return "<definedNames>" + added + "</definedNames>";
    std::string& out = *element;
    // Before the close tag, or in place of a self-closing tag's "/>".
    const size_t close = out.rfind("</");
    if (close != std::string::npos && close > 0) {
        out.insert(close, added);
        return element;
    }
    const size_t slash = out.rfind("/>");
    if (slash == std::string::npos) return element;
    out = out.substr(0, slash) + ">" + added + "</" + prefix + "definedNames>";
    return element;
}

// After row or column edits the conditional formats take their areas from the model. The
// model holds one list per element that had areas in the source, in document order: the
// worksheet's own conditionalFormatting elements, then those of its extension list. An
// element whose areas were all deleted is left out; when the lists do not pair with the
// source's elements the save is refused rather than write a format over the wrong cells.
class AreaPairing {
public:
    AreaPairing(const std::vector<std::vector<reader::CellRect>>* areas) : areas_(areas) {}

    // The model's areas for the next element with the given source areas; none when the
    // element had none (it is carried as it was).
    const std::vector<reader::CellRect>* next(const std::vector<reader::CellRect>& source) {
        if (source.empty()) return nullptr;
        const size_t k = used_++;
        if (!areas_ || k >= areas_->size()) return nullptr;
        return &(*areas_)[k];
    }
    bool paired() const { return used_ == (areas_ ? areas_->size() : 0); }

private:
    const std::vector<std::vector<reader::CellRect>>* areas_;
    size_t used_ = 0;
};

// An element rebuilt from its own start and end tags around new content.
std::string rebuilt(std::string_view element, std::string_view name, const std::string& content) {
    const auto tag = reader::find_next_open_tag(element, 0);
    std::string out(element.substr(0, tag ? tag->gt() + 1 : 0));
    out += content;
    out += "</";
    out += name;
    out += '>';
    return out;
}

// An x14:conditionalFormatting with its xm:sqref child's text set to the model's areas (the
// child has text: an element without areas is never moved).
std::string with_extension_sqref(std::string_view element, const std::vector<reader::CellRect>& now) {
    const auto tag = reader::find_next_open_tag(element, 0);
    if (!tag || tag->self_closing(element)) return std::string(element);
    std::string content;
    for (const auto& c : root_children(element)) {
        if (c.local != "sqref") {
            content += c.text;
            continue;
        }
        const auto open = reader::find_next_open_tag(c.text, 0);
        content += c.text.substr(0, open ? open->gt() + 1 : 0);
        content += reader::xml_escape(reader::format_sqref(now));
        content += "</" + std::string(c.name) + ">";
    }
    return rebuilt(element, tag->name, content);
}

// Whether an element's text names cells: a sqref (attribute or element) or a formula
// element f. Such content has to follow row and column edits.
bool names_cells(std::string_view text) {
    reader::XmlIter it(text);
    while (const reader::Ev* ev = it.next_ev()) {
        if (!ev->is_tag()) continue;
        if (ev->is("sqref") || ev->is("f")) return true;
        for (const auto& a : ev->attrs)
            if (a.local() == "sqref") return true;
    }
    return false;
}

// Whether any start tag of the text has a sqref attribute: areas in a form the extension
// mover does not know.
bool has_sqref_attribute(std::string_view text) {
    reader::XmlIter it(text);
    while (const reader::Ev* ev = it.next_ev()) {
        if (!ev->is_tag()) continue;
        for (const auto& a : ev->attrs)
            if (a.local() == "sqref") return true;
    }
    return false;
}

// The text between an element's start and end tags (the element has both).
std::string_view element_content(std::string_view element, const reader::OpenTag& tag) {
    const size_t begin = tag.gt() + 1;
    const size_t end = element.rfind("</");
    if (end == std::string_view::npos || end < begin) return {};
    return element.substr(begin, end - begin);
}

// Moves what an element of a worksheet's extension list names on its sheet through the row
// and column edits the workbook went through, in their order, as the model moved its own
// cells: the areas of each sqref element by the span rule (the edited sheet's only), the
// references of each formula element (f, or a conditional format rule's formula) through the
// formula rewriter (references to the edited sheet from any sheet). An element whose areas
// were all deleted goes, as the model drops a validation without areas; so does one whose element children all went (a list of
// validations or sparklines) and a sparkline group without sparklines; a count attribute
// follows what is left. Content it cannot move (areas it cannot read, a formula that does
// not parse, areas in attributes) refuses the save rather than carry it over wrong cells.
class ExtensionMover {
public:
    ExtensionMover(std::string_view sheet_key, std::span<const RowColumnEdit> edits)
        : sheet_key_(sheet_key), edits_(edits) {}

    // How far the cell that a formula is written against moves before each edit, beyond
    // what the edit does to it (see rule_anchor_moves); one entry per edit, or none.
    using AnchorMoves = std::span<const std::pair<int64_t, int64_t>>;

    // The element after the edits: its own bytes when nothing moved, none when it goes. With
    // `formulas_only`, sqref elements stay as they are (their areas were set from the model).
    // Areas inside a validation (x14:dataValidation) follow the area rule, as the model moves
    // the validations of the worksheet's own list (`area_rule`).
    Result<std::optional<std::string>> element(std::string_view el, AnchorMoves anchor = {}, bool formulas_only = false,
                                               int depth = 0, bool area_rule = false) const {
        if (depth > kMaxDepth) return fail(std::string(kStructuralEditRejected));
        const auto tag = reader::find_next_open_tag(el, 0);
        if (!tag) return std::optional<std::string>(std::string(el));
        const std::string_view local = reader::local_name(tag->name);
        // A colour scale's, data bar's or icon set's threshold holds its formula in its val
        // attribute, and follows the edits as a rule formula does.
        if (local == "cfvo") {
            std::optional<std::string> val;
            for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
                if (a.local() == "val") val = a.value_string();
            if (val) {
                // A threshold that does not read as a formula stays as written.
                auto moved = moved_formula_text(*val, anchor);
                if (moved && *moved != *val) return std::optional<std::string>(reader::with_attr(std::string(el), "val", *moved));
            }
        }
        if (tag->self_closing(el)) return std::optional<std::string>(std::string(el));
        const auto children = root_children(el);
        if (local == "dataValidation") area_rule = true;
        if (children.empty()) {
            if (local == "sqref" && !formulas_only) return sqref(el, *tag, area_rule);
            if (local == "f" || local == "formula") return formula(el, *tag, anchor);
            return std::optional<std::string>(std::string(el));
        }
        std::string content;
        bool changed = false, lost_own = false;
        size_t gone = 0;
        for (const auto& child : children) {
            KV_ASSIGN(moved, element(child.text, anchor, formulas_only, depth + 1, area_rule));
            if (!moved) {
                ++gone;
                if (child.local == "sqref" || child.local == "sparklines") lost_own = true;
                continue;
            }
            changed = changed || *moved != child.text;
            content += *moved;
        }
        if (lost_own || gone == children.size()) return std::optional<std::string>();
        if (!changed && gone == 0) return std::optional<std::string>(std::string(el));
        std::string out = rebuilt(el, tag->name, content);
        if (gone > 0 && reader::xml_attr_value(tag->attrs(el), "count"))
            out = reader::with_attr(out, "count", std::to_string(children.size() - gone));
        return std::optional<std::string>(std::move(out));
    }

    // For the rule formulas of a conditional format with the given areas (as loaded), how far
    // each edit carries them before moving them (model::formula_anchor_carry), the areas
    // following the edits of its own sheet.
    std::vector<std::pair<int64_t, int64_t>> rule_anchor_moves(std::vector<reader::CellRect> areas) const {
        std::vector<std::pair<int64_t, int64_t>> moves;
        for (const auto& e : edits_) {
            if (e.sheet_key != sheet_key_) {
                moves.emplace_back(0, 0);
                continue;
            }
            moves.push_back(model::formula_anchor_carry(areas, axis_of(e), model_edit(e)));
            areas = areas_after(std::move(areas), e, true);
        }
        return moves;
    }

    // A formula element (its start tag given as found in the part) with its text moved through
    // the edits, carried by `anchor` first; its own bytes when nothing moved or the text does
    // not parse (as a cell formula the rewriter cannot read stays as it is).
    std::string formula_element(std::string_view el, const reader::OpenTag& tag, AnchorMoves anchor) const {
        reader::OpenTag own = tag;
        own.start = 0;
        auto moved = formula(el, own, anchor);
        return moved && *moved ? std::move(**moved) : std::string(el);
    }

    // Where one cell goes through the edits of its sheet, as the model moves its cells; none
    // when they deleted it.
    std::optional<std::pair<uint32_t, uint32_t>> cell(uint32_t row, uint32_t col) const {
        std::vector<reader::CellRect> areas{reader::CellRect{row, col, row, col}};
        for (const auto& e : edits_)
            if (e.sheet_key == sheet_key_) areas = areas_after(std::move(areas), e);
        if (areas.empty()) return std::nullopt;
        return std::pair{areas.front().first_row, areas.front().first_col};
    }

    // Areas after the edits of the sheet, by the span rule; those deleted whole left out.
    std::vector<reader::CellRect> areas(std::vector<reader::CellRect> areas) const {
        for (const auto& e : edits_)
            if (e.sheet_key == sheet_key_) areas = areas_after(std::move(areas), e);
        return areas;
    }

    // Where a cell goes through the edits, to the first row or column after a deleted band when
    // they deleted it (a pane's corner or a selected cell, which must stay on the sheet).
    std::pair<uint32_t, uint32_t> cell_or_next(uint32_t row, uint32_t col) const {
        return marker_after_row_column_edits(sheet_key_, edits_, row, col);
    }

    // A hyperlink element after the edits: its ref follows its cells as the model moves them,
    // and the link goes when the edits deleted its cells.
    std::optional<std::string> hyperlink(std::string_view el) const {
        const auto tag = reader::find_next_open_tag(el, 0);
        if (!tag) return std::string(el);
        std::optional<std::string> ref;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
            if (a.local() == "ref") ref = a.value_string();
        if (!ref) return std::string(el);
        std::vector<reader::CellRect> areas = reader::sqref_rects(*ref);
        if (areas.size() != 1) return std::string(el);
        const auto source = areas;
        for (const auto& e : edits_)
            if (e.sheet_key == sheet_key_) areas = areas_after(std::move(areas), e);
        if (areas.empty()) return std::nullopt;
        if (areas == source) return std::string(el);
        return reader::with_attr(el, "ref", reader::format_sqref(areas));
    }

private:
    static constexpr int kMaxDepth = 64;

    static model::Axis axis_of(const RowColumnEdit& e) { return e.rows ? model::Axis::Rows : model::Axis::Columns; }
    static model::StructuralEdit model_edit(const RowColumnEdit& e) {
        return {e.deletes ? model::StructuralEdit::Kind::Delete : model::StructuralEdit::Kind::Insert, e.at, e.count};
    }

    // Areas after one edit of their sheet, as the model moves its own: each by the span rule,
    // those deleted whole left out.
    // With `area_rule`, by the area rule (model::shift_area_span).
    static std::vector<reader::CellRect> areas_after(std::vector<reader::CellRect> areas, const RowColumnEdit& e,
                                                     bool area_rule = false) {
        std::vector<reader::CellRect> kept;
        for (auto r : areas) {
            uint32_t& near = e.rows ? r.first_row : r.first_col;
            uint32_t& far = e.rows ? r.last_row : r.last_col;
            if (far < near) std::swap(near, far);
            const auto span = area_rule ? model::shift_area_span(near, far, axis_of(e), model_edit(e))
                                        : model::shift_span(near, far, axis_of(e), model_edit(e));
            if (!span) continue;
            near = span->first;
            far = span->second;
            kept.push_back(r);
        }
        return kept;
    }

    static std::string with_content(std::string_view el, const reader::OpenTag& tag, std::string_view text) {
        return rebuilt(el, tag.name, reader::xml_escape(text));
    }

    Result<std::optional<std::string>> sqref(std::string_view el, const reader::OpenTag& tag, bool area_rule) const {
        const auto text = reader::xml_unescape_cow(element_content(el, tag));
        const std::string_view areas_text = text.view();
        size_t pieces = 0;
        for (size_t i = 0; i < areas_text.size();) {
            while (i < areas_text.size() && reader::is_xml_space(areas_text[i])) ++i;
            if (i == areas_text.size()) break;
            ++pieces;
            while (i < areas_text.size() && !reader::is_xml_space(areas_text[i])) ++i;
        }
        std::vector<reader::CellRect> areas = reader::sqref_rects(areas_text);
        if (pieces == 0 || areas.size() != pieces) return fail(std::string(kStructuralEditRejected));
        const auto source = areas;
        for (const auto& e : edits_)
            if (e.sheet_key == sheet_key_) areas = areas_after(std::move(areas), e, area_rule);
        if (areas.empty()) return std::optional<std::string>();
        if (areas == source) return std::optional<std::string>(std::string(el));
        return std::optional<std::string>(with_content(el, tag, reader::format_sqref(areas)));
    }

    Result<std::optional<std::string>> formula(std::string_view el, const reader::OpenTag& tag, AnchorMoves anchor) const {
        const auto source = reader::xml_unescape_cow(element_content(el, tag));
        KV_ASSIGN(text, moved_formula_text(source.str(), anchor));
        if (text == source.view()) return std::optional<std::string>(std::string(el));
        return std::optional<std::string>(with_content(el, tag, text));
    }

    // A formula text moved through the edits, carried by `anchor` first.
    Result<std::string> moved_formula_text(std::string text, AnchorMoves anchor) const {
        for (size_t i = 0; i < edits_.size(); ++i) {
            const auto& e = edits_[i];
            if (i < anchor.size() && (anchor[i].first != 0 || anchor[i].second != 0)) {
                auto carried = formula::rewrite::translate_formula(text, anchor[i].first, anchor[i].second);
                if (!carried) return fail(std::string(kStructuralEditRejected));
                text = formula::rewrite::with_original_surroundings(text, *carried);
            }
            const formula::rewrite::StructuralEdit edit{e.rows, e.deletes, e.at, e.count};
            auto moved = formula::rewrite::shift_references(text, sheet_key_, e.sheet_key, edit);
            if (!moved) return fail(std::string(kStructuralEditRejected));
            if (*moved) text = formula::rewrite::with_original_surroundings(text, **moved);
        }
        return text;
    }

    std::string_view sheet_key_;
    std::span<const RowColumnEdit> edits_;
};

// An element with the texts of its formula elements (f, or a conditional format rule's
// formula; a validation's formula1 and formula2; xm:f of the extension list's validations and
// formats) passed through `rewrite`. A formula the rewriter does not parse is carried as it was.
using FormulaRewrite = std::function<Result<formula::rewrite::TextChange>(std::string_view)>;
std::string with_rewritten_formulas(std::string_view el, const FormulaRewrite& rewrite, int depth = 0) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (depth > 64 || !tag) return std::string(el);
    // A threshold of a colour scale, data bar or icon set holds its formula in its val
    // attribute ($C$1 as well as 10).
    if (reader::local_name(tag->name) == "cfvo") {
        std::optional<std::string> val;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
            if (a.local() == "val") val = a.value_string();
        if (val) {
            auto changed = rewrite(*val);
            if (!changed || !changed->has_value()) return std::string(el);
            const std::string text = formula::rewrite::with_original_surroundings(*val, **changed);
            return text == *val ? std::string(el) : reader::with_attr(std::string(el), "val", text);
        }
    }
    if (tag->self_closing(el)) return std::string(el);
    const auto children = root_children(el);
    const std::string_view local = reader::local_name(tag->name);
    if (children.empty()) {
        if (local != "f" && local != "formula" && local != "formula1" && local != "formula2") return std::string(el);
        const auto source = reader::xml_unescape_cow(element_content(el, *tag));
        auto changed = rewrite(source.view());
        if (!changed || !changed->has_value()) return std::string(el);
        const std::string text = formula::rewrite::with_original_surroundings(source.view(), **changed);
        if (text == source.view()) return std::string(el);
        return rebuilt(el, tag->name, reader::xml_escape(text));
    }
    std::string content;
    bool changed = false;
    for (const auto& child : children) {
        std::string next = with_rewritten_formulas(child.text, rewrite, depth + 1);
        changed = changed || next != child.text;
        content += next;
    }
    return changed ? rebuilt(el, tag->name, content) : std::string(el);
}

// Formulas naming a renamed sheet name it by its new name: a rule C2>Lists!$B$1 reads
// C2>'My Lists'!$B$1 once Lists is renamed.
std::string with_renamed_formulas(std::string_view el, const SheetRenameMap& renames) {
    if (renames.empty()) return std::string(el);
    return with_rewritten_formulas(
        el, [&](std::string_view f) { return formula::rewrite::rename_sheets_references(f, renames); });
}

// The keys, as the source named them, of the source's worksheets that the workbook no longer
// holds: the sheets removed since loading. The carried texts name sheets as the source did.
std::vector<std::string> removed_source_sheet_keys(const SaveView& view, const CarriedElementInputs& in) {
    std::vector<std::string> out;
    if (!in.workbook_text || !*in.workbook_text) return out;
    std::set<std::string, std::less<>> present;
    for (const std::string& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->sheet_id) present.insert(*o->sheet_id);
    for (const auto& o : view.other_sheets())
        if (o.decl.sheet_id) present.insert(*o.decl.sheet_id);
    for (const auto& record : reader::extract_records(**in.workbook_text, "sheets", "sheet")) {
        const auto id = reader::xml_attr_value(record, "sheetId");
        const auto name = reader::xml_attr_value(record, "name");
        if (!id || !name || present.contains(*id)) continue;
        out.push_back(model::Workbook::sheet_key(*name));
    }
    return out;
}

// A hyperlink element whose location names a renamed sheet, with the location naming it by
// its new name; any other element as it was.
std::string with_renamed_location(const std::string& el, const SheetRenameMap& renames) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag) return el;
    const auto location = reader::xml_attr_value(tag->attrs(el), "location");
    if (!location) return el;
    const std::string& text = *location;
    auto renamed = formula::rewrite::rename_sheets_references(text, renames);
    if (!renamed || !renamed->has_value()) return el;
    return reader::with_attr(el, "location", **renamed);
}

// A conditional format element with the formulas of its rules moved through the row and
// column edits, as the cells they read moved: a rule $A1>5 over B1:B12 reads $A2 once a row
// is inserted above it. `source` holds the element's areas as loaded. An element the mover
// cannot move (a formula it does not parse) is carried as it was.
std::string with_moved_rule_formulas(std::string el, const std::vector<reader::CellRect>& source,
                                     const ExtensionMover* mover) {
    if (!mover) return el;
    const auto anchor = mover->rule_anchor_moves(source);
    auto moved = mover->element(el, anchor, true);
    if (moved && *moved) return std::move(**moved);
    return el;
}

// The top-level elements after a structural edit: sqref set to the model's areas and the
// formulas of the rules moved through `mover` (none: left as they were).
std::vector<std::string> moved_conditional_formats(std::vector<std::string> elements, AreaPairing& pairing,
                                                   const ExtensionMover* mover) {
    std::vector<std::string> out;
    for (auto& el : elements) {
        const auto source = reader::conditional_format_element_areas(el);
        const auto* now = pairing.next(source);
        if (!now) {
            if (source.empty()) out.push_back(std::move(el));
            continue;
        }
        if (now->empty()) continue;
        if (*now != source) el = reader::with_attr(el, "sqref", reader::format_sqref(*now));
        out.push_back(with_moved_rule_formulas(std::move(el), source, mover));
    }
    return out;
}

// The worksheet's extension list as the new package carries it: every ext in its order,
// with its namespace declarations, each inside the extLst and ext it came in. An ext that
// refers to other parts through relationship ids is kept only when `connected` says those
// parts are in the package. After a structural edit the conditional formats move with the
// model's areas and any other content naming cells moves through `mover`; content that
// cannot be moved refuses the save. None: nothing of the list remains.
Result<std::optional<std::string>> carried_extension_list(std::string_view ext_lst, bool structural,
                                                          AreaPairing& pairing, const ExtensionMover* mover,
                                                          const std::function<bool(std::string_view)>& connected) {
    std::string content;
    for (const auto& ext : root_children(ext_lst)) {
        if (ext.text.find(":id=\"") != std::string_view::npos && !connected(ext.text)) continue;
        if (!structural) {
            content += ext.text;
            continue;
        }
        std::string inner;
        bool kept_any = false;
        for (const auto& child : root_children(ext.text)) {
            if (child.local != "conditionalFormattings") {
                if (!names_cells(child.text)) {
                    inner += child.text;
                    kept_any = true;
                    continue;
                }
                if (!mover || has_sqref_attribute(child.text)) return fail(std::string(kStructuralEditRejected));
                KV_ASSIGN(moved, mover->element(child.text));
                if (!moved) continue;
                inner += *moved;
                kept_any = true;
                continue;
            }
            std::string formats;
            bool kept_format = false;
            for (const auto& cf : root_children(child.text)) {
                if (cf.local != "conditionalFormatting") {
                    formats += cf.text;
                    continue;
                }
                const auto source = reader::conditional_format_element_areas(cf.text);
                const auto* now = pairing.next(source);
                if (!now) {
                    if (!source.empty()) continue;
                    formats += cf.text;
                } else if (now->empty()) {
                    continue;
                } else {
                    std::string moved = *now == source ? std::string(cf.text) : with_extension_sqref(cf.text, *now);
                    formats += with_moved_rule_formulas(std::move(moved), source, mover);
                }
                kept_format = true;
            }
            if (!kept_format) continue;
            inner += rebuilt(child.text, child.name, formats);
            kept_any = true;
        }
        if (kept_any) content += rebuilt(ext.text, ext.name, inner);
    }
    if (content.empty()) return std::optional<std::string>();
    const auto tag = reader::find_next_open_tag(ext_lst, 0);
    return std::optional<std::string>(rebuilt(ext_lst, tag ? tag->name : std::string_view("extLst"), content));
}

// The attribute of an element's start tag, unescaped; none when absent.
std::optional<std::string> attr_text(std::string_view el, std::string_view name) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag) return std::nullopt;
    for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
        if (a.local() == name) return a.value_string();
    return std::nullopt;
}

// A list element (oleObjects, controls, customProperties) with only those children whose
// relationship ids `connected` finds in the package: an object whose embedding, control part
// or picture is not saved goes, and the list with its last object. A child is kept whole, an
// mc:AlternateContent wrapper with its choice and fallback.
std::optional<std::string> connected_children(std::string_view el,
                                              const std::function<bool(std::string_view)>& connected) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag || tag->self_closing(el)) return std::nullopt;
    std::string content;
    bool dropped = false;
    for (const auto& child : root_children(el)) {
        if (child.text.find(":id=\"") != std::string_view::npos && !connected(child.text)) {
            dropped = true;
            continue;
        }
        content += child.text;
    }
    if (content.empty()) return std::nullopt;
    if (!dropped) return std::string(el);
    return rebuilt(el, tag->name, content);
}

// An oleObjects or controls element with the anchors of its objects following the row and
// column edits, as a drawing's anchors do: each marker (<from>, <to>, prefixed as the list
// is) holds the drawing namespace's numbers (<xdr:col>, under whatever prefix the file bound).
std::string moved_object_anchors(std::string_view el, const ExtensionMover& mover) {
    std::string marker_prefix, number_prefix;
    if (const auto tag = reader::find_next_open_tag(el, 0))
        if (const size_t colon = tag->name.find(':'); colon != std::string_view::npos)
            marker_prefix = std::string(tag->name.substr(0, colon + 1));
    if (const size_t at = el.find(":col>"); at != std::string_view::npos)
        if (const size_t lt = el.rfind('<', at); lt != std::string_view::npos && el.substr(lt + 1, at - lt).find_first_of("/ >") == std::string_view::npos)
            number_prefix = std::string(el.substr(lt + 1, at - lt));
    return moved_markers(el, marker_prefix, number_prefix,
                         [&](uint32_t row, uint32_t col) { return mover.cell_or_next(row, col); });
}

// The rowBreaks or colBreaks element after the edits: each manual break stays above (left of)
// the row (column) it stood above, as the model moves it; a break whose row (column) was
// deleted goes, and the counts follow what is left. None when no break is left.
std::optional<std::string> moved_breaks(std::string_view el, bool rows, const ExtensionMover& mover) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag || tag->self_closing(el)) return std::string(el);
    std::string content;
    bool changed = false;
    size_t kept = 0, manual = 0;
    for (const auto& child : root_children(el)) {
        if (child.local != "brk") {
            content += child.text;
            continue;
        }
        // The id is the zero-based number of the row (column) below (right of) the break: its
        // one-based number is id + 1.
        const auto id_text = attr_text(child.text, "id");
        const uint32_t id = parse_u32(id_text.value_or(std::string())).value_or(UINT32_MAX);
        const auto man = attr_text(child.text, "man");
        const bool is_manual = man && (*man == "1" || *man == "true");
        const uint32_t limit = rows ? types::kMaxRows : types::kMaxCols;
        if (id >= limit) {
            content += child.text;
            ++kept;
            manual += is_manual;
            continue;
        }
        const auto moved = rows ? mover.cell(id + 1, 1) : mover.cell(1, id + 1);
        if (!moved) {
            changed = true;
            continue;
        }
        const uint32_t now = (rows ? moved->first : moved->second) - 1;
        ++kept;
        manual += is_manual;
        if (now == id) {
            content += child.text;
            continue;
        }
        changed = true;
        content += reader::with_attr(child.text, "id", std::to_string(now));
    }
    if (!changed) return std::string(el);
    if (kept == 0) return std::nullopt;
    std::string out = rebuilt(el, tag->name, content);
    if (reader::xml_attr_value(tag->attrs(el), "count")) out = reader::with_attr(out, "count", std::to_string(kept));
    if (reader::xml_attr_value(tag->attrs(el), "manualBreakCount"))
        out = reader::with_attr(out, "manualBreakCount", std::to_string(manual));
    return out;
}

// An element whose children name cells by a sqref attribute (ignoredErrors, protectedRanges)
// after the edits: each child's areas follow the span rule, a child whose areas were all
// deleted goes. None when no child is left.
std::optional<std::string> moved_sqref_children(std::string_view el, const ExtensionMover& mover) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag || tag->self_closing(el)) return std::string(el);
    std::string content;
    bool changed = false;
    size_t kept = 0;
    for (const auto& child : root_children(el)) {
        const auto sqref = attr_text(child.text, "sqref");
        if (!sqref) {
            content += child.text;
            ++kept;
            continue;
        }
        const auto source = reader::sqref_rects(*sqref);
        const auto now = mover.areas(source);
        if (now.empty()) {
            changed = true;
            continue;
        }
        ++kept;
        if (now == source) {
            content += child.text;
            continue;
        }
        changed = true;
        content += reader::with_attr(child.text, "sqref", reader::format_sqref(now));
    }
    if (!changed) return std::string(el);
    if (kept == 0) return std::nullopt;
    return rebuilt(el, tag->name, content);
}

// The sheetViews element after the edits. A window keeps showing the same row and column
// numbers (its top-left cell stays), while what names cells follows them: a pane's top-left
// cell and each selection. A frozen pane keeps the same rows and columns frozen: its split
// (the count of frozen rows and columns below and right of the view's top-left cell) grows with
// rows or columns inserted among them and shrinks with those deleted, never to nothing, and the
// pane's top-left cell, when it stood just past the frozen ones, stays there. A split (not
// frozen) pane's split is a distance on the screen and stays.
std::string moved_sheet_views(std::string_view el, const ExtensionMover& mover) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag || tag->self_closing(el)) return std::string(el);
    const auto single_cell = [](const std::optional<std::string>& text) -> std::optional<std::pair<uint32_t, uint32_t>> {
        if (!text) return std::nullopt;
        const auto r = reader::sqref_rects(*text);
        if (r.size() != 1 || r[0].first_row != r[0].last_row || r[0].first_col != r[0].last_col) return std::nullopt;
        return std::pair{r[0].first_row, r[0].first_col};
    };
    const auto cell_text = [](uint32_t row, uint32_t col) {
        const reader::CellRect r{row, col, row, col};
        return reader::format_sqref(std::span(&r, 1));
    };
    std::string views;
    bool changed = false;
    for (const auto& view : root_children(el)) {
        const auto vtag = reader::find_next_open_tag(view.text, 0);
        if (view.local != "sheetView" || !vtag || vtag->self_closing(view.text)) {
            views += view.text;
            continue;
        }
        const auto [top_row, top_col] = single_cell(attr_text(view.text, "topLeftCell")).value_or(std::pair{1u, 1u});
        std::string content;
        for (const auto& child : root_children(view.text)) {
            std::string c(child.text);
            if (child.local == "pane") {
                const auto state = attr_text(child.text, "state");
                const bool frozen = state && (*state == "frozen" || *state == "frozenSplit");
                // The frozen splits after the edits, and the first row and column past the
                // frozen ones before and after.
                uint64_t past_before[2] = {top_row, top_col}, past_after[2] = {top_row, top_col};
                for (const bool rows : {true, false}) {
                    if (!frozen) break;
                    const char* name = rows ? "ySplit" : "xSplit";
                    const uint32_t split = parse_u32(attr_text(child.text, name).value_or(std::string())).value_or(0);
                    if (split == 0) continue;
                    const uint32_t first = rows ? top_row : top_col;
                    const uint64_t last = uint64_t(first) + split - 1;
                    if (last > (rows ? types::kMaxRows : types::kMaxCols)) continue;
                    // The frozen run moves by the span rule; the window's first row stays.
                    std::vector<reader::CellRect> run{rows ? reader::CellRect{first, 1, uint32_t(last), 1}
                                                           : reader::CellRect{1, first, 1, uint32_t(last)}};
                    run = mover.areas(std::move(run));
                    uint64_t now = split;
                    if (!run.empty()) {
                        const uint32_t moved_last = rows ? run[0].last_row : run[0].last_col;
                        if (moved_last >= first) now = uint64_t(moved_last) - first + 1;
                    }
                    past_before[rows ? 0 : 1] = last + 1;
                    past_after[rows ? 0 : 1] = uint64_t(first) + now;
                    if (now != split) c = reader::with_attr(c, name, std::to_string(now));
                }
                if (const auto corner = single_cell(attr_text(child.text, "topLeftCell"))) {
                    auto [row, col] = mover.cell_or_next(corner->first, corner->second);
                    if (frozen && corner->first == past_before[0]) row = uint32_t(std::min<uint64_t>(past_after[0], types::kMaxRows));
                    if (frozen && corner->second == past_before[1]) col = uint32_t(std::min<uint64_t>(past_after[1], types::kMaxCols));
                    if (row != corner->first || col != corner->second) c = reader::with_attr(c, "topLeftCell", cell_text(row, col));
                }
            } else if (child.local == "selection") {
                if (const auto active = single_cell(attr_text(child.text, "activeCell"))) {
                    const auto [row, col] = mover.cell_or_next(active->first, active->second);
                    if (row != active->first || col != active->second) c = reader::with_attr(c, "activeCell", cell_text(row, col));
                }
                if (const auto sqref = attr_text(child.text, "sqref")) {
                    const auto source = reader::sqref_rects(*sqref);
                    const auto now = mover.areas(source);
                    if (now.size() != source.size()) {
                        // An area deleted whole: the selection becomes its active cell.
                        if (const auto active = attr_text(c, "activeCell")) {
                            c = reader::with_attr(c, "sqref", *active);
                            if (attr_text(c, "activeCellId")) c = reader::with_attr(c, "activeCellId", "0");
                        }
                    } else if (now != source) {
                        c = reader::with_attr(c, "sqref", reader::format_sqref(now));
                    }
                }
            }
            content += c;
        }
        std::string moved = rebuilt(view.text, vtag->name, content);
        if (moved == view.text) {
            views += view.text;
            continue;
        }
        changed = true;
        views += moved;
    }
    return changed ? rebuilt(el, tag->name, views) : std::string(el);
}

// The sheetFormatPr element with outlineLevelRow and outlineLevelCol following the deepest
// row and column outline levels left after the edits (a spreadsheet program sizes its outline
// bar by them); unchanged when they already do.
std::string with_outline_depths(std::string el, const reader::SheetOutline* outline) {
    uint8_t rows = 0, cols = 0;
    if (outline) {
        for (const auto& s : outline->rows) rows = std::max(rows, s.level);
        for (const auto& s : outline->columns) cols = std::max(cols, s.level);
    }
    for (const auto& [name, depth] : {std::pair{"outlineLevelRow", rows}, std::pair{"outlineLevelCol", cols}}) {
        const auto text = attr_text(el, name);
        const uint32_t written = text ? parse_u32(*text).value_or(0) : 0;
        if (written != depth) el = reader::with_attr(el, name, std::to_string(depth));
    }
    return el;
}

}  // namespace

std::string edit_sheet_key(const SaveView& view, std::string_view key) {
    if (auto source = view.source_sheet_key(key)) return std::move(*source);
    return std::string(key);
}

std::vector<RowColumnEdit> copied_sheet_edits(const SaveView& view, const SaveView::CopiedSheet& copied) {
    const std::string source_key = model::Workbook::sheet_key(copied.loaded_name);
    const auto edits = view.row_column_edits();
    std::vector<RowColumnEdit> out;
    for (size_t i = 0; i < edits.size(); ++i)
        if (i < copied.edits_before || edits[i].sheet_key != source_key) out.push_back(edits[i]);
    return out;
}

std::optional<std::pair<uint32_t, uint32_t>> cell_after_row_column_edits(std::string_view sheet_key,
                                                                         std::span<const RowColumnEdit> edits,
                                                                         uint32_t row, uint32_t col) {
    return ExtensionMover(sheet_key, edits).cell(row, col);
}

std::vector<std::pair<std::string, reader::CellRect>> placements_after_edits(std::string_view sheet_key,
                                                                            std::span<const RowColumnEdit> edits,
                                                                            std::span<const RangeMove> moves,
                                                                            std::span<const SheetCopy> copies,
                                                                            reader::CellRect area, bool across_sheets) {
    // One walk per sheet the area stands on: a copy of that sheet starts a walk of its own, from
    // the place the area had then, at the copy's point in the edit lists.
    struct Walk {
        std::string key;
        reader::CellRect area;
        size_t done = 0;       // row and column edits replayed
        size_t next_move = 0;  // the next move of cut cells to follow
        size_t next_copy = 0;  // the next copy of a sheet to follow
    };
    std::vector<std::pair<std::string, reader::CellRect>> out;
    std::vector<Walk> walks{Walk{std::string(sheet_key), area}};
    while (!walks.empty()) {
        Walk w = std::move(walks.back());
        walks.pop_back();
        auto replay_edits = [&](size_t upto) {
            upto = std::min(upto, edits.size());
            if (upto <= w.done) return true;
            auto areas = ExtensionMover(w.key, edits.subspan(w.done, upto - w.done)).areas({w.area});
            w.done = upto;
            if (areas.size() != 1) return false;
            w.area = areas.front();
            return true;
        };
        // The copies made before the move `before` (after every move when it is moves.size()).
        auto follow_copies = [&](size_t before) {
            for (; w.next_copy < copies.size() && copies[w.next_copy].after_moves <= before; ++w.next_copy) {
                const SheetCopy& c = copies[w.next_copy];
                if (!across_sheets || c.from_key != w.key || c.to_key == model::Workbook::kNoSourceSheetKey) continue;
                if (!replay_edits(c.after_edits)) return false;
                walks.push_back(Walk{c.to_key, w.area, w.done, before, w.next_copy + 1});
            }
            return true;
        };
        bool gone = false;
        for (; w.next_move < moves.size() && !gone; ++w.next_move) {
            if (!follow_copies(w.next_move)) {
                gone = true;
                break;
            }
            const RangeMove& m = moves[w.next_move];
            if (m.within_sheet() ? m.sheet_key != w.key : !across_sheets) continue;
            // A move to or from a sheet the loaded package did not have is not followed: what
            // the area stands for is written only on the loaded sheets.
            if (m.sheet_key == model::Workbook::kNoSourceSheetKey || m.to_key == model::Workbook::kNoSourceSheetKey)
                continue;
            if (m.sheet_key != w.key && m.to_key != w.key) continue;
            if (!replay_edits(m.after_edits)) {
                gone = true;
                break;
            }
            const reader::CellRect from{m.first_row, m.first_col, m.last_row, m.last_col};
            const reader::CellRect to{m.dest_row, m.dest_col, m.dest_row + (m.last_row - m.first_row),
                                      m.dest_col + (m.last_col - m.first_col)};
            auto within = [&](const reader::CellRect& box) {
                return w.area.first_row >= box.first_row && w.area.last_row <= box.last_row &&
                       w.area.first_col >= box.first_col && w.area.last_col <= box.last_col;
            };
            if (m.sheet_key == w.key && within(from)) {
                w.area = reader::CellRect{w.area.first_row + (to.first_row - from.first_row),
                                          w.area.first_col + (to.first_col - from.first_col),
                                          w.area.last_row + (to.first_row - from.first_row),
                                          w.area.last_col + (to.first_col - from.first_col)};
                w.key = m.to_key;
            } else if (m.to_key == w.key && within(to)) {
                gone = true;  // replaced by what arrived there
            }
        }
        if (gone || !follow_copies(moves.size()) || !replay_edits(edits.size())) continue;
        out.emplace_back(std::move(w.key), w.area);
    }
    return out;
}

std::optional<std::pair<std::string, reader::CellRect>> placed_after_edits(std::string_view sheet_key,
                                                                          std::span<const RowColumnEdit> edits,
                                                                          std::span<const RangeMove> moves,
                                                                          reader::CellRect area, bool across_sheets) {
    auto placed = placements_after_edits(sheet_key, edits, moves, {}, area, across_sheets);
    if (placed.empty()) return std::nullopt;
    return std::move(placed.front());
}

std::optional<reader::CellRect> area_after_edits(std::string_view sheet_key, std::span<const RowColumnEdit> edits,
                                                 std::span<const RangeMove> moves, reader::CellRect area) {
    // An area whose cells were cut to another sheet leaves this one (the save writes the
    // notes it stands for there: add_moved_notes).
    auto placed = placed_after_edits(sheet_key, edits, moves, area, true);
    if (!placed || placed->first != sheet_key) return std::nullopt;
    return placed->second;
}

std::optional<std::pair<uint32_t, uint32_t>> cell_after_edits(std::string_view sheet_key,
                                                              std::span<const RowColumnEdit> edits,
                                                              std::span<const RangeMove> moves, uint32_t row,
                                                              uint32_t col) {
    if (moves.empty()) return cell_after_row_column_edits(sheet_key, edits, row, col);
    auto area = area_after_edits(sheet_key, edits, moves, reader::CellRect{row, col, row, col});
    if (!area) return std::nullopt;
    return std::pair{area->first_row, area->first_col};
}

std::string table_formulas_after_row_column_edits(std::string_view part, std::string_view sheet_key,
                                                  std::span<const RowColumnEdit> edits) {
    if (edits.empty()) return std::string(part);
    const auto attrs = reader::extract_root_attrs(part, "table");
    if (!attrs) return std::string(part);
    std::optional<reader::CellRect> ref;
    uint32_t header_rows = 1, totals_rows = 0;
    for (const auto& a : reader::parse_attrs(*attrs)) {
        if (a.local() == "ref") ref = reader::parse_merge_ref(a.value_string());
        else if (a.local() == "headerRowCount") header_rows = parse_u32(a.value_string()).value_or(1);
        else if (a.local() == "totalsRowCount") totals_rows = parse_u32(a.value_string()).value_or(0);
    }
    if (!ref) return std::string(part);
    // The column formulas are written against the table's first data row; a totals row
    // formula is carried the same way (its relative references are rare, its absolute ones
    // are what moves). The rows of the data as the anchor of the carry.
    reader::CellRect data = *ref;
    data.first_row = std::min<uint64_t>(uint64_t(ref->first_row) + header_rows, ref->last_row);
    data.last_row = std::max<uint64_t>(int64_t(ref->last_row) - totals_rows, data.first_row);
    const ExtensionMover mover(sheet_key, edits);
    auto anchor = mover.rule_anchor_moves({data});
    // Only the row of the anchor is carried: each column's formula keeps its own column, and a
    // column deleted takes its formulas with it.
    for (size_t i = 0; i < anchor.size(); ++i)
        if (!edits[i].rows) anchor[i] = {0, 0};
    std::string out;
    size_t pos = 0, copied = 0;
    while (auto tag = reader::find_next_open_tag(part, pos)) {
        pos = tag->gt() + 1;
        const std::string_view local = reader::local_name(tag->name);
        if ((local != "calculatedColumnFormula" && local != "totalsRowFormula") || tag->self_closing(part)) continue;
        const size_t close = part.find("</", pos);
        if (close == std::string_view::npos) break;
        const size_t end = part.find('>', close);
        if (end == std::string_view::npos) break;
        const std::string_view element = part.substr(tag->start, end + 1 - tag->start);
        const std::string moved = mover.formula_element(element, *tag, anchor);
        out.append(part.substr(copied, tag->start - copied));
        out += moved;
        copied = end + 1;
        pos = copied;
    }
    out.append(part.substr(copied));
    return out;
}

std::pair<uint32_t, uint32_t> marker_after_row_column_edits(std::string_view sheet_key,
                                                            std::span<const RowColumnEdit> edits, uint32_t row,
                                                            uint32_t col) {
    for (const auto& e : edits) {
        if (e.sheet_key != sheet_key || e.count == 0) continue;
        uint32_t& p = e.rows ? row : col;
        const uint64_t limit = e.rows ? types::kMaxRows : types::kMaxCols;
        const uint64_t last = uint64_t(e.at) + e.count - 1;
        if (!e.deletes) {
            if (p >= e.at) p = uint32_t(std::min<uint64_t>(uint64_t(p) + e.count, limit));
        } else if (p > last) {
            p = uint32_t(p - e.count);
        } else if (p >= e.at) {
            p = e.at;
        }
    }
    return {row, col};
}

WorkbookPieces carried_workbook_pieces(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                       const CarriedElementInputs& in) {
    WorkbookPieces pieces;
    const std::vector<SaveView::WorkbookName> model_names = view.workbook_level_names();
    if (!in.workbook_text || !*in.workbook_text) {
        std::vector<std::string> ids;
        for (const auto& p : plans) ids.push_back(p.sheet_id);
        pieces.defined_names =
            with_model_names(std::nullopt, model_names, {}, new_sheet_scope_names(view, plans, ids));
        return pieces;
    }
    const std::string& text = **in.workbook_text;
    const std::optional<std::string>* rels = in.workbook_rels_text;
    const bool have_rels = rels && *rels;
    const CarriedParts& carried = *in.carried;
    // The id that the regenerated workbook relationships give the first carried one.
    const uint64_t first_carried_id = plans.size() + 3 + (in.carries_vba ? 1 : 0);

    // Only the workbook element's own children are carried.
    const auto children = root_children(text);
    auto child = [&](std::string_view local) -> std::optional<std::string> {
        if (auto c = first_child(children, local)) return std::string(*c);
        return std::nullopt;
    };
    pieces.root_attributes = root_attributes(text, "workbook");
    pieces.workbook_pr = child("workbookPr");
    // The workbook's structure protection and its write-reservation are carried as they came
    // (their passwords as the file's hashes), so that a save does not silently lift them.
    pieces.file_sharing = child("fileSharing");
    pieces.workbook_protection = child("workbookProtection");
    if (auto views = child("bookViews")) {
        const auto records = reader::extract_records(text, "sheets", "sheet");
        const auto out_ids = output_sheet_ids(view, plans, in);
        std::vector<bool> visible;
        for (const auto& id : out_ids) {
            // A worksheet shows as planned; a carried chart or dialog sheet as its source entry says.
            const auto plan = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.sheet_id == id; });
            if (plan != plans.end()) {
                visible.push_back(plan->state.empty());
                continue;
            }
            const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
                return reader::xml_attr_value(r, "sheetId") == std::optional<std::string>(id);
            });
            const auto state = record != records.end() ? reader::xml_attr_value(*record, "state") : std::nullopt;
            visible.push_back(!state || *state == "visible");
        }
        pieces.book_views = carried_book_views(std::move(*views), records, out_ids, visible);
    }
    pieces.calc_pr = child("calcPr");
    // The extension list: an ext that names workbook relationships (slicer and timeline
    // caches) is renumbered like the pivot caches, and left out when what it names is not
    // carried; the regenerated relationship part gives its targets new ids.
    if (auto ext_lst = first_child(children, "extLst")) {
        std::string content;
        for (const auto& ext : root_children(*ext_lst)) {
            if (ext.text.find(":id=") == std::string_view::npos) {
                content += ext.text;
            } else if (have_rels) {
                if (auto renumbered =
                        rewrite_external_references_xml(ext.text, **rels, carried.workbook_rels, first_carried_id))
                    content += *renumbered;
            }
        }
        if (!content.empty()) {
            const auto tag = reader::find_next_open_tag(*ext_lst, 0);
            pieces.ext_lst = rebuilt(*ext_lst, tag ? tag->name : std::string_view("extLst"), content);
        }
    }

    if (view.external_links_policy() != SaveView::ExternalLinks::Drop)
        if (auto ext = child("externalReferences"); ext && have_rels)
            pieces.external_references =
                rewrite_external_references_xml(*ext, **rels, carried.workbook_rels, first_carried_id);

    // A save whose structural edits the pivots could not follow was refused before this.
    if (auto pc = child("pivotCaches"); pc && have_rels)
        if (relationship_owner_graph_is_connected(*pc, **rels, "xl/_rels/workbook.xml.rels", carried.rels_texts,
                                                  carried.kept))
            pieces.pivot_caches =
                rewrite_external_references_xml(*pc, **rels, carried.workbook_rels, first_carried_id);

    // The source's names are carried, following their sheets; the model's workbook-level names
    // the source did not define are added.
    std::set<std::string> source_names;
    if (auto dn = child("definedNames")) {
        source_names = workbook_level_name_keys(*dn);
        pieces.defined_names =
            carried_defined_names(std::move(*dn), view, plans, in, names_defined_since_load(model_names));
    }
    pieces.defined_names =
        with_model_names(std::move(pieces.defined_names), model_names, source_names,
                         new_sheet_scope_names(view, plans, output_sheet_ids(view, plans, in), &text));
    return pieces;
}

namespace {

// A hyperlink element after the row and column edits and the moves of cut cells: its ref as
// area_after_edits moves it, none when its cells were deleted or received moved cells. A ref
// of several areas, or one that does not read, stays as written.
std::optional<std::string> hyperlink_after_edits(const std::string& el, std::string_view sheet_key,
                                                 std::span<const RowColumnEdit> edits,
                                                 std::span<const RangeMove> moves) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag) return el;
    std::optional<std::string> ref;
    for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
        if (a.local() == "ref") ref = a.value_string();
    if (!ref) return el;
    const std::vector<reader::CellRect> areas = reader::sqref_rects(*ref);
    if (areas.size() != 1) return el;
    auto now = placed_after_edits(sheet_key, edits, moves, areas.front(), true);
    // A link whose cells went to another sheet is written there (add_moved_hyperlinks).
    if (!now || now->first != sheet_key) return std::nullopt;
    if (now->second == areas.front()) return el;
    const std::vector<reader::CellRect> one{now->second};
    return reader::with_attr(el, "ref", reader::format_sqref(one));
}

// A formula of a conditional format standing on the sheet `standing_key` (as loaded) after a
// move of cut cells: its references into the cut cells follow them, as cell formulas do.
// `carried`: the formula went with the cells (to their sheet), and a reference it had to a
// cell left behind names that cell's sheet.
Result<formula::rewrite::TextChange> formula_after_move(std::string_view f, std::string_view standing_key,
                                                        const RangeMove& m, bool carried) {
    const formula::rewrite::CellMove move{m.first_row, m.first_col, m.last_row, m.last_col,
                                          int64_t(m.dest_row) - m.first_row, int64_t(m.dest_col) - m.first_col};
    Result<formula::rewrite::MoveChange> change;
    if (m.within_sheet()) {
        change = formula::rewrite::translate_references_for_move(f, m.sheet_key, move, standing_key == m.sheet_key);
    } else {
        formula::rewrite::SheetMove sheet_move;
        sheet_move.move = move;
        sheet_move.from_key = m.sheet_key;
        sheet_move.from_name = m.from_name;
        sheet_move.to_key = m.to_key;
        sheet_move.to_name = m.to_name;
        change = formula::rewrite::translate_references_for_sheet_move(f, standing_key, sheet_move, carried);
    }
    if (!change || change->outcome != formula::rewrite::MoveOutcome::Rewritten) return formula::rewrite::TextChange();
    return formula::rewrite::TextChange(formula::rewrite::with_original_surroundings(f, change->text));
}

// An extension list with the formulas of its conditional formats (x14:conditionalFormattings)
// passed through `rewrite`; its other content as it was.
std::string with_rewritten_extension_formats(std::string_view ext_lst, const FormulaRewrite& rewrite) {
    const auto tag = reader::find_next_open_tag(ext_lst, 0);
    if (!tag || tag->self_closing(ext_lst)) return std::string(ext_lst);
    std::string content;
    bool changed = false;
    for (const auto& ext : root_children(ext_lst)) {
        const auto ext_tag = reader::find_next_open_tag(ext.text, 0);
        if (!ext_tag || ext_tag->self_closing(ext.text)) {
            content += ext.text;
            continue;
        }
        std::string inner;
        bool ext_changed = false;
        for (const auto& child : root_children(ext.text)) {
            std::string next = child.local == "conditionalFormattings" ? with_rewritten_formulas(child.text, rewrite)
                                                                      : std::string(child.text);
            ext_changed = ext_changed || next != child.text;
            inner += next;
        }
        content += ext_changed ? rebuilt(ext.text, ext_tag->name, inner) : std::string(ext.text);
        changed = changed || ext_changed;
    }
    return changed ? rebuilt(ext_lst, tag->name, content) : std::string(ext_lst);
}

// The source text of the sheet loaded under `source_key`.
const std::string* source_sheet_text(const SaveView& view, const CarriedElementInputs& in, std::string_view source_key) {
    if (!in.sheet_texts) return nullptr;
    for (const std::string& key : view.sheet_keys()) {
        if (edit_sheet_key(view, key) != source_key) continue;
        auto it = in.sheet_texts->find(unicode::to_lower(key));
        if (it != in.sheet_texts->end()) return &it->second;
    }
    return nullptr;
}

// The conditional format elements of a worksheet text that have areas, in the order the
// model counts them: the worksheet's own, then those of its extension list (true).
std::vector<std::pair<std::string_view, bool>> format_elements_with_areas(std::string_view text) {
    std::vector<std::pair<std::string_view, bool>> out;
    const auto children = root_children(text);
    for (const auto& c : children)
        if (c.local == "conditionalFormatting" && !reader::conditional_format_element_areas(c.text).empty())
            out.emplace_back(c.text, false);
    if (auto ext_lst = first_child(children, "extLst"))
        for (const auto& ext : root_children(*ext_lst))
            for (const auto& child : root_children(ext.text)) {
                if (child.local != "conditionalFormattings") continue;
                for (const auto& cf : root_children(child.text))
                    if (cf.local == "conditionalFormatting" && !reader::conditional_format_element_areas(cf.text).empty())
                        out.emplace_back(cf.text, true);
            }
    return out;
}

// A piece of a conditional format written out: a copy of its element with the piece's areas
// and the rule formulas as the moves left them (relative references written against the
// piece's first cell), and whether it belongs in the extension list.
struct WrittenFormatPiece {
    std::string element;
    bool extension = false;
    std::vector<reader::CellRect> areas;
};

// None when the element is not found in the source text.
std::optional<WrittenFormatPiece> format_piece_element(std::string_view source_text,
                                                                 const ConditionalFormatPiece& piece,
                                                                 std::span<const RangeMove> moves,
                                                                 std::span<const RowColumnEdit> edits,
                                                                 std::span<const SheetCopy> copies) {
    const auto elements = format_elements_with_areas(source_text);
    if (piece.element >= elements.size() || piece.areas.empty()) return std::nullopt;
    const auto [source, extension] = elements[piece.element];
    std::string el(source);
    std::string standing = piece.source_key;
    // Pieces are made only before any row or column edit of their sheets; those made since
    // move them as they move the worksheet's own formats, on the sheet the piece stood on then.
    // A whole element starts from its areas as loaded and goes through every edit.
    std::vector<reader::CellRect> areas =
        piece.whole_element ? reader::conditional_format_element_areas(source) : piece.areas;
    const size_t made = piece.whole_element ? 0
                        : piece.carries.empty() || piece.carries.back().move >= moves.size()
                            ? edits.size()
                            : std::min(moves[piece.carries.back().move].after_edits, edits.size());
    size_t done = made;
    auto replay_edits = [&](size_t upto) {
        upto = std::min(upto, edits.size());
        if (upto <= done) return true;
        const ExtensionMover mover(standing, edits.subspan(done, upto - done));
        el = with_moved_rule_formulas(std::move(el), areas, &mover);
        areas = mover.areas(std::move(areas));
        done = upto;
        return !areas.empty();
    };
    // A piece on a copy of a sheet stands on the copy from the copy on (the edits of its source
    // before the copy moved it, those after do not).
    size_t next_copy = 0;
    auto follow_copies = [&](size_t before) {
        for (; next_copy < piece.copies.size() && piece.copies[next_copy] < copies.size(); ++next_copy) {
            const SheetCopy& c = copies[piece.copies[next_copy]];
            if (c.after_moves > before) break;
            if (!replay_edits(c.after_edits)) return false;
            standing = c.to_key;
        }
        return true;
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        if (!follow_copies(i)) return std::nullopt;
        const RangeMove& m = moves[i];
        // The rows and columns edited before the move moved what its formulas read.
        if (!replay_edits(m.after_edits)) return std::nullopt;
        const FormatPieceCarry* carry = nullptr;
        for (const auto& c : piece.carries)
            if (c.move == i) carry = &c;
        if (carry && (carry->shift_rows != 0 || carry->shift_cols != 0)) {
            const FormulaRewrite shift = [&](std::string_view f) -> Result<formula::rewrite::TextChange> {
                auto moved = formula::rewrite::translate_formula(f, carry->shift_rows, carry->shift_cols);
                if (!moved) return formula::rewrite::TextChange();
                return formula::rewrite::TextChange(formula::rewrite::with_original_surroundings(f, *moved));
            };
            el = with_rewritten_formulas(el, shift);
        }
        const bool carried = carry && carry->carried;
        const FormulaRewrite follow = [&](std::string_view f) { return formula_after_move(f, standing, m, carried); };
        el = with_rewritten_formulas(el, follow);
        if (carried) standing = m.to_key;
    }
    if (!follow_copies(moves.size()) || !replay_edits(edits.size())) return std::nullopt;
    if (piece.whole_element) areas = piece.areas;
    std::string written = extension ? with_extension_sqref(el, areas)
                                    : reader::with_attr(el, "sqref", reader::format_sqref(areas));
    return WrittenFormatPiece{std::move(written), extension, std::move(areas)};
}

// The ids that link a conditional format rule to its copy in the extension list: the text of
// an id element (x14:id inside a rule's own extLst) and the id attribute of an extension
// rule (x14:cfRule), as written.
std::vector<std::string> rule_link_ids(std::string_view text) {
    std::vector<std::string> out;
    reader::XmlIter it(text);
    bool in_id = false;
    while (const reader::Ev* ev = it.next_ev()) {
        if (ev->kind == reader::Ev::Text) {
            if (in_id) {
                std::string_view id = ev->raw;
                while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front()))) id.remove_prefix(1);
                while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.remove_suffix(1);
                if (!id.empty()) out.emplace_back(id);
            }
            continue;
        }
        in_id = ev->kind == reader::Ev::Start && ev->is("id");
        if (ev->is_tag() && ev->is("cfRule"))
            if (const reader::Attr* a = ev->attr("id"); a && !a->raw.empty()) out.emplace_back(a->raw);
    }
    return out;
}

// Gives the pieces that a split made of one conditional format rule ids of their own. Excel
// links each rule of a worksheet to exactly one rule of its extension list by id; every piece
// started as a copy of its source element, so without this the pieces would share one id. The
// id of a rule and that of its extension copy change together: the k-th piece over given
// areas carrying an id, in either list, gets the same new id. An id that the sheet's own
// retained formats no longer use stays with the first piece that carries it (a format moved
// whole keeps its id).
class RuleIdRenamer {
public:
    // The ids the retained formats of the sheet use.
    void reserve(std::string_view text) {
        for (auto& id : rule_link_ids(text)) used_.insert(std::move(id));
    }

    std::string renamed(std::string element, bool extension, const std::vector<reader::CellRect>& areas,
                        std::string_view sheet_key) {
        const std::string where = reader::format_sqref(areas);
        std::set<std::string> seen;
        for (const std::string& id : rule_link_ids(element)) {
            if (!seen.insert(id).second) continue;
            const size_t nth = seen_[{extension, id, where}]++;
            auto [it, fresh] = ids_.try_emplace(Key{id, where, nth}, std::string());
            if (fresh) it->second = used_.contains(id) ? new_id(id, sheet_key, where, nth) : id;
            used_.insert(it->second);
            if (it->second == id) continue;
            for (size_t at = element.find(id); at != std::string::npos; at = element.find(id, at + it->second.size())) {
                element.replace(at, id.size(), it->second);
            }
        }
        return element;
    }

private:
    using Key = std::tuple<std::string, std::string, size_t>;

    // An id that the sheet does not use, in the form of `old` (braces, letter case), made from
    // what the piece is so that the same save writes the same file.
    std::string new_id(std::string_view old, std::string_view sheet_key, std::string_view where, size_t nth) const {
        std::string seed(old);
        const std::string count = std::to_string(nth);
        for (std::string_view part : {sheet_key, where, std::string_view(count)}) {
            seed += '\xff';
            seed += part;
        }
        for (uint64_t attempt = 0;; ++attempt) {
            std::string id = derived_guid(old, seed, attempt);
            if (!used_.contains(id)) return id;
        }
    }

    std::set<std::string> used_;
    std::map<std::tuple<bool, std::string, std::string>, size_t> seen_;
    std::map<Key, std::string> ids_;
};

// Gives the rules of a sheet's conditional formats priorities of their own after cut cells
// split formats or carried pieces of them here: every piece started as a copy of its source
// element, with its source rule's priority, and a sheet whose rules share a priority has no
// defined order of evaluation. `texts` are the sheet's elements in groups: the formats it kept
// first (its own list, then its extension list), then each group of added pieces in the order
// made; `extension_texts` tells those of the extension list. When two rules share a priority, the rules are numbered 1, 2, ... in the order of
// their priorities, a rule of a kept format before the pieces given the same priority and the
// pieces in the order made, so each piece comes right after its source and the order of
// evaluation is unchanged. A rule in the extension list that is the extension copy of a rule
// in the sheet's list (linked by id) takes that rule's new priority. Nothing changes when
// every priority is already unique.
void renumber_rule_priorities(std::span<std::string* const> texts, std::span<const size_t> groups,
                              const std::vector<bool>& extension_texts) {
    struct Rule {
        size_t text = 0;
        size_t begin = 0, end = 0;  // the priority value's bytes
        int64_t priority = 0;
        size_t group = 0;
        size_t order = 0;
        std::string link;  // a rule's x14:id, or an extension rule's id
        bool extension = false;
        uint64_t assigned = 0;
    };
    std::vector<Rule> rules;
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = *texts[t];
        reader::XmlIter it(text);
        std::optional<size_t> open_rule;  // the sheet-list rule whose content is being read
        bool in_id = false;
        while (const reader::Ev* ev = it.next_ev()) {
            if (ev->kind == reader::Ev::Text) {
                if (in_id && open_rule) {
                    std::string_view id = ev->raw;
                    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front()))) id.remove_prefix(1);
                    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.remove_suffix(1);
                    rules[*open_rule].link = std::string(id);
                }
                continue;
            }
            in_id = ev->kind == reader::Ev::Start && ev->is("id");
            if (ev->kind == reader::Ev::End && ev->is("cfRule")) open_rule.reset();
            if (!ev->is_tag() || !ev->is("cfRule")) continue;
            const bool extension = extension_texts[t];
            Rule r;
            r.text = t;
            r.group = groups[t];
            r.order = rules.size();
            r.extension = extension;
            if (extension)
                if (const reader::Attr* id = ev->attr("id")) r.link = std::string(id->raw);
            const reader::Attr* p = ev->attr("priority");
            const auto value = p ? parse_u32(p->raw) : std::nullopt;
            if (p && value) {
                r.begin = size_t(p->raw.data() - text.data());
                r.end = r.begin + p->raw.size();
                r.priority = int64_t(*value);
            } else {
                r.begin = r.end = std::string::npos;
            }
            rules.push_back(std::move(r));
            if (!extension && ev->kind == reader::Ev::Start) open_rule = rules.size() - 1;
        }
    }
    // The rules that take part: those with a priority of their own; an extension copy of a
    // sheet-list rule follows that rule.
    // (The ids are the sheet's own by now: each piece of a split rule has one of its own.)
    std::map<std::string, size_t> linked;  // link id -> sheet-list rule
    std::vector<size_t> ranked;
    for (size_t i = 0; i < rules.size(); ++i)
        if (!rules[i].extension && !rules[i].link.empty()) linked.emplace(rules[i].link, i);
    auto copy_of = [&](const Rule& r) -> std::optional<size_t> {
        if (!r.extension || r.link.empty()) return std::nullopt;
        auto it = linked.find(r.link);
        return it == linked.end() ? std::nullopt : std::optional<size_t>(it->second);
    };
    std::set<int64_t> seen;
    bool shared = false;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].begin == std::string::npos || copy_of(rules[i])) continue;
        ranked.push_back(i);
        shared = !seen.insert(rules[i].priority).second || shared;
    }
    if (!shared) return;
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
        return std::tie(rules[a].priority, rules[a].group, rules[a].order) <
               std::tie(rules[b].priority, rules[b].group, rules[b].order);
    });
    for (size_t k = 0; k < ranked.size(); ++k) rules[ranked[k]].assigned = k + 1;
    for (auto& r : rules)
        if (auto main = copy_of(r)) r.assigned = rules[*main].assigned;
    // Written from the last rule back, so that the earlier positions stay valid.
    for (size_t i = rules.size(); i-- > 0;) {
        const Rule& r = rules[i];
        if (r.begin == std::string::npos || !r.assigned) continue;
        texts[r.text]->replace(r.begin, r.end - r.begin, std::to_string(r.assigned));
    }
}

// An extension list with conditional formats added to its x14:conditionalFormattings (one is
// made, in an ext of its own, when the list has none; a list is made when there is none).
std::optional<std::string> with_extension_formats(std::optional<std::string> ext_lst,
                                                  const std::vector<std::string>& formats) {
    std::string added;
    for (const auto& f : formats) added += f;
    if (ext_lst) {
        // Before the end tag of the first conditionalFormattings list, whatever its prefix.
        for (size_t at = ext_lst->find("conditionalFormattings>"); at != std::string::npos;
             at = ext_lst->find("conditionalFormattings>", at + 1)) {
            const size_t lt = ext_lst->rfind('<', at);
            if (lt == std::string::npos || lt + 1 >= ext_lst->size() || (*ext_lst)[lt + 1] != '/') continue;
            ext_lst->insert(lt, added);
            return ext_lst;
        }
    }
    const std::string ext = "<ext xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
                            "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\" "
                            "uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\"><x14:conditionalFormattings>" +
                            added + "</x14:conditionalFormattings></ext>";
    if (!ext_lst) return "<extLst>" + ext + "</extLst>";
    const size_t close = ext_lst->rfind("</");
    if (close == std::string::npos) return ext_lst;
    ext_lst->insert(close, ext);
    return ext_lst;
}

// The conditional formats that a copy written from the model holds as its own: the elements
// of the loaded sheet it copies (or whose copy it copies), each over the areas the model holds
// for it on the copy, as whole-element pieces that follow the copies (SaveView::sheet_copies)
// from that sheet to this one. None for any other sheet.
std::vector<ConditionalFormatPiece> copied_source_elements(const SaveView& view, const WorksheetOutputPlan& plan) {
    const auto* areas = view.conditional_format_areas(plan.sheet_key);
    if (!areas || areas->empty()) return {};
    const auto copied = model::copied_loaded_sheet(view.sheet_copies(), edit_sheet_key(view, plan.sheet_key));
    if (!copied) return {};
    std::vector<ConditionalFormatPiece> out;
    for (size_t k = 0; k < areas->size(); ++k)
        if (!(*areas)[k].empty())
            out.push_back(ConditionalFormatPiece{copied->loaded_key, k, (*areas)[k], {}, copied->copies, true});
    return out;
}

// Adds to a sheet's conditional formats the pieces of the loaded file's formats that cut cells
// split or carried onto it, each a copy of its element over its own areas, after the formats the
// sheet kept (its own, none for a sheet added since loading), renumbering priorities where
// pieces share them. A sheet written from the model that copies a loaded one takes that
// sheet's elements first (copied_source_elements).
void add_format_pieces(const SaveView& view, const WorksheetOutputPlan& plan, const CarriedElementInputs& in,
                       std::span<const RangeMove> range_moves, std::span<const RowColumnEdit> edits,
                       WorksheetSourcePieces& pieces, bool written_from_model) {
    std::vector<ConditionalFormatPiece> format_pieces;
    if (written_from_model) format_pieces = copied_source_elements(view, plan);
    for (const auto& p : view.conditional_format_pieces(plan.sheet_key)) format_pieces.push_back(p);
    std::vector<std::string> extension_pieces;
    std::vector<size_t> main_piece_groups, extension_piece_groups;  // the piece each element copies, from 1
    const size_t kept_formats = pieces.conditional_formattings.size();
    RuleIdRenamer rule_ids;
    if (!format_pieces.empty()) {
        for (const auto& el : pieces.conditional_formattings) rule_ids.reserve(el);
        if (pieces.ext_lst) rule_ids.reserve(*pieces.ext_lst);
    }
    for (size_t k = 0; k < format_pieces.size(); ++k) {
        const auto& piece = format_pieces[k];
        const std::string* text_of_source = source_sheet_text(view, in, piece.source_key);
        if (!text_of_source) continue;
        auto written = format_piece_element(*text_of_source, piece, range_moves, edits, view.sheet_copies());
        if (!written) continue;
        std::string el = rule_ids.renamed(std::move(written->element), written->extension, written->areas, plan.sheet_key);
        if (written->extension) {
            extension_pieces.push_back(std::move(el));
            extension_piece_groups.push_back(k + 1);
        } else {
            pieces.conditional_formattings.push_back(std::move(el));
            main_piece_groups.push_back(k + 1);
        }
    }
    if (!main_piece_groups.empty() || !extension_piece_groups.empty()) {
        std::vector<std::string*> texts;
        std::vector<size_t> groups;
        std::vector<bool> extension;
        for (size_t i = 0; i < pieces.conditional_formattings.size(); ++i) {
            texts.push_back(&pieces.conditional_formattings[i]);
            groups.push_back(i < kept_formats ? 0 : main_piece_groups[i - kept_formats]);
            extension.push_back(false);
        }
        if (pieces.ext_lst) {
            texts.push_back(&*pieces.ext_lst);
            groups.push_back(0);
            extension.push_back(true);
        }
        for (size_t i = 0; i < extension_pieces.size(); ++i) {
            texts.push_back(&extension_pieces[i]);
            groups.push_back(extension_piece_groups[i]);
            extension.push_back(true);
        }
        renumber_rule_priorities(texts, groups, extension);
    }
    if (!extension_pieces.empty()) pieces.ext_lst = with_extension_formats(std::move(pieces.ext_lst), extension_pieces);
}

}  // namespace

namespace {

// What the carried elements of one worksheet are cut from and adjusted by.
struct SheetElements {
    SheetElements(const SaveView& v, const WorksheetOutputPlan& p, const std::string& text_, const CarriedElementInputs& i)
        : view(v), plan(p), in(i), text(text_), carried(*i.carried), copied(!p.part_from_source), children(root_children(text_)),
          structural(v.structural_edit() && !v.rename_only()), rels_it(carried.rels_texts.find(p.rels_part_name)) {
        // The sheet's relationship part is in the new package.
        if (plan.part_from_source && !plan.rels_part_name.empty()) {
            const auto& rn = plan.rels_part_name;
            carry_rels = std::any_of(carried.edited.begin(), carried.edited.end(),
                                     [&](const auto& e) { return e.first == rn; }) ||
                         (rn.ends_with(".rels") &&
                          std::find(carried.raw_copies.begin(), carried.raw_copies.end(), rn) != carried.raw_copies.end());
        }
        // A copy's text is its source's part: the source's row and column edits before the copy
        // and every other sheet's moved what the copy holds, as they moved the source.
        if (copied) copied_source = view.copied_from(plan.sheet_key);
        if (copied_source) copy_edits = copied_sheet_edits(view, *copied_source);
        edits = copied ? std::span<const RowColumnEdit>(copy_edits) : view.row_column_edits();
        // The row and column edits are replayed on the source's texts, which name sheets as
        // the source did, as the edits do; the sheet renames are applied after them.
        source_key = copied_source ? model::Workbook::sheet_key(copied_source->loaded_name)
                                   : edit_sheet_key(view, plan.sheet_key);
        mover.emplace(source_key, edits);
        range_moves = copied ? std::span<const RangeMove>() : view.range_moves();
        // Cut cells leaving or landing on this sheet move its hyperlinks (its notes move with
        // its note parts); they, or pieces of formats they carried, move its conditional
        // formats.
        cells_moved = std::any_of(range_moves.begin(), range_moves.end(), [&](const RangeMove& m) {
            return m.sheet_key == source_key || m.to_key == source_key;
        });
    }
    SheetElements(const SheetElements&) = delete;
    SheetElements& operator=(const SheetElements&) = delete;

    const SaveView& view;
    const WorksheetOutputPlan& plan;
    const CarriedElementInputs& in;
    const std::string& text;  // the source part
    const CarriedParts& carried;
    // A sheet without a part of its own is a copy whose source's part is the text: the copy's
    // rows and cells stand where the source's did (SaveView::copied_from), and the edits since
    // loading, which name sheets by their source, are not the copy's.
    const bool copied;
    // Only the worksheet's own children are carried: an element of the same name nested in
    // another one (an extension list's x14:conditionalFormatting) stays inside it.
    const std::vector<reader::RootChild> children;
    bool carry_rels = false;
    const bool structural;
    const RelationshipTexts::const_iterator rels_it;
    std::optional<SaveView::CopiedSheet> copied_source;
    std::vector<RowColumnEdit> copy_edits;
    std::span<const RowColumnEdit> edits;
    std::string source_key;
    std::optional<ExtensionMover> mover;  // holds a view of source_key
    std::span<const RangeMove> range_moves;
    bool cells_moved = false;

    std::optional<std::string> child(std::string_view local) const {
        if (auto c = first_child(children, local)) return std::string(*c);
        return std::nullopt;
    }
    // Whether everything the element names through the sheet's relationships is in the new
    // package. After row and column edits the drawings' anchors follow the edits
    // (drawing_sheets of the save), whatever sheet renames came with them.
    bool connected(std::string_view el) const {
        return carry_rels && rels_it != carried.rels_texts.end() &&
               relationship_owner_graph_is_connected(el, rels_it->second, plan.rels_part_name, carried.rels_texts,
                                                     carried.kept);
    }
    // After row or column edits, the drawing of the sheet's notes stays when it holds notes
    // only: the save moved every one of them with its cell.
    bool moved_notes_drawing(std::string_view el) const {
        if (!structural || rels_it == carried.rels_texts.end() || carried.moved_note_drawings.empty()) return false;
        const auto tag = reader::find_next_open_tag(el, 0);
        if (!tag) return false;
        std::optional<std::string> rid;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
            if (a.local() == "id") rid = a.value_string();
        if (!rid) return false;
        const auto targets = reader::xlsx_rels(rels_it->second, "vmlDrawing");
        const auto target = targets.find(*rid);
        if (target == targets.end()) return false;
        const std::string_view sheet_part = plan.part_name;
        const std::string folder(sheet_part.substr(0, sheet_part.rfind('/') + 1));
        return carried.moved_note_drawings.contains(resolve_relationship_target(folder, target->second)) &&
               relationship_owner_graph_is_connected(el, rels_it->second, plan.rels_part_name, carried.rels_texts,
                                                     carried.kept);
    }
};

// The elements carried as they are (some moved below).
void take_sheet_elements(const SheetElements& s, WorksheetSourcePieces& pieces) {
    pieces.root_attributes = root_attributes(s.text, "worksheet");
    pieces.sheet_pr = s.child("sheetPr");
    pieces.sheet_views = s.child("sheetViews");
    pieces.sheet_format_pr = s.child("sheetFormatPr");
    pieces.auto_filter = s.child("autoFilter");
    pieces.phonetic_pr = s.child("phoneticPr");
    pieces.data_validations = s.child("dataValidations");
    pieces.page_margins = s.child("pageMargins");
    // Sheet protection and the print settings are carried so that a save does not silently
    // unprotect a sheet or lose its headers, footers and page breaks; breaks name rows and
    // columns, so a structural edit leaves them out.
    pieces.sheet_protection = s.child("sheetProtection");
    pieces.print_options = s.child("printOptions");
    pieces.header_footer = s.child("headerFooter");
    // The manual page breaks; the cells whose error markers the user dismissed (numbers
    // kept as text, formulas that differ from their neighbours); the ranges a protected
    // sheet lets its users edit (with their own passwords, as the file's hashes). They name
    // rows, columns and cells: after row or column edits they move with them (below).
    // Whether the sheet is computed in full when a spreadsheet program opens it.
    pieces.sheet_calc_pr = s.child("sheetCalcPr");
    // What-if scenarios, the sort last applied, custom views, watched cells and smart tags
    // name cells of their own sheet, consolidation sources ranges of any sheet: row and
    // column edits there would leave them pointing past their cells, so such a save leaves
    // them out. With sheets renamed as well, edits cannot be told apart by sheet.
    const auto& edits = s.edits;
    const bool own_rows_moved =
        !edits.empty() && (!s.view.sheet_renames().empty() ||
                           std::any_of(edits.begin(), edits.end(),
                                       [&](const RowColumnEdit& e) { return e.sheet_key == s.plan.sheet_key; }));
    if (!own_rows_moved) {
        pieces.scenarios = s.child("scenarios");
        pieces.sort_state = s.child("sortState");
        pieces.custom_sheet_views = s.child("customSheetViews");
        pieces.cell_watches = s.child("cellWatches");
        pieces.smart_tags = s.child("smartTags");
        // The ranges published as web pages, by their cells.
        pieces.web_publish_items = s.child("webPublishItems");
    }
    if (edits.empty()) pieces.data_consolidate = s.child("dataConsolidate");
    pieces.row_breaks = s.child("rowBreaks");
    pieces.col_breaks = s.child("colBreaks");
    pieces.ignored_errors = s.child("ignoredErrors");
    pieces.protected_ranges = s.child("protectedRanges");
    for (const auto& c : s.children)
        if (c.local == "conditionalFormatting") pieces.conditional_formattings.emplace_back(c.text);
}

// References to a sheet removed since loading become #REF!, as the model's formulas did: a
// saved rule or validation naming a sheet the workbook lacks breaks the file.
void drop_removed_sheet_references(const SaveView& view, const CarriedElementInputs& in, WorksheetSourcePieces& pieces,
                                   bool validations) {
    const auto gone = removed_source_sheet_keys(view, in);
    if (gone.empty()) return;
    const FormulaRewrite drop = [&](std::string_view f) { return formula::rewrite::remove_sheet_references(f, gone); };
    for (auto& el : pieces.conditional_formattings) el = with_rewritten_formulas(el, drop);
    if (pieces.ext_lst) pieces.ext_lst = with_rewritten_formulas(*pieces.ext_lst, drop);
    if (validations && pieces.data_validations)
        pieces.data_validations = with_rewritten_formulas(*pieces.data_validations, drop);
}

// Formulas of the conditional formats naming a renamed sheet name it by its new name.
void rename_format_sheets(const SaveView& view, WorksheetSourcePieces& pieces) {
    const auto& renames = view.sheet_renames();
    if (renames.empty()) return;
    for (auto& el : pieces.conditional_formattings) el = with_renamed_formulas(el, renames);
    if (pieces.ext_lst) pieces.ext_lst = with_renamed_formulas(*pieces.ext_lst, renames);
}

// The conditional formats and the extension list after the row and column edits, the moves of
// cut cells, the pieces of formats those cells carried here, removed and renamed sheets.
// Fails when the model's areas do not pair with the source's elements.
Status carry_conditional_formats(const SheetElements& s, WorksheetSourcePieces& pieces) {
    const SaveView& view = s.view;
    const ExtensionMover* mover = s.mover ? &*s.mover : nullptr;
    const bool formats_moved = !view.conditional_format_pieces(s.plan.sheet_key).empty() || s.cells_moved;
    AreaPairing pairing(s.structural || formats_moved ? view.conditional_format_areas(s.plan.sheet_key) : nullptr);
    if (s.structural || formats_moved)
        pieces.conditional_formattings = moved_conditional_formats(std::move(pieces.conditional_formattings), pairing, mover);
    std::optional<std::string> ext_text;
    if (auto ext = first_child(s.children, "extLst")) ext_text = std::string(*ext);
    // The rules' references into cut cells follow them, as cell formulas do: those of the
    // worksheet's own formats and of those in its extension list.
    for (const RangeMove& m : s.range_moves) {
        const FormulaRewrite follow = [&](std::string_view f) { return formula_after_move(f, s.source_key, m, false); };
        for (auto& el : pieces.conditional_formattings) el = with_rewritten_formulas(el, follow);
        if (ext_text) ext_text = with_rewritten_extension_formats(*ext_text, follow);
    }
    if (ext_text) {
        KV_ASSIGN(list, carried_extension_list(*ext_text, s.structural || formats_moved, pairing, mover,
                                               [&](std::string_view el) { return s.connected(el); }));
        pieces.ext_lst = std::move(list);
    }
    // The pieces of formats that cut cells split or carried here.
    add_format_pieces(view, s.plan, s.in, s.range_moves, s.edits, pieces, false);
    if (s.structural) drop_removed_sheet_references(view, s.in, pieces, true);
    rename_format_sheets(view, pieces);
    if ((s.structural || formats_moved) && !pairing.paired()) return fail(std::string(kStructuralEditRejected));
    return {};
}

// After row and column edits, the windows, page breaks and cell lists follow the rows and
// columns, and the default row format the outline depths.
void move_cell_lists(const SheetElements& s, WorksheetSourcePieces& pieces) {
    if (!s.structural) return;
    if (s.edits.empty()) {
        // Sheets added, moved or removed only: nothing on this sheet moved.
    } else if (s.mover) {
        const ExtensionMover& mover = *s.mover;
        if (pieces.sheet_views) pieces.sheet_views = moved_sheet_views(*pieces.sheet_views, mover);
        if (pieces.row_breaks) pieces.row_breaks = moved_breaks(*pieces.row_breaks, true, mover);
        if (pieces.col_breaks) pieces.col_breaks = moved_breaks(*pieces.col_breaks, false, mover);
        if (pieces.ignored_errors) pieces.ignored_errors = moved_sqref_children(*pieces.ignored_errors, mover);
        if (pieces.protected_ranges) pieces.protected_ranges = moved_sqref_children(*pieces.protected_ranges, mover);
    } else {
        // With sheets renamed as well the edits cannot be told apart by sheet: what names
        // rows, columns or cells is left out rather than carried over the wrong ones.
        pieces.row_breaks.reset();
        pieces.col_breaks.reset();
        pieces.ignored_errors.reset();
        pieces.protected_ranges.reset();
    }
    if (pieces.sheet_format_pr)
        pieces.sheet_format_pr = with_outline_depths(std::move(*pieces.sheet_format_pr), s.view.outline(s.plan.sheet_key));
}

// The page setup (orientation, paper size, scaling); its r:id, which points at the printer's
// own settings, only while that part is in the new package.
void carry_page_setup(const SheetElements& s, WorksheetSourcePieces& pieces) {
    auto ps = s.child("pageSetup");
    if (!ps) return;
    const bool rid_kept = !reader::root_tag_has_rid(*ps) ||
                          (s.carry_rels && s.rels_it != s.carried.rels_texts.end() &&
                           relationship_owner_graph_is_connected(*ps, s.rels_it->second, s.plan.rels_part_name,
                                                                 s.carried.rels_texts, s.carried.kept));
    pieces.page_setup = rid_kept ? std::move(*ps) : reader::without_attr(*ps, "id");
}

// A copy's link to an outside target names the copy's own relationship for it.
std::vector<std::string> relinked_copy_hyperlinks(const SheetElements& s, std::vector<std::string> links) {
    const auto ids = s.carried.copied_link_ids.find(s.plan.sheet_key);
    std::vector<std::string> linked;
    for (auto& h : links) {
        const auto rid = attr_text(h, "id");
        if (!rid) {
            linked.push_back(std::move(h));
        } else if (ids != s.carried.copied_link_ids.end()) {
            if (auto to = ids->second.find(*rid); to != ids->second.end())
                linked.push_back(reader::with_attr(h, "r:id", to->second));
        }
    }
    return linked;
}

// The sheet's hyperlinks after the row and column edits and the moves of cut cells, with those
// of cells cut onto it, their places in the workbook following the sheet renames.
void carry_hyperlinks(const SheetElements& s, WorksheetSourcePieces& pieces) {
    if (auto links = first_child(s.children, "hyperlinks")) {
        pieces.hyperlinks = reader::extract_hyperlinks(*links, s.carry_rels || s.copied);
        if (s.copied) pieces.hyperlinks = relinked_copy_hyperlinks(s, std::move(pieces.hyperlinks));
        // Rows and columns inserted or deleted move the links with their cells.
        if (s.cells_moved) {
            // So do cut cells: a link on a moved cell goes with it, one on a cell that
            // received moved cells goes, one over an area that lies neither wholly in the
            // moved cells nor wholly in their destination stays.
            std::vector<std::string> moved;
            for (const auto& h : pieces.hyperlinks)
                if (auto m = hyperlink_after_edits(h, s.source_key, s.edits, s.range_moves)) moved.push_back(std::move(*m));
            pieces.hyperlinks = std::move(moved);
        } else if (s.mover && !s.edits.empty()) {
            std::vector<std::string> moved;
            for (const auto& h : pieces.hyperlinks)
                if (auto m = s.mover->hyperlink(h)) moved.push_back(std::move(*m));
            pieces.hyperlinks = std::move(moved);
        }
    }
    // The links of cells cut from other sheets onto this one.
    if (!s.copied)
        if (auto arrived = s.carried.arrived_links.find(s.plan.sheet_key); arrived != s.carried.arrived_links.end())
            pieces.hyperlinks.insert(pieces.hyperlinks.end(), arrived->second.begin(), arrived->second.end());
    // A link to a place in the workbook (location="Lists!A1") follows the sheet renames.
    if (const auto& renames = s.view.sheet_renames(); !renames.empty())
        for (auto& h : pieces.hyperlinks) h = with_renamed_location(h, renames);
}

// The elements that name parts through the sheet's relationships, each while what it names is
// in the new package; the sheet's table parts as the source listed them.
std::optional<std::string> carry_related_elements(const SheetElements& s, WorksheetSourcePieces& pieces) {
    if (!s.carry_rels) return std::nullopt;
    auto connected = [&](std::string_view el) { return s.connected(el); };
    if (auto d = s.child("drawing"); d && connected(*d)) pieces.drawing = std::move(d);
    if (auto d = s.child("legacyDrawing"); d && (connected(*d) || s.moved_notes_drawing(*d)))
        pieces.legacy_drawing = std::move(d);
    // The drawing of notes cut onto a sheet that had none.
    if (auto d = s.carried.new_legacy_drawing.find(s.plan.sheet_key); d != s.carried.new_legacy_drawing.end())
        pieces.legacy_drawing = d->second;
    // Pictures in the page header and footer.
    if (auto d = s.child("legacyDrawingHF"); d && connected(*d)) pieces.legacy_drawing_hf = std::move(d);
    // The sheet's background image.
    if (auto pic = s.child("picture"); pic && connected(*pic)) pieces.picture = std::move(pic);
    // The header and footer drawing and the sheet's custom properties name no cells.
    if (auto d = s.child("drawingHF"); d && connected(*d)) pieces.drawing_hf = std::move(d);
    if (auto d = s.child("customProperties")) pieces.custom_properties = connected_children(*d, connected);
    // Embedded OLE objects and controls, each with its embedding or control part and its
    // picture; after row or column edits their anchors follow the cells.
    if (auto d = s.child("oleObjects")) pieces.ole_objects = connected_children(*d, connected);
    if (auto d = s.child("controls")) pieces.controls = connected_children(*d, connected);
    if (s.structural && !s.edits.empty() && s.mover)
        for (auto* objects : {&pieces.ole_objects, &pieces.controls})
            if (*objects) *objects = moved_object_anchors(**objects, *s.mover);
    return s.child("tableParts");
}

// A sheet added since loading: the links and the drawing of the notes of cells cut onto it
// from loaded sheets (add_moved_hyperlinks, add_moved_notes), and the pieces of conditional
// formats those cells brought, their formulas naming the sheets as the workbook now does.
void add_arrived_pieces(const SaveView& view, const WorksheetOutputPlan& plan, const CarriedElementInputs& in,
                        WorksheetSourcePieces& pieces) {
    const CarriedParts& carried = *in.carried;
    if (auto arrived = carried.arrived_links.find(plan.sheet_key); arrived != carried.arrived_links.end()) {
        pieces.hyperlinks = arrived->second;
        if (const auto& renames = view.sheet_renames(); !renames.empty())
            for (auto& h : pieces.hyperlinks) h = with_renamed_location(h, renames);
    }
    if (auto d = carried.new_legacy_drawing.find(plan.sheet_key); d != carried.new_legacy_drawing.end())
        pieces.legacy_drawing = d->second;
    add_format_pieces(view, plan, in, view.range_moves(), view.row_column_edits(), pieces, true);
    if (view.structural_edit() && !view.rename_only()) drop_removed_sheet_references(view, in, pieces, false);
    rename_format_sheets(view, pieces);
}

// A copy of a sheet is not the selected tab, starts unprotected (as the model holds it), keeps
// its source's code name out, and names its own drawings.
void adjust_copied_sheet(const WorksheetOutputPlan& plan, const CarriedParts& carried, WorksheetSourcePieces& pieces) {
    if (pieces.sheet_views) {
        std::string views;
        size_t at = 0;
        for (size_t pos = 0;;) {
            const auto el = reader::find_raw_element(*pieces.sheet_views, "sheetView", pos);
            if (!el) break;
            pos = el->end;
            const std::string_view one = std::string_view(*pieces.sheet_views).substr(el->begin, el->end - el->begin);
            if (!attr_text(one, "tabSelected")) continue;
            views += pieces.sheet_views->substr(at, el->begin - at);
            views += reader::without_attr(one, "tabSelected");
            at = el->end;
        }
        views += pieces.sheet_views->substr(at);
        pieces.sheet_views = std::move(views);
    }
    pieces.sheet_protection.reset();
    pieces.protected_ranges.reset();
    if (pieces.sheet_pr && attr_text(*pieces.sheet_pr, "codeName"))
        pieces.sheet_pr = reader::without_attr(*pieces.sheet_pr, "codeName");
    if (auto d = carried.new_legacy_drawing.find(plan.sheet_key); d != carried.new_legacy_drawing.end())
        pieces.legacy_drawing = d->second;
    if (auto d = carried.copied_drawing.find(plan.sheet_key); d != carried.copied_drawing.end())
        pieces.drawing = d->second;
}

// The tableParts element: the entries of tables that row or column deletions removed leave,
// new ones join; the carried element as it was when neither happened.
std::optional<std::string> table_parts_after_edits(const WorksheetOutputPlan& plan, const CarriedParts& carried,
                                                   std::optional<std::string> carried_table_parts) {
    auto fresh = carried.new_table_parts.find(plan.sheet_key);
    auto gone = carried.removed_table_ids.find(plan.sheet_key);
    const bool added = fresh != carried.new_table_parts.end() && !fresh->second.empty();
    const bool removed = gone != carried.removed_table_ids.end() && !gone->second.empty();
    if (!added && !removed) return carried_table_parts;
    std::vector<std::string> records;
    if (carried_table_parts)
        for (auto& r : reader::extract_records(*carried_table_parts, "tableParts", "tablePart")) {
            const auto id = attr_text(r, "id");
            if (removed && id && std::find(gone->second.begin(), gone->second.end(), *id) != gone->second.end())
                continue;
            records.push_back(std::move(r));
        }
    if (added) records.insert(records.end(), fresh->second.begin(), fresh->second.end());
    if (records.empty()) return std::nullopt;
    std::string out = "<tableParts count=\"" + std::to_string(records.size()) + "\">";
    for (const auto& r : records) out += r;
    out += "</tableParts>";
    return out;
}

}  // namespace

Result<WorksheetSourcePieces> carried_worksheet_pieces(const SaveView& view, const WorksheetOutputPlan& plan,
                                                       const std::string* sheet_text, const CarriedElementInputs& in) {
    WorksheetSourcePieces pieces;
    std::optional<std::string> carried_table_parts;
    if (sheet_text) {
        const SheetElements s(view, plan, *sheet_text, in);
        take_sheet_elements(s, pieces);
        KV_TRY(carry_conditional_formats(s, pieces));
        move_cell_lists(s, pieces);
        carry_page_setup(s, pieces);
        carry_hyperlinks(s, pieces);
        carried_table_parts = carry_related_elements(s, pieces);
        if (!plan.part_from_source) adjust_copied_sheet(plan, *in.carried, pieces);
    } else {
        add_arrived_pieces(view, plan, in, pieces);
    }
    pieces.table_parts = table_parts_after_edits(plan, *in.carried, std::move(carried_table_parts));
    return pieces;
}


namespace {

std::string other_sheet_entry(const reader::OtherSheetDecl& o, uint64_t rid) {
    std::string out = "<sheet name=\"";
    reader::append_xml_escaped(out, o.decl.name);
    out += "\"";
    if (o.decl.sheet_id) {
        out += " sheetId=\"";
        reader::append_xml_escaped(out, *o.decl.sheet_id);
        out += "\"";
    }
    if (o.decl.state) {
        out += " state=\"";
        reader::append_xml_escaped(out, *o.decl.state);
        out += "\"";
    }
    out += " r:id=\"rId" + std::to_string(rid) + "\"/>";
    return out;
}

}  // namespace

namespace {

// The carried chart, dialog and macro sheets by slot: slot k + 1 follows plan k, slot 0 comes
// first; each with the id number of its carried relationship.
std::vector<std::vector<std::pair<const reader::OtherSheetDecl*, uint64_t>>> other_sheet_slots(
    const SaveView& view, std::span<const WorksheetOutputPlan> plans, const CarriedElementInputs& in) {
    std::vector<std::vector<std::pair<const reader::OtherSheetDecl*, uint64_t>>> slots(plans.size() + 1);
    const auto others = view.other_sheets();
    if (others.empty() || !in.workbook_text || !*in.workbook_text) return slots;
    const CarriedParts& carried = *in.carried;
    const uint64_t first_carried_id = plans.size() + 3 + (in.carries_vba ? 1 : 0);
    const auto records = reader::extract_records(**in.workbook_text, "sheets", "sheet");
    for (const auto& o : others) {
        std::optional<uint64_t> rid;
        for (size_t j = 0; j < carried.workbook_rels.size(); ++j)
            if (resolve_relationship_target("xl/", carried.workbook_rels[j].second) == o.part_path) {
                rid = first_carried_id + j;
                break;
            }
        if (!rid) continue;  // its part did not make it into the package
        size_t slot = 0;
        for (size_t q = std::min(o.position, records.size()); q-- > 0 && slot == 0;) {
            const auto key = current_key_of_source_sheet(records, q, plans);
            if (!key) continue;
            for (size_t k = 0; k < plans.size(); ++k)
                if (plans[k].sheet_key == *key) slot = k + 1;
        }
        slots[slot].emplace_back(&o, *rid);
    }
    return slots;
}

}  // namespace

std::vector<std::string> output_sheet_ids(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                          const CarriedElementInputs& in) {
    const auto slots = other_sheet_slots(view, plans, in);
    std::vector<std::string> ids;
    for (size_t k = 0; k <= plans.size(); ++k) {
        if (k > 0) ids.push_back(plans[k - 1].sheet_id);
        for (const auto& [o, rid] : slots[k]) ids.push_back(o->decl.sheet_id.value_or(std::string()));
    }
    return ids;
}

std::string place_other_sheets(std::string workbook_xml, const SaveView& view,
                               std::span<const WorksheetOutputPlan> plans, const CarriedElementInputs& in) {
    if (view.other_sheets().empty()) return workbook_xml;
    const auto slots = other_sheet_slots(view, plans, in);
    std::vector<std::vector<std::string>> anchors(plans.size() + 1);
    for (size_t k = 0; k < slots.size(); ++k)
        for (const auto& [o, rid] : slots[k]) anchors[k].push_back(other_sheet_entry(*o, rid));
    const std::string open = "<sheets>\n", close = "</sheets>\n";
    const size_t begin = workbook_xml.find(open);
    const size_t end = begin == std::string::npos ? begin : workbook_xml.find(close, begin);
    if (end == std::string::npos) return workbook_xml;
    std::vector<std::string> lines;
    for (size_t at = begin + open.size(); at < end;) {
        size_t nl = workbook_xml.find('\n', at);
        lines.push_back(workbook_xml.substr(at, nl - at + 1));
        at = nl + 1;
    }
    if (lines.size() != plans.size()) return workbook_xml;
    std::string block;
    for (size_t k = 0; k <= plans.size(); ++k) {
        if (k > 0) block += lines[k - 1];
        for (const auto& e : anchors[k]) block += e + "\n";
    }
    workbook_xml.replace(begin + open.size(), end - begin - open.size(), block);
    return workbook_xml;
}

}  // namespace korvane::writer
