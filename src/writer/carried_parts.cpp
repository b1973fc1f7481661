// New tables of a save: numbered after the source's table parts, written with their
// relationships into the sheets' relationship parts; the relationships of removed tables
// taken out of them; and the tidy-up that returns every untouched sheet relationship part to
// the raw copies.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "types/a1.hpp"
#include "xml/spans.hpp"
#include "writer/package_relationships.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/save_pipeline.hpp"
#include "writer/save_view.hpp"
#include "writer/text_util.hpp"

namespace korvane::writer {
namespace {

std::string lossy(std::string_view bytes) {
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    for (size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
    return out;
}

// 1 + the largest N of the ids "rId{N}" in the text; 1 without one.
uint32_t next_relationship_id(std::string_view rels_text) {
    uint32_t highest = 0;
    for (const auto& id : reader::relationship_ids(rels_text)) {
        std::string_view n(id);
        if (!n.starts_with("rId")) continue;
        n.remove_prefix(3);
        if (!n.empty() && n.front() == '+') n.remove_prefix(1);
        if (n.empty() || n.front() == '+' || n.front() == '-') continue;
        if (auto v = parse_u32(n)) highest = std::max(highest, *v);
    }
    return highest + 1;
}

// One Relationship element of a relationship part: its attributes and the span of the
// element in the text, so a caller can read it or cut it out.
struct RelationshipRecord {
    std::string id, type, target;
    std::optional<std::string> mode;
    size_t begin = 0, end = 0;
};

// The elements that have an Id and a Target, in document order.
std::vector<RelationshipRecord> relationship_records(std::string_view text) {
    std::vector<RelationshipRecord> out;
    for (size_t pos = 0;;) {
        const auto el = reader::find_raw_element(text, "Relationship", pos);
        if (!el) break;
        pos = el->end;
        const auto tag = reader::find_next_open_tag(text, el->begin);
        if (!tag) continue;
        RelationshipRecord r;
        r.begin = el->begin;
        r.end = el->end;
        for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(text))) {
            if (a.local() == "Id") r.id = a.value_string();
            else if (a.local() == "Type") r.type = a.value_string();
            else if (a.local() == "Target") r.target = a.value_string();
            else if (a.local() == "TargetMode") r.mode = a.value_string();
        }
        if (!r.id.empty() && !r.target.empty()) out.push_back(std::move(r));
    }
    return out;
}

// The relationship text without the internal relationships whose targets (resolved against
// `folder`) are among `parts`; the ids of those left out are appended to `ids`.
std::string without_relationships_to(std::string_view text, std::string_view folder,
                                     std::span<const std::string> parts, std::vector<std::string>& ids) {
    std::string out;
    size_t at = 0;
    for (const auto& r : relationship_records(text)) {
        if (r.mode && *r.mode == "External") continue;
        const std::string part = resolve_relationship_target(folder, r.target);
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) continue;
        out += text.substr(at, r.begin - at);
        at = r.end;
        ids.push_back(r.id);
    }
    out += text.substr(at);
    return out;
}

// Tables that row or column deletions removed: their relationships leave their sheets'
// relationship parts (the parts themselves are pruned, and the sheets' tablePart entries
// follow the ids recorded here).
void drop_removed_tables(const SaveView& view, std::span<const WorksheetOutputPlan> plans, CarriedParts& carried) {
    for (const auto& plan : plans) {
        const auto removed = view.removed_table_parts(plan.sheet_key);
        if (removed.empty() || !plan.part_from_source) continue;
        auto it = carried.rels_texts.find(plan.rels_part_name);
        if (it == carried.rels_texts.end()) continue;
        const std::string folder = plan.part_name.substr(0, plan.part_name.rfind('/') + 1);
        std::vector<std::string>& ids = carried.removed_table_ids[plan.sheet_key];
        std::string next = without_relationships_to(it->second, folder, removed, ids);
        if (ids.empty()) continue;
        std::erase(carried.raw_copies, plan.rels_part_name);
        std::erase_if(carried.edited, [&](const auto& e) { return e.first == plan.rels_part_name; });
        carried.edited.emplace_back(plan.rels_part_name, std::move(next));
    }
}

}  // namespace

namespace {

// The copied table's part: the source's text with the new id and names, and the formulas of its
// calculated columns and totals row naming it by its new name. None when the source part does
// not read or no longer has the table's range, header and totals rows and column names.
std::optional<std::string> copied_table_xml(const reader::TableDef& table, uint32_t id, const SourceEntryReader& read) {
    auto text = read(table.copied_from_part);
    if (!text || !utf8::valid(*text)) return std::nullopt;
    const auto source = reader::parse_table_xml(*text);
    if (!source || source->ref != table.ref || source->header_row_count != table.header_row_count ||
        source->totals_row_count != table.totals_row_count || source->columns.size() != table.columns.size())
        return std::nullopt;
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (source->columns[i].name != table.columns[i].name) return std::nullopt;
    const size_t root = text->find("<table");
    if (root == std::string::npos) return std::nullopt;
    std::string out = reader::with_attr(std::string_view(*text).substr(root), "id", std::to_string(id));
    out = reader::with_attr(out, "name", table.name);
    out = reader::with_attr(out, "displayName", table.display_name);
    const std::vector<std::string> old_names{source->display_name, source->name};
    for (const std::string_view element : {"calculatedColumnFormula", "totalsRowFormula"}) {
        for (size_t pos = 0;;) {
            const auto el = reader::find_raw_element(out, element, pos);
            if (!el) break;
            pos = el->end;
            const auto tag = reader::find_next_open_tag(out, el->begin);
            const size_t close = out.rfind("</", el->end - 1);
            if (!tag || tag->self_closing(out) || close == std::string::npos || close <= tag->gt()) continue;
            const std::string formula = reader::xml_unescape(std::string_view(out).substr(tag->gt() + 1, close - tag->gt() - 1));
            auto renamed = reader::rename_table_refs(formula, old_names, table.display_name);
            if (!renamed) continue;
            const std::string escaped = reader::xml_escape(*renamed);
            out.replace(tag->gt() + 1, close - tag->gt() - 1, escaped);
            pos = tag->gt() + 1 + escaped.size();
        }
    }
    return text->substr(0, root) + out;
}

}  // namespace

void add_new_tables(const SaveView& view, std::span<const WorksheetOutputPlan> plans, uint32_t highest_table,
                    CarriedParts& carried, const SourceEntryReader* read) {
    drop_removed_tables(view, plans, carried);
    for (const auto& plan : plans) {
        for (const auto& table : view.tables(plan.sheet_key)) {
            if (!table.part_path.empty()) continue;
            const uint32_t n = ++highest_table;
            const std::string part = "xl/tables/table" + std::to_string(n) + ".xml";
            std::optional<std::string> copied;
            if (read && !table.copied_from_part.empty()) copied = copied_table_xml(table, n, *read);
            carried.edited.emplace_back(part, copied ? std::move(*copied) : reader::render_table_xml(table, n));
            carried.overrides.emplace_back("/" + part,
                                           "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml");
            // The sheet's relationship text: an edited entry first, else the carried one.
            auto edited = std::find_if(carried.edited.begin(), carried.edited.end(),
                                       [&](const auto& e) { return e.first == plan.rels_part_name; });
            std::optional<std::string> text;
            if (edited != carried.edited.end()) text = lossy(edited->second);
            else if (auto it = carried.rels_texts.find(plan.rels_part_name); it != carried.rels_texts.end())
                text = it->second;
            const uint32_t rid = text ? next_relationship_id(*text) : 1;
            const std::string element = "<Relationship Id=\"rId" + std::to_string(rid) +
                                        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships/table\" Target=\"../tables/table" +
                                        std::to_string(n) + ".xml\"/>";
            std::string next = text ? reader::insert_before_close(*text, element)
                                    : "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                      "relationships\">" +
                                          element + "</Relationships>\n";
            if (edited != carried.edited.end()) {
                edited->second = std::move(next);
            } else {
                std::erase(carried.raw_copies, plan.rels_part_name);
                carried.edited.emplace_back(plan.rels_part_name, std::move(next));
            }
            carried.new_table_parts[plan.sheet_key].push_back(
                "<tablePart xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "r:id=\"rId" +
                std::to_string(rid) + "\"/>");
        }
    }
    // Tidy-up: a sheet relationship part stays written from memory only when a new table
    // changed it; the source copy is written otherwise.
    std::vector<std::string> keep_edited;
    for (const auto& plan : plans)
        if (carried.new_table_parts.contains(plan.sheet_key) || carried.removed_table_ids.contains(plan.sheet_key))
            keep_edited.push_back(plan.rels_part_name);
    for (auto it = carried.edited.begin(); it != carried.edited.end();) {
        const std::string& name = it->first;
        if (name.size() >= 20 && name.starts_with("xl/worksheets/_rels/") && name.ends_with(".rels") &&
            std::find(keep_edited.begin(), keep_edited.end(), name) == keep_edited.end()) {
            carried.raw_copies.push_back(name);
            it = carried.edited.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

std::string relationship_element(std::string_view id, std::string_view type, std::string_view target,
                                 const std::optional<std::string>& mode) {
    std::string out = "<Relationship Id=\"";
    reader::append_xml_escaped_attr(out, id);
    out += "\" Type=\"";
    reader::append_xml_escaped_attr(out, type);
    out += "\" Target=\"";
    reader::append_xml_escaped_attr(out, target);
    out += "\"";
    if (mode) {
        out += " TargetMode=\"";
        reader::append_xml_escaped_attr(out, *mode);
        out += "\"";
    }
    return out + "/>";
}

std::string relationship_element(uint32_t id, std::string_view type, std::string_view target,
                                 const std::optional<std::string>& mode) {
    return relationship_element("rId" + std::to_string(id), type, target, mode);
}

// The relationship id named by the first attribute of local name "id" of an element's open tag.
std::optional<std::string> element_rid(std::string_view el) {
    const auto tag = reader::find_next_open_tag(el, 0);
    if (!tag) return std::nullopt;
    for (const auto& a : reader::parse_attrs(tag->attrs_without_slash(el)))
        if (a.local() == "id") return a.value_string();
    return std::nullopt;
}

// The first unused "{stem}{N}{ext}" (N from 1) among the names the package already writes.
std::string unused_part_name(const CarriedParts& carried, std::string_view stem, std::string_view ext) {
    auto taken = [&](const std::string& name) {
        return carried.kept.contains(name) ||
               std::any_of(carried.edited.begin(), carried.edited.end(), [&](const auto& e) { return e.first == name; });
    };
    for (uint32_t n = 1;; ++n) {
        std::string name = std::string(stem) + std::to_string(n) + std::string(ext);
        if (!taken(name)) return name;
    }
}

// A part copied for a copied sheet, with the parts its relationships lead to: each as a new
// part in the folder of its source, under the next free number of the source's stem
// ("xl/charts/chart3.xml" gives "xl/charts/chartN.xml"). Pictures and other media are shared
// with the source (a part may be the target of many relationships), outside targets kept.
// A chart's formulas name the copy where they named the source sheet, follow the renames of
// the other sheets and the row and column edits made to them, as the source's charts do.
// Nothing is added to the package until the whole tree is copied: a part that cannot be
// copied (a pivot chart, whose pivot table stays on the source; a slicer; a part without a
// content type or missing from the package) leaves the drawing off the copy.
class PartTreeCopier {
public:
    // `anchor_edits` are the copied sheet's own row and column edits, which the objects of the
    // drawing copied first follow by their placement.
    PartTreeCopier(CarriedParts& carried, const SourceEntryReader& read, SheetRenames renames,
                   std::vector<ChartRowColumnEdit> edits, std::vector<formula::rewrite::StructuralEdit> anchor_edits = {})
        : carried_(carried), read_(read), renames_(std::move(renames)), edits_(std::move(edits)),
          anchor_edits_(std::move(anchor_edits)) {}

    // The name of the copy of `part`, or a message when the tree cannot be copied.
    Result<std::string> copy(const std::string& part, bool chart, int depth = 0) {
        if (auto done = copies_.find(part); done != copies_.end()) return done->second;
        if (depth > 4) return fail("part tree too deep: " + part);
        KV_ASSIGN(text, read_(part));
        if (part.ends_with(".xml")) {
            if (!utf8::valid(text)) return fail("part is not UTF-8: " + part);
            if (text.find("office/drawing/2010/slicer") != std::string::npos ||
                text.find("office/drawing/2012/timeslicer") != std::string::npos)
                return fail("a slicer is not copied: " + part);
        }
        if (chart) {
            if (reader::find_raw_element(text, "pivotSource")) return fail("a pivot chart is not copied: " + part);
            if (!edits_.empty()) {
                KV_ASSIGN(shifted, shift_chart_refs(text, edits_));
                text = std::move(shifted);
            }
            KV_ASSIGN(renamed, rewrite_chart_sheet_refs(text, renames_));
            text = std::move(renamed);
        } else if (depth == 0 && !anchor_edits_.empty()) {
            std::vector<uint64_t> dropped;
            text = moved_drawing_anchors(text, anchor_edits_, dropped);
            if (!dropped.empty()) text = without_drawing_anchors(text, dropped);
        }
        KV_ASSIGN(type, content_type(part));
        const std::string name = fresh_name(part);
        copies_.emplace(part, name);
        // The part's relationships, their ids kept: the part's markup names them.
        std::string rels_out;
        if (auto rels = read_(part_rels_name(part)); rels && utf8::valid(*rels)) {
            const std::string folder = part.substr(0, part.rfind('/') + 1);
            for (const auto& r : relationship_records(*rels)) {
                std::string target = r.target;
                if (!r.mode || *r.mode != "External") {
                    const std::string to = resolve_relationship_target(folder, r.target);
                    if (r.type.ends_with("/image") || to.starts_with("xl/media/")) {
                        KV_TRY(share(to));
                    } else {
                        KV_ASSIGN(copied, copy(to, r.type.ends_with("/chart"), depth + 1));
                        target = r.target.substr(0, r.target.rfind('/') + 1) + copied.substr(copied.rfind('/') + 1);
                    }
                }
                rels_out += relationship_element(r.id, r.type, target, r.mode);
            }
        }
        parts_.emplace_back(name, std::move(text));
        overrides_.emplace_back("/" + name, std::move(type));
        if (!rels_out.empty())
            parts_.emplace_back(part_rels_name(name),
                                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                "relationships\">" + rels_out + "</Relationships>\n");
        return name;
    }

    // Adds the copied parts to the package.
    void commit() {
        for (auto& p : parts_) carried_.edited.push_back(std::move(p));
        for (auto& o : overrides_) carried_.overrides.push_back(std::move(o));
        parts_.clear();
        overrides_.clear();
    }

private:
    bool taken(const std::string& name) const {
        auto named = [&](const auto& e) { return e.first == name; };
        return carried_.kept.contains(name) || std::any_of(carried_.edited.begin(), carried_.edited.end(), named) ||
               std::any_of(parts_.begin(), parts_.end(), named);
    }

    std::string fresh_name(const std::string& part) const {
        const size_t slash = part.rfind('/') + 1;
        const size_t dot = part.rfind('.');
        const size_t ext_at = dot == std::string::npos || dot < slash ? part.size() : dot;
        size_t stem_end = ext_at;
        while (stem_end > slash && part[stem_end - 1] >= '0' && part[stem_end - 1] <= '9') --stem_end;
        const std::string stem = part.substr(0, stem_end), ext = part.substr(ext_at);
        for (uint32_t n = 1;; ++n) {
            std::string name = stem + std::to_string(n) + ext;
            if (!taken(name)) return name;
        }
    }

    Result<std::string> content_type(const std::string& part) {
        if (!decls_) {
            auto text = read_("[Content_Types].xml");
            decls_ = text ? reader::content_type_decls(*text) : reader::ContentTypeDecls{};
        }
        auto type = carried_content_type(part, *decls_);
        if (!type) return fail("no content type for " + part);
        return *type;
    }

    // A shared part stays where it is; one that leaves the package with a removed source
    // sheet is written under its own name once.
    Status share(const std::string& part) {
        if (taken(part)) return {};
        KV_ASSIGN(bytes, read_(part));
        KV_ASSIGN(type, content_type(part));
        parts_.emplace_back(part, std::move(bytes));
        overrides_.emplace_back("/" + part, std::move(type));
        return {};
    }

    CarriedParts& carried_;
    const SourceEntryReader& read_;
    SheetRenames renames_;
    std::vector<ChartRowColumnEdit> edits_;
    std::vector<formula::rewrite::StructuralEdit> anchor_edits_;
    std::optional<reader::ContentTypeDecls> decls_;
    std::map<std::string, std::string> copies_;
    std::vector<std::pair<std::string, std::string>> parts_;
    std::vector<std::pair<std::string, std::string>> overrides_;
};

// Gives the comments of a copied thread part ids of their own: each threadedComment's id,
// with the replies' parentId and the notes' "tc={id}" authors that name it, becomes an id made
// from it and the copy's sheet key, so that no two comments of the workbook share one.
void copied_thread_ids(std::string& thread_text, std::string& comments_text, std::string_view sheet_key) {
    std::vector<std::string> ids;
    reader::XmlIter it(thread_text);
    while (const reader::Ev* ev = it.next_ev())
        if (ev->is_tag() && ev->is("threadedComment"))
            if (const reader::Attr* id = ev->attr("id"); id && !id->raw.empty()) ids.emplace_back(id->raw);
    std::set<std::string> taken(ids.begin(), ids.end());
    for (const std::string& old : ids) {
        std::string seed = old;
        seed += '\xff';
        seed += sheet_key;
        std::string fresh;
        for (uint64_t attempt = 0; fresh.empty() || taken.contains(fresh); ++attempt) fresh = derived_guid(old, seed, attempt);
        taken.insert(fresh);
        for (std::string* text : {&thread_text, &comments_text})
            for (size_t at = text->find(old); at != std::string::npos; at = text->find(old, at + fresh.size()))
                text->replace(at, old.size(), fresh);
    }
}

// Whether every object a VML drawing places is a note (none is a form control).
bool vml_holds_notes_only(std::string_view vml) {
    size_t count = 0;
    for (size_t at = vml.find("ObjectType="); at != std::string_view::npos; at = vml.find("ObjectType=", at + 1)) {
        ++count;
        const std::string_view value = vml.substr(at + 12, 4);
        if (value != "Note") return false;
    }
    return count > 0;
}

// The relationships one copied sheet takes from its source, gathered as they are added
// (numbered from rId1; moved past the ids of a relationship part the copy already has).
struct CopiedSheetRels {
    CopiedSheetRels(const SaveView& v, const WorksheetOutputPlan& p, const SaveView::CopiedSheet& s,
                    const std::string& source_text, const std::string& source_rels, const SourceEntryReader& r,
                    CarriedParts& c, std::optional<reader::ContentTypeDecls>& d)
        : view(v), plan(p), source(s), text(source_text), rels_text(source_rels), read(r), carried(c), decls(d),
          records(relationship_records(source_rels)),
          folder(s.part_name.substr(0, s.part_name.rfind('/') + 1)),
          source_key(model::Workbook::sheet_key(s.loaded_name)), copy_edits(copied_sheet_edits(v, s)) {}

    const SaveView& view;
    const WorksheetOutputPlan& plan;
    const SaveView::CopiedSheet& source;
    const std::string& text;       // the source's part
    const std::string& rels_text;  // and its relationships
    const SourceEntryReader& read;
    CarriedParts& carried;
    std::optional<reader::ContentTypeDecls>& decls;  // the source's, read when first needed
    const std::vector<RelationshipRecord> records;
    const std::string folder;
    const std::string source_key;
    // The row and column edits the source's parts follow for the copy.
    const std::vector<RowColumnEdit> copy_edits;
    std::string added;
    uint32_t next_id = 1;
    uint32_t vml_id = 0;
    uint32_t drawing_id = 0;

    const RelationshipRecord* record(std::string_view id) const {
        for (const auto& r : records)
            if (r.id == id) return &r;
        return nullptr;
    }
    // The source's relationship named by the first element `local` of the part.
    const RelationshipRecord* element_record(std::string_view local) const {
        const auto el = reader::find_raw_element(text, local);
        const auto rid = el ? element_rid(std::string_view(text).substr(el->begin, el->end - el->begin)) : std::nullopt;
        return rid ? record(*rid) : nullptr;
    }
    std::optional<std::string> content_type(const std::string& part) {
        if (!decls) {
            auto types = read("[Content_Types].xml");
            decls = types ? reader::content_type_decls(*types) : reader::ContentTypeDecls{};
        }
        return carried_content_type(part, *decls);
    }
    // Adds a relationship; its id number.
    uint32_t add(std::string_view type, std::string_view target, const std::optional<std::string>& mode) {
        added += relationship_element(next_id, type, target, mode);
        return next_id++;
    }
};

// The hyperlinks to outside targets: each relationship once, under a new id.
void copy_link_rels(CopiedSheetRels& c) {
    auto& link_ids = c.carried.copied_link_ids[c.plan.sheet_key];
    for (const auto& h : reader::extract_hyperlinks(c.text, true)) {
        const auto rid = element_rid(h);
        if (!rid || link_ids.contains(*rid)) continue;
        const RelationshipRecord* r = c.record(*rid);
        if (!r || !r->type.ends_with("/hyperlink")) continue;
        link_ids[*rid] = "rId" + std::to_string(c.next_id);
        c.add(r->type, r->target, r->mode);
    }
}

// The comment threads the notes stand for: a part of the copy's own whose comments have ids
// of their own, which the notes name ("tc={id}") in place of the source's.
void copy_comment_threads(CopiedSheetRels& c, std::string& comments_text, const NoteCellMove* note_move) {
    const auto threads = reader::xlsx_rels(c.rels_text, "/threadedComment");
    const RelationshipRecord* thread_rel = threads.size() == 1 ? c.record(threads.begin()->first) : nullptr;
    if (!thread_rel || thread_rel->mode) return;
    const std::string thread_part = resolve_relationship_target(c.folder, thread_rel->target);
    auto thread_text = c.read(thread_part);
    auto thread_type = thread_text ? c.content_type(thread_part) : std::nullopt;
    if (!thread_text || !thread_type || !utf8::valid(*thread_text)) return;
    if (note_move) *thread_text = moved_comments_part(*thread_text, *note_move, "threadedComment");
    copied_thread_ids(*thread_text, comments_text, c.plan.sheet_key);
    const std::string new_thread = unused_part_name(c.carried, "xl/threadedComments/threadedComment", ".xml");
    c.carried.edited.emplace_back(new_thread, std::move(*thread_text));
    c.carried.overrides.emplace_back("/" + new_thread, std::move(*thread_type));
    c.add(thread_rel->type, "../" + new_thread.substr(3), std::nullopt);
}

// The notes: the comments part and the drawing the source's legacyDrawing names, each note on
// its cell as the edits left it, while the drawing shows notes only and the copy still has a
// note on every cell the comments part lists.
Status copy_notes(CopiedSheetRels& c) {
    constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const NoteCellMove note_move = [&](uint32_t row, uint32_t col) {
        return cell_after_row_column_edits(c.source_key, c.copy_edits, row, col);
    };
    const auto comments = reader::xlsx_rels(c.rels_text, "/comments");
    const RelationshipRecord* vml_rel = c.element_record("legacyDrawing");
    if (comments.size() != 1 || !vml_rel || !vml_rel->type.ends_with("/vmlDrawing") || vml_rel->mode) return {};
    const std::string comments_part = resolve_relationship_target(c.folder, comments.begin()->second);
    const std::string vml_part = resolve_relationship_target(c.folder, vml_rel->target);
    KV_ASSIGN(comments_text, c.read(comments_part));
    KV_ASSIGN(vml_text, c.read(vml_part));
    const bool notes_moved = !c.copy_edits.empty() && utf8::valid(comments_text) && utf8::valid(vml_text);
    if (notes_moved) comments_text = moved_comments_part(comments_text, note_move);
    const auto listed = reader::xlsx_comment_cells(comments_text);
    const std::set<types::CellCoord> listed_set(listed.begin(), listed.end());
    const std::set<types::CellCoord>* model_cells = c.view.comment_cells(c.plan.sheet_key);
    // A drawing with pictures of its own (its relationship part) is not copied.
    const bool plain_drawing = !c.carried.rels_texts.contains(part_rels_name(vml_part));
    if (!plain_drawing || !utf8::valid(comments_text) || !utf8::valid(vml_text) || !vml_holds_notes_only(vml_text) ||
        listed_set.empty() || (model_cells && *model_cells != listed_set))
        return {};
    if (notes_moved) vml_text = moved_vml_notes(vml_text, note_move).text;
    copy_comment_threads(c, comments_text, notes_moved ? &note_move : nullptr);
    const std::string new_comments = unused_part_name(c.carried, "xl/comments/comment", ".xml");
    c.carried.edited.emplace_back(new_comments, std::move(comments_text));
    const std::string new_vml = unused_part_name(c.carried, "xl/drawings/vmlDrawing", ".vml");
    c.carried.edited.emplace_back(new_vml, std::move(vml_text));
    c.carried.overrides.emplace_back("/" + new_comments,
                                     "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
    c.carried.overrides.emplace_back("/" + new_vml, "application/vnd.openxmlformats-officedocument.vmlDrawing");
    c.add(std::string(kRel) + "comments", "../" + new_comments.substr(3), std::nullopt);
    c.vml_id = c.add(std::string(kRel) + "vmlDrawing", "../" + new_vml.substr(3), std::nullopt);
    return {};
}

// The drawing: its charts and pictures, as parts of the copy's own.
void copy_drawing(CopiedSheetRels& c) {
    const RelationshipRecord* drawing_rel = c.element_record("drawing");
    if (!drawing_rel || !drawing_rel->type.ends_with("/drawing") || drawing_rel->mode) return;
    SheetRenames renames = c.view.sheet_renames();
    renames[c.source_key] = c.plan.sheet_name;
    // The row and column edits of the other sheets move what the charts read; those of the
    // source before the copy moved the source's cells, and so the copy's, and the objects with
    // them; the source's since leave the copy's cells where they were.
    std::vector<ChartRowColumnEdit> edits;
    std::vector<formula::rewrite::StructuralEdit> anchor_edits;
    if (c.view.structural_edit() && !c.view.rename_only())
        for (const auto& re : c.copy_edits) {
            const formula::rewrite::StructuralEdit edit{re.rows, re.deletes, re.at, re.count};
            edits.push_back({re.sheet_key, edit});
            if (re.sheet_key == c.source_key) anchor_edits.push_back(edit);
        }
    PartTreeCopier copier(c.carried, c.read, std::move(renames), std::move(edits), std::move(anchor_edits));
    if (auto copied = copier.copy(resolve_relationship_target(c.folder, drawing_rel->target), false)) {
        copier.commit();
        c.drawing_id = c.add(drawing_rel->type, "../" + copied->substr(3), std::nullopt);
    }
}

// The copy's relationship part takes what was added: a new part, or after the relationships
// of the copy's new tables, every id given above renumbered past them; the copy's drawing
// elements name the ids as they end up.
void link_copied_rels(CopiedSheetRels& c) {
    CarriedParts& carried = c.carried;
    const std::string& key = c.plan.sheet_key;
    auto drawing_elements = [&](uint32_t base) {
        if (c.vml_id)
            carried.new_legacy_drawing[key] =
                "<legacyDrawing xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "r:id=\"rId" + std::to_string(c.vml_id + base) + "\"/>";
        if (c.drawing_id)
            carried.copied_drawing[key] =
                "<drawing xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "r:id=\"rId" + std::to_string(c.drawing_id + base) + "\"/>";
    };
    auto edited = std::find_if(carried.edited.begin(), carried.edited.end(),
                               [&](const auto& e) { return e.first == c.plan.rels_part_name; });
    if (edited == carried.edited.end()) {
        carried.edited.emplace_back(c.plan.rels_part_name,
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                    "relationships\">" + c.added + "</Relationships>\n");
        drawing_elements(0);
        return;
    }
    const uint32_t base = next_relationship_id(edited->second) - 1;
    std::string shifted;
    for (const auto& r : relationship_records("<Relationships>" + c.added + "</Relationships>")) {
        const uint32_t n = parse_u32(std::string_view(r.id).substr(3)).value_or(0) + base;
        shifted += relationship_element(n, r.type, r.target, r.mode);
    }
    auto bump = [&](std::string& id) { id = "rId" + std::to_string(parse_u32(std::string_view(id).substr(3)).value_or(0) + base); };
    for (auto& [from, to] : carried.copied_link_ids[key]) bump(to);
    drawing_elements(base);
    edited->second = reader::insert_before_close(edited->second, shifted);
}

}  // namespace

Status add_copied_sheet_parts(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                              const std::map<std::string, std::string, std::less<>>& copied_texts,
                              const std::map<std::string, std::string, std::less<>>& copied_rels,
                              const SourceEntryReader& read, CarriedParts& carried) {
    std::optional<reader::ContentTypeDecls> decls;  // the source's, read when first needed
    for (const auto& plan : plans) {
        if (plan.part_from_source) continue;
        const auto source = view.copied_from(plan.sheet_key);
        const auto text = copied_texts.find(unicode::to_lower(plan.sheet_key));
        if (!source || text == copied_texts.end()) continue;
        const auto rels = copied_rels.find(text->first);
        if (rels == copied_rels.end()) continue;
        CopiedSheetRels c(view, plan, *source, text->second, rels->second, read, carried, decls);
        copy_link_rels(c);
        KV_TRY(copy_notes(c));
        copy_drawing(c);
        if (!c.added.empty()) link_copied_rels(c);
    }
    return {};
}

// Whether every cell that a calculation chain lists still holds a formula in the view; cells
// name their sheet by sheetId, an entry without one keeps the previous entry's sheet.
bool calc_chain_is_current(std::string_view chain, const SaveView& view) {
    std::map<std::string, std::string, std::less<>> key_by_id;
    for (const auto& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->sheet_id) key_by_id.emplace(*o->sheet_id, key);
    std::map<std::string, std::set<uint64_t>, std::less<>> formulas;
    auto formula_cells = [&](const std::string& key) -> const std::set<uint64_t>& {
        auto [it, fresh] = formulas.try_emplace(key);
        if (fresh)
            view.visit_cells(key, [&](uint32_t r, uint32_t c, const types::CellContent& cell) {
                if (cell.has_formula()) it->second.insert((uint64_t(r) << 32) | c);
            });
        return it->second;
    };
    std::optional<std::string> sheet_id;
    for (size_t at = chain.find("<c "); at != std::string_view::npos; at = chain.find("<c ", at + 3)) {
        const size_t close = chain.find('>', at);
        if (close == std::string_view::npos) return false;
        const std::string_view tag = chain.substr(at, close - at + 1);
        if (auto i = reader::xml_attr_value(tag, "i")) sheet_id = std::move(i);
        const auto ref = reader::xml_attr_value(tag, "r");
        if (!sheet_id || !ref) return false;
        auto key = key_by_id.find(*sheet_id);
        if (key == key_by_id.end()) return false;
        const auto cell = types::parse_cell_addr(*ref);
        if (!cell || !formula_cells(key->second).contains((uint64_t(cell->row) << 32) | cell->col)) return false;
    }
    return true;
}

}  // namespace korvane::writer

namespace korvane::writer {
namespace {

// The text a part is saved with: an edited entry first, else its source copy (the carried
// relationship text for a relationship part, the source's entry for another part), else none
// (the save does not write it).
std::optional<std::string> saved_text(const CarriedParts& carried, const std::string& name,
                                      const SourceEntryReader* read = nullptr) {
    for (const auto& e : carried.edited)
        if (e.first == name) return lossy(e.second);
    if (auto it = carried.rels_texts.find(name); it != carried.rels_texts.end()) return it->second;
    if (read && std::find(carried.raw_copies.begin(), carried.raw_copies.end(), name) != carried.raw_copies.end())
        if (auto text = (*read)(name)) return lossy(*text);
    return std::nullopt;
}

// Saves a part with `text` in place of its source copy or an earlier edit.
void save_edited(CarriedParts& carried, const std::string& name, std::string text) {
    std::erase(carried.raw_copies, name);
    auto edited = std::find_if(carried.edited.begin(), carried.edited.end(), [&](const auto& e) { return e.first == name; });
    if (edited != carried.edited.end()) edited->second = std::move(text);
    else carried.edited.emplace_back(name, std::move(text));
}

// Leaves a part out of the package, with its content type.
void drop_part(CarriedParts& carried, const std::string& name) {
    std::erase(carried.raw_copies, name);
    std::erase_if(carried.edited, [&](const auto& e) { return e.first == name; });
    carried.kept.erase(name);
    std::erase_if(carried.overrides, [&](const auto& o) { return o.first == "/" + name; });
}

// A relationship part's text with `element` added; a new part when there was none.
std::string with_relationship(const std::optional<std::string>& rels, std::string_view element) {
    if (rels) return reader::insert_before_close(*rels, element);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(element) + "</Relationships>\n";
}

// A relationship text without the relationships whose ids are in `ids`.
std::string without_relationship_ids(std::string_view text, const std::set<std::string>& ids) {
    std::string out;
    size_t at = 0;
    for (const auto& r : relationship_records(text)) {
        if (!ids.contains(r.id)) continue;
        out += text.substr(at, r.begin - at);
        at = r.end;
    }
    out += text.substr(at);
    return out;
}

// Whether cut cells can arrive on the sheet a plan writes: a loaded sheet written from its
// source part, or a sheet added since loading that the edits name by a key of its own (a copy
// written from its source's part is neither).
bool receives_cut_cells(const SaveView& view, const WorksheetOutputPlan& p) {
    if (view.copied_from(p.sheet_key)) return false;
    return p.part_from_source || view.source_sheet_key(p.sheet_key).has_value();
}

// The sheet cut cells can arrive on (receives_cut_cells), by the key the edits name it with.
const WorksheetOutputPlan* receiving_plan(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                          std::string_view source_key) {
    for (const auto& p : plans)
        if (receives_cut_cells(view, p) && edit_sheet_key(view, p.sheet_key) == source_key) return &p;
    return nullptr;
}

// Whether cut cells left or landed on the sheet `source_key` from or for another sheet, or
// the sheet was copied, or is a copy, that the save writes from the model (what the source
// holds of the loaded parts goes to the copy too).
bool cut_across(const SaveView& view, std::string_view source_key) {
    const auto moves = view.range_moves();
    const auto copies = view.sheet_copies();
    return std::any_of(moves.begin(), moves.end(),
                       [&](const RangeMove& m) {
                           return !m.within_sheet() && (m.sheet_key == source_key || m.to_key == source_key);
                       }) ||
           std::any_of(copies.begin(), copies.end(),
                       [&](const SheetCopy& c) { return c.from_key == source_key || c.to_key == source_key; });
}

}  // namespace

void add_moved_hyperlinks(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                          const std::map<std::string, std::string, std::less<>>& sheet_texts, CarriedParts& carried) {
    const auto moves = view.range_moves();
    const auto edits = view.row_column_edits();
    const auto copies = view.sheet_copies();
    for (const auto& plan : plans) {
        if (!plan.part_from_source || view.copied_from(plan.sheet_key)) continue;
        const std::string source_key = edit_sheet_key(view, plan.sheet_key);
        if (!cut_across(view, source_key)) continue;
        const auto text = sheet_texts.find(unicode::to_lower(plan.sheet_key));
        if (text == sheet_texts.end()) continue;
        const auto source_rels = saved_text(carried, plan.rels_part_name);
        const auto records = source_rels ? relationship_records(*source_rels) : std::vector<RelationshipRecord>{};
        // The outside targets of the links that leave the sheet (with their cells, or under
        // cells cut onto them) and of those that stay: a relationship only the first name goes.
        std::set<std::string> gone_ids, kept_ids;
        for (const auto& h : reader::extract_hyperlinks(text->second, true)) {
            const auto ref = reader::xml_attr_value(h, "ref");
            const auto areas = ref ? reader::sqref_rects(*ref) : std::vector<reader::CellRect>{};
            const auto placements = areas.size() == 1
                                        ? placements_after_edits(source_key, edits, moves, copies, areas.front(), true)
                                        : std::vector<std::pair<std::string, reader::CellRect>>{};
            const bool stays = areas.size() != 1 || std::any_of(placements.begin(), placements.end(),
                                                                [&](const auto& p) { return p.first == source_key; });
            if (const auto rid = element_rid(h)) (stays ? kept_ids : gone_ids).insert(*rid);
            for (const auto& placed : placements) {
                if (placed.first == source_key) continue;
                const WorksheetOutputPlan* target = receiving_plan(view, plans, placed.first);
                if (!target) continue;
                const std::vector<reader::CellRect> one{placed.second};
                std::string moved = reader::with_attr(h, "ref", reader::format_sqref(one));
                if (const auto rid = element_rid(h)) {
                    // An outside target: a relationship of its own in the receiving sheet's part.
                    const auto r =
                        std::find_if(records.begin(), records.end(), [&](const auto& rec) { return rec.id == *rid; });
                    if (r == records.end() || !r->type.ends_with("/hyperlink")) continue;
                    const auto target_rels = saved_text(carried, target->rels_part_name);
                    const uint32_t n = target_rels ? next_relationship_id(*target_rels) : 1;
                    save_edited(carried, target->rels_part_name,
                                with_relationship(target_rels, relationship_element(n, r->type, r->target, r->mode)));
                    moved = reader::with_attr(moved, "r:id", "rId" + std::to_string(n));
                }
                carried.arrived_links[target->sheet_key].push_back(std::move(moved));
            }
        }
        std::set<std::string> orphans;
        for (const auto& r : records)
            if (gone_ids.contains(r.id) && !kept_ids.contains(r.id) && r.type.ends_with("/hyperlink")) orphans.insert(r.id);
        if (orphans.empty()) continue;
        // Read again: links arriving from another sheet may have added to it since.
        if (auto rels = saved_text(carried, plan.rels_part_name))
            save_edited(carried, plan.rels_part_name, without_relationship_ids(*rels, orphans));
    }
}

namespace {

constexpr std::string_view kCommentsType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr std::string_view kVmlType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";
constexpr std::string_view kThreadsType = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment";

// The parts holding a loaded sheet's notes, as the save carries them: its comments part, the
// VML drawing its legacyDrawing names, its threaded comments part (each none when absent).
struct SheetNoteParts {
    std::optional<std::string> comments, vml, threads;
    std::optional<std::string> threads_type;  // the threads' relationship type as written
};

SheetNoteParts sheet_note_parts(const WorksheetOutputPlan& plan, std::string_view rels_text,
                                std::string_view sheet_text, const PartSet& kept) {
    SheetNoteParts out;
    const std::string folder = plan.part_name.substr(0, plan.part_name.rfind('/') + 1);
    const auto records = relationship_records(rels_text);
    auto internal = [&](const RelationshipRecord& r) -> std::optional<std::string> {
        if (r.mode && *r.mode == "External") return std::nullopt;
        std::string part = resolve_relationship_target(folder, r.target);
        if (!kept.contains(part)) return std::nullopt;
        return part;
    };
    for (const auto& r : records) {
        if (r.type.ends_with("/comments") && !out.comments) out.comments = internal(r);
        if (r.type.ends_with("/threadedComment") && !out.threads) {
            out.threads = internal(r);
            if (out.threads) out.threads_type = r.type;
        }
    }
    if (const auto legacy = reader::find_raw_element(sheet_text, "legacyDrawing"))
        if (const auto rid = element_rid(legacy->in(sheet_text)))
            for (const auto& r : records)
                if (r.id == *rid && r.type.ends_with("/vmlDrawing")) out.vml = internal(r);
    return out;
}

// A sheet cut cells left or landed on, with the parts of its notes as loaded.
struct NoteSheet {
    const WorksheetOutputPlan* plan;
    std::string source_key;
    SheetNoteParts parts;
};

std::vector<NoteSheet> note_sheets(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                                   const std::map<std::string, std::string, std::less<>>& sheet_texts,
                                   const CarriedParts& carried) {
    std::vector<NoteSheet> sheets;
    for (const auto& plan : plans) {
        // A sheet added since loading has no parts yet: it only receives notes.
        if (!receives_cut_cells(view, plan)) continue;
        std::string source_key = edit_sheet_key(view, plan.sheet_key);
        if (!cut_across(view, source_key)) continue;
        const auto text = sheet_texts.find(unicode::to_lower(plan.sheet_key));
        const auto rels = carried.rels_texts.find(plan.rels_part_name);
        SheetNoteParts parts;
        if (text != sheet_texts.end() && rels != carried.rels_texts.end())
            parts = sheet_note_parts(plan, rels->second, text->second, carried.kept);
        sheets.push_back(NoteSheet{&plan, std::move(source_key), std::move(parts)});
    }
    return sheets;
}

// The notes that cut cells took from each sheet to another: per receiving sheet and sheet of
// origin (indices into the sheets), each note's cell there -> its cell on the receiving sheet.
// A note the model no longer lists there (cleared after the cut) does not arrive.
using NoteCellMap = std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>;
struct NoteArrivals {
    std::map<size_t, std::map<size_t, NoteCellMap>> cells;
    std::map<size_t, std::string> source_comments;  // the comments part of each sheet of origin
};

NoteArrivals note_arrivals(const SaveView& view, const std::vector<NoteSheet>& sheets, const SourceEntryReader& read) {
    const auto moves = view.range_moves();
    const auto edits = view.row_column_edits();
    auto sheet_of = [&](std::string_view source_key) -> const NoteSheet* {
        for (auto& s : sheets)
            if (s.source_key == source_key) return &s;
        return nullptr;
    };
    NoteArrivals out;
    for (size_t from = 0; from < sheets.size(); ++from) {
        const NoteSheet& s = sheets[from];
        if (!s.parts.comments) continue;
        auto text = read(*s.parts.comments);
        if (!text || !utf8::valid(*text)) continue;
        for (const types::CellCoord c : reader::xlsx_comment_cells(*text)) {
            for (const auto& placed : placements_after_edits(s.source_key, edits, moves, view.sheet_copies(),
                                                             reader::CellRect{c.row, c.col, c.row, c.col}, true)) {
                if (placed.first == s.source_key) continue;
                const NoteSheet* to = sheet_of(placed.first);
                if (!to) continue;
                const auto* listed = view.comment_cells(to->plan->sheet_key);
                const types::CellCoord at{placed.second.first_row, placed.second.first_col};
                if (listed && !listed->contains(at)) continue;
                out.cells[size_t(to - sheets.data())][from][{c.row, c.col}] = {at.row, at.col};
            }
        }
        out.source_comments.emplace(from, std::move(*text));
    }
    return out;
}

// A part of a receiving sheet's notes: merged with what arrives, or new with its relationship
// (its id number; 0 when merged).
struct ArrivingPart {
    std::string_view stem, ext, content_type, rel_type;
    std::function<std::string(std::string_view, std::string_view)> merge;
};

uint32_t add_arriving_part(CarriedParts& carried, const SourceEntryReader& read, const WorksheetOutputPlan& plan,
                           std::optional<std::string>& part, const ArrivingPart& kind, const std::string& arriving) {
    if (part) {
        if (auto current = saved_text(carried, *part, &read)) {
            save_edited(carried, *part, kind.merge(*current, arriving));
            return 0;
        }
    }
    part = unused_part_name(carried, kind.stem, kind.ext);
    carried.edited.emplace_back(*part, arriving);
    carried.overrides.emplace_back("/" + *part, std::string(kind.content_type));
    const auto rels = saved_text(carried, plan.rels_part_name);
    const uint32_t n = rels ? next_relationship_id(*rels) : 1;
    save_edited(carried, plan.rels_part_name,
                with_relationship(rels, relationship_element(n, kind.rel_type, "../" + part->substr(3), std::nullopt)));
    return n;
}

// The notes of one sheet of origin arriving on a receiving sheet: its comments, the VML shapes
// that show them and their comment threads.
void deliver_notes(CarriedParts& carried, const SourceEntryReader& read, NoteSheet& to, const NoteSheet& from,
                   const std::string& from_comments, const NoteCellMap& cell_map) {
    const WorksheetOutputPlan& plan = *to.plan;
    const NoteCellMove move = [&](uint32_t row, uint32_t col) -> std::optional<std::pair<uint32_t, uint32_t>> {
        auto it = cell_map.find({row, col});
        if (it == cell_map.end()) return std::nullopt;
        return it->second;
    };
    add_arriving_part(carried, read, plan, to.parts.comments,
                      {"xl/comments/comment", ".xml",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml", kCommentsType,
                       comments_with_arrivals},
                      moved_comments_part(from_comments, move));
    if (from.parts.vml)
        if (auto vml = read(*from.parts.vml); vml && utf8::valid(*vml)) {
            const std::string shapes = vml_notes_alone(moved_vml_notes(*vml, move).text);
            if (part_holds(shapes, "shape")) {
                const uint32_t n = add_arriving_part(
                    carried, read, plan, to.parts.vml,
                    {"xl/drawings/vmlDrawing", ".vml", "application/vnd.openxmlformats-officedocument.vmlDrawing",
                     kVmlType, vml_with_arrivals},
                    shapes);
                if (n)
                    carried.new_legacy_drawing[plan.sheet_key] =
                        "<legacyDrawing xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships\" r:id=\"rId" + std::to_string(n) + "\"/>";
            }
        }
    if (from.parts.threads)
        if (auto threads = read(*from.parts.threads); threads && utf8::valid(*threads)) {
            const std::string arriving_threads = moved_comments_part(*threads, move, "threadedComment");
            const std::string threads_type = from.parts.threads_type.value_or(std::string(kThreadsType));
            if (part_holds(arriving_threads, "threadedComment"))
                add_arriving_part(carried, read, plan, to.parts.threads,
                                  {"xl/threadedComments/threadedComment", ".xml",
                                   "application/vnd.ms-excel.threadedcomments+xml", threads_type, threads_with_arrivals},
                                  arriving_threads);
        }
}

// A sheet left with no note loses the parts of its notes and their relationships (a VML
// drawing that still places a form control stays), so that no empty part is written.
void drop_emptied_note_parts(CarriedParts& carried, const SourceEntryReader& read, const NoteSheet& s) {
    std::vector<std::string> gone;
    auto emptied = [&](const std::optional<std::string>& part, std::string_view element) {
        if (!part) return;
        const auto text = saved_text(carried, *part, &read);
        if (text && part_holds(*text, element)) return;
        drop_part(carried, *part);
        gone.push_back(*part);
    };
    emptied(s.parts.comments, "comment");
    emptied(s.parts.threads, "threadedComment");
    if (s.parts.comments && !part_holds(saved_text(carried, *s.parts.comments, &read).value_or(""), "comment"))
        emptied(s.parts.vml, "shape");
    if (gone.empty()) return;
    const std::string folder = s.plan->part_name.substr(0, s.plan->part_name.rfind('/') + 1);
    std::vector<std::string> ids;
    if (auto rels = saved_text(carried, s.plan->rels_part_name))
        save_edited(carried, s.plan->rels_part_name, without_relationships_to(*rels, folder, gone, ids));
}

}  // namespace

void add_moved_notes(const SaveView& view, std::span<const WorksheetOutputPlan> plans,
                     const std::map<std::string, std::string, std::less<>>& sheet_texts, const SourceEntryReader& read,
                     CarriedParts& carried) {
    std::vector<NoteSheet> sheets = note_sheets(view, plans, sheet_texts, carried);
    NoteArrivals arrivals = note_arrivals(view, sheets, read);
    for (auto& [to_index, by_source] : arrivals.cells)
        for (auto& [from_index, cells] : by_source)
            deliver_notes(carried, read, sheets[to_index], sheets[from_index], arrivals.source_comments[from_index],
                          cells);
    for (const NoteSheet& s : sheets) drop_emptied_note_parts(carried, read, s);
}

}  // namespace korvane::writer
