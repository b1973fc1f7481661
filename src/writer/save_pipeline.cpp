// The save entry points and the .xlsx/.xlsm pipeline (see save_pipeline.hpp).
#include "writer/save_pipeline.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"
#include "xml/attrs.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "xml/text.hpp"
#include "xml/unescape.hpp"
#include "writer/archive_check.hpp"
#include "writer/atomic_output.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/cell_metadata.hpp"
#include "writer/ods_writer.hpp"
#include "writer/package_writer.hpp"
#include "writer/part_edits.hpp"
#include "writer/part_rewriters.hpp"
#include "writer/pending_styles.hpp"
#include "writer/save_steps.hpp"
#include "writer/save_view.hpp"
#include "writer/shared_strings_part.hpp"
#include "writer/style_tables.hpp"
#include "writer/text_util.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::writer {
namespace {

// The names (as written) of the source's worksheets that the saved workbook no longer holds,
// matched by sheetId.
std::vector<std::string> removed_source_sheets(const SaveView& view, const SourceEntries& raw) {
    std::vector<std::string> out;
    auto wb = raw.find("xl/workbook.xml");
    if (wb == raw.end()) return out;
    std::vector<std::string> kept;
    for (const std::string& k : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(k); o && o->sheet_id) kept.push_back(*o->sheet_id);
    for (const auto& record : reader::extract_records(wb->second, "sheets", "sheet")) {
        const auto id = reader::xml_attr_value(record, "sheetId");
        if (!id || std::find(kept.begin(), kept.end(), *id) != kept.end()) continue;
        if (const auto name = reader::xml_attr_value(record, "name")) out.push_back(*name);
        else out.emplace_back();
    }
    return out;
}

using PartReader = std::function<Result<std::string>(const std::string&)>;

bool is_chart_part(std::string_view name) {
    return name.starts_with("xl/charts/chart") && name.ends_with(".xml") && name.find("/_rels/") == std::string_view::npos;
}

// Whether chart series cannot follow the structural edits: a sheet of the source that a chart
// names was removed (its series would read cells that are gone). The edits name sheets as the
// charts do, and renames are applied after them, so renames alone never stop the charts.
Result<bool> charts_cannot_follow(const SaveView& view, const SourceEntries& raw, const PartReader& read) {
    const auto removed = removed_source_sheets(view, raw);
    if (removed.empty()) return false;
    for (const auto& [name, bytes] : raw) {
        if (!is_chart_part(name)) continue;
        KV_ASSIGN(text, read(name));
        // Any mention of the name counts, as written or quoted (an apostrophe doubled).
        const std::string lower = unicode::to_lower(reader::xml_unescape(text));
        for (const auto& gone : removed) {
            std::string quoted;
            for (char c : unicode::to_lower(gone)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            if (gone.empty() || lower.find(unicode::to_lower(gone)) != std::string::npos ||
                lower.find(quoted) != std::string::npos)
                return true;
        }
    }
    return false;
}

// Whether a removed sheet of the source holds a pivot table or is read by a pivot cache: a
// removed worksheet whose relationships name a pivot table, a cache whose sources name a
// removed sheet (any sheet attribute: a worksheet source, a consolidation's ranges), or a cache
// over a defined name or table, whose sheet is not told here. The sheets that stay keep their
// pivots and sources valid, and the workbook's references by sheet position follow the removal.
Result<bool> removed_sheets_hold_pivots(const SaveView& view, const SourceEntries& raw, const PartReader& read) {
    const auto removed = removed_source_sheets(view, raw);
    if (removed.empty()) return false;
    PartSet current_parts;
    for (const auto& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->part_name) current_parts.insert(*o->part_name);
    for (const auto& target : direct_rel_targets(raw, "xl/_rels/workbook.xml.rels")) {
        if (current_parts.contains(target) || !target.starts_with("xl/worksheets/")) continue;
        auto rels = raw.find(part_rels_name(target));
        if (rels != raw.end() && !reader::xlsx_rels(rels->second, "/pivotTable").empty()) return true;
    }
    std::set<std::string> gone;
    for (const auto& name : removed) gone.insert(unicode::to_lower(name));
    for (const auto& [name, bytes] : raw) {
        if (!name.starts_with("xl/pivotCache/pivotCacheDefinition") || !name.ends_with(".xml")) continue;
        KV_ASSIGN(text, read(name));
        reader::XmlIter it(text);
        while (const reader::Ev* ev = it.next_ev()) {
            if (!ev->is_tag()) continue;
            bool named_sheet = false;
            for (const auto& a : ev->attrs) {
                if (a.key != "sheet") continue;
                named_sheet = true;
                if (gone.contains(unicode::to_lower(a.value_string()))) return true;
            }
            if (ev->is("worksheetSource") && !named_sheet) return true;
        }
    }
    return false;
}

// Whether the pivot tables and caches cannot follow the structural edits: the sheets were
// moved, a removed sheet held a pivot or a pivot's source, a pivot chart, slicer or timeline
// depends on the pivots, or the package's pivot parts are not declared by the workbook.
// Otherwise their locations and sources follow the row and column edits (and the save is
// refused where an edit cuts through a pivot table or changes a cache's fields).
Result<bool> pivots_cannot_follow(const SaveView& view, const SourceEntries& raw, const PartReader& read) {
    auto wb = raw.find("xl/workbook.xml");
    const bool declared = wb != raw.end() && wb->second.find("<pivotCaches") != std::string::npos;
    bool related = false;
    for (const auto& [name, bytes] : raw)
        if (name.ends_with(".rels") && bytes.find("/pivot") != std::string::npos) related = true;
    if (!declared && !related) return false;
    if (!declared || view.sheet_moved()) return true;
    KV_ASSIGN(removal_stuck, removed_sheets_hold_pivots(view, raw, read));
    if (removal_stuck) return true;
    for (const auto& [name, bytes] : raw) {
        if (name.starts_with("xl/slicerCaches/") || name.starts_with("xl/timelineCaches/")) return true;
        if (!is_chart_part(name)) continue;
        KV_ASSIGN(text, read(name));
        if (text.find("pivotSource") != std::string::npos) return true;
    }
    return false;
}

constexpr std::string_view kOoxmlRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

bool ends_with_lower(const std::string& path, std::string_view suffix) {
    std::string lower = unicode::to_lower(path);
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<uint32_t> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    return parse_u32(text);
}

std::optional<uint32_t> table_part_number(std::string_view name) {
    constexpr std::string_view prefix = "xl/tables/table", suffix = ".xml";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return parse_number(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The source file must still be there and readable; the operating system's text otherwise.
Status check_source_readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        char buf[256];
        return fail(std::string(::strerror_r(errno, buf, sizeof buf)));
    }
    ::close(fd);
    return {};
}

template <class Map>
std::optional<std::string> take_entry(Map& map, std::string_view name) {
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    std::string bytes = std::move(it->second);
    map.erase(it);
    return bytes;
}

}  // namespace

Status validate_output_extension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fail(std::string(kUnsupportedOutputExtension));
    std::string_view ext = last.substr(dot + 1);
    if (!utf8::valid(ext)) return fail(std::string(kUnsupportedOutputExtension));
    std::string lower;
    for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower != "xlsx" && lower != "xlsm" && lower != "ods") return fail(std::string(kUnsupportedOutputExtension));
    return {};
}

Status check_sheet_cell_counts(const SaveView& view) {
    for (const auto& key : view.sheet_keys()) {
        if (!view.has_cells(key)) continue;
        const SheetOrigin* o = view.origin(key);
        KV_TRY(reader::validate_sheet_cell_count(o && o->display_name ? *o->display_name : key, view.cell_count(key)));
    }
    return {};
}

Status save_workbook_impl_with_sync(const SaveView& view, const std::string& output_path, bool sync) {
    if (auto st = validate_output_extension(output_path); !st) return st;
    if (ends_with_lower(output_path, ".ods")) return save_ods_impl(view, output_path);
    return save_xlsx_impl(view, output_path, sync, false);
}

bool keeps_source_entry(std::string_view name, bool macro_output, const PartSet& prune, bool drop_external_links) {
    if (is_writer_owned_part(name)) return false;
    // A save without macros leaves out the VBA project, its signatures and their relationship
    // part, which would otherwise name parts the package no longer holds.
    if (!macro_output && (name.starts_with("xl/vbaProject") || name.starts_with("xl/_rels/vbaProject")))
        return false;
    if (prune.contains(name)) return false;
    if (drop_external_links && name.starts_with("xl/externalLinks/")) return false;
    return true;
}

std::optional<std::string> carried_content_type(std::string_view name, const reader::ContentTypeDecls& decls) {
    const std::string part = "/" + std::string(name);
    for (const auto& [p, type] : decls.overrides)
        if (p == part) return type;
    const size_t dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (ext != "rels" && ext != "xml")
        for (const auto& [e, type] : decls.defaults)
            if (e == ext) return type;
    if (name.starts_with("xl/vbaProject")) return std::string("application/vnd.ms-office.vbaProject");
    return std::nullopt;
}

std::string part_rels_name(std::string_view part) {
    const size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

SaveContext::SaveContext(const SaveView& v, const std::string& out, bool sync_output, bool load_back)
    : view(v), output_path(out), sync(sync_output), readback(load_back), macro_output(ends_with_lower(out, ".xlsm")) {}

CarriedElementInputs SaveContext::elements() const {
    return CarriedElementInputs{&workbook_text, &workbook_rels_text, &carried, carries_vba, source_sheet_removed,
                                &sheet_texts};
}

Status check_save_start(const SaveContext& ctx) {
    const SaveView& view = ctx.view;
    KV_TRY(save_stop_check(view.cancel_flag(), kSaveCanceled));
    KV_TRY(check_sheet_cell_counts(view));
    // Two sheets never share a name: a worksheet named like a carried chart, dialog or macro
    // sheet would make a package that spreadsheet programs report as damaged.
    for (const auto& other : view.other_sheets()) {
        const std::string taken = model::Workbook::sheet_key(other.decl.name);
        for (const auto& key : view.sheet_keys())
            if (model::Workbook::sheet_key(key) == taken) {
                const SheetOrigin* o = view.origin(key);
                const std::string shown = o && o->display_name ? *o->display_name : key;
                std::string msg(kSheetNameTaken);
                return fail(msg.replace(msg.find("{}"), 2, shown));
            }
    }
    return {};
}

Status open_source(SaveContext& ctx) {
    if (auto st = check_source_readable(*ctx.source); !st) return st;
    auto opened = zip::ZipArchive::open_file(*ctx.source);
    if (!opened) return fail(opened.error());
    if (auto st = reader::validate_zip_archive(*opened); !st) return st;
    ctx.archive = std::move(*opened);
    auto raw_read = reader::read_raw_zip_entries_from_archive(*ctx.archive);
    if (!raw_read) return fail(raw_read.error());
    for (auto& [k, v] : *raw_read) ctx.raw.emplace(k, std::move(v));
    return {};
}

Status check_part_edits(SaveContext& ctx) {
    PartEditContext& part_ctx = ctx.part_ctx;
    part_ctx.edits = ctx.view.part_edits();
    part_ctx.renames = &ctx.view.sheet_renames();
    part_ctx.source = &*ctx.source;
    part_ctx.chart_base = created_chart_base(ctx.raw);
    if (part_ctx.edits)
        if (auto st = check_pending_part_edits(*part_ctx.edits, ctx.raw); !st) return st;
    return {};
}

Status match_shared_strings(SaveContext& ctx) {
    if (!ctx.raw.contains("xl/sharedStrings.xml")) return {};
    auto text = reader::zip_read_text_for_stream(*ctx.archive, "xl/sharedStrings.xml", reader::kSheetXmlLimits);
    if (!text) return fail(text.error());
    ctx.source_texts = reader::xlsx_shared_strings(*text);
    ctx.strings_match = shared_string_table_matches_index(ctx.source_texts, ctx.strings);
    if (!ctx.strings_match) ctx.carried_strings = carried_string_items(*text, ctx.source_texts);
    return {};
}

Status check_structural_edits(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    if (!view.structural_edit() || view.rename_only()) return {};
    const PartReader read = [&](const std::string& name) -> Result<std::string> {
        std::string text;
        KV_TRY(reader::copy_raw_zip_entry(*ctx.archive, name, text));
        return text;
    };
    KV_ASSIGN(charts_stuck, charts_cannot_follow(view, ctx.raw, read));
    KV_ASSIGN(pivots_stuck, pivots_cannot_follow(view, ctx.raw, read));
    if (has_unrewritable_structural_ooxml_refs(ctx.raw, false, charts_stuck, pivots_stuck))
        return fail(std::string(kStructuralEditRejected));
    return {};
}

void take_workbook_entries(SaveContext& ctx) {
    SourceEntries& raw = ctx.raw;
    if (ctx.macro_output)
        for (const auto& [name, bytes] : raw)
            if (name.size() >= 13 && name.starts_with("xl/vbaProject")) ctx.carries_vba = true;
    ctx.source_styles = take_entry(raw, "xl/styles.xml");
    if (auto wb = take_entry(raw, "xl/workbook.xml"); wb && utf8::valid(*wb)) ctx.workbook_text = std::move(*wb);
    for (const auto& [name, bytes] : raw) {
        if (auto n = parse_sheet_part_number(name)) {
            ctx.highest_part = std::max(ctx.highest_part, *n);
            ctx.any_part_number = true;
        }
        if (auto n = table_part_number(name)) ctx.highest_table = std::max(ctx.highest_table, *n);
    }
    if (auto ct = take_entry(raw, "[Content_Types].xml"); ct && utf8::valid(*ct))
        ctx.decls = reader::content_type_decls(*ct);
}

Status prune_removed_parts(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    const SourceEntries& raw = ctx.raw;
    // Parts that belong only to removed sheets: the worksheets the source workbook
    // relationships name and no current sheet comes from.
    PartSet current_parts;
    for (const auto& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->part_name) current_parts.insert(*o->part_name);
    PartSet removed_parts;
    for (const auto& target : direct_rel_targets(raw, "xl/_rels/workbook.xml.rels"))
        if (parse_sheet_part_number(target) || (target.starts_with("xl/worksheets/") &&
                                               target.find('/', 14) == std::string::npos))
            if (!current_parts.contains(target)) removed_parts.insert(target);
    ctx.source_sheet_removed = !removed_parts.empty();
    PartSet& prune = ctx.prune;
    prune = deleted_sheet_prunable_parts(raw, removed_parts, current_parts);
    // A calculation chain that lists a cell no longer holding a formula is left out (with
    // its relationship and override): spreadsheet programs report a stale one as damage.
    if (auto it = raw.find("xl/calcChain.xml"); it != raw.end()) {
        std::string chain = it->second;
        if (chain.empty())
            if (auto st = reader::copy_raw_zip_entry(*ctx.archive, it->first, chain); !st) return st;
        if (!calc_chain_is_current(chain, view)) prune.insert(it->first);
    }
    // Tables that row or column deletions removed leave with their relationship parts
    // and the query tables that only they named.
    for (const auto& key : view.sheet_keys())
        for (const std::string& part : view.removed_table_parts(key)) {
            prune.insert(part);
            const std::string rels = part_rels_name(part);
            for (const auto& target : direct_rel_targets(raw, rels))
                if (target.starts_with("xl/queryTables/")) prune.insert(target);
            prune.insert(rels);
        }
    return {};
}

Status take_sheet_texts(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    SourceEntries& raw = ctx.raw;
    // A copied sheet reads its source's part (kept by the source sheet too, or left out with
    // it when the source was removed).
    for (const auto& key : view.sheet_keys()) {
        const auto copied = view.copied_from(key);
        if (!copied) continue;
        auto it = raw.find(copied->part_name);
        if (it == raw.end()) continue;
        std::string text = it->second;
        if (text.empty())
            if (auto st = reader::copy_raw_zip_entry(*ctx.archive, it->first, text); !st) return st;
        if (!utf8::valid(text)) continue;
        ctx.copied_texts[unicode::to_lower(key)] = std::move(text);
        if (auto rels = raw.find(part_rels_name(copied->part_name)); rels != raw.end() && utf8::valid(rels->second))
            ctx.copied_rels[unicode::to_lower(key)] = rels->second;
    }
    for (const auto& key : view.sheet_keys()) {
        const SheetOrigin* o = view.origin(key);
        if (!o || !o->part_name) continue;
        if (auto text = take_entry(raw, *o->part_name); text && utf8::valid(*text))
            ctx.sheet_texts[unicode::to_lower(key)] = std::move(*text);
    }
    if (!ctx.strings_match) {
        std::vector<std::string_view> xmls;
        for (const auto& [key, text] : ctx.sheet_texts) xmls.push_back(text);
        add_inline_string_items(ctx.carried_strings, ctx.source_texts, xmls);
    }
    return {};
}

Status gather_table_edits(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    for (const auto& key : view.sheet_keys())
        for (const auto& t : view.tables(key))
            if (!t.part_path.empty() && !t.pending_edits.empty()) {
                ctx.table_edits[t.part_path] = t.pending_edits;
                ctx.table_sheets[t.part_path] = edit_sheet_key(view, key);
            }
    if (ctx.table_edits.empty()) return {};
    // A part's bytes the raw entry map lacks are read through a second handle.
    if (auto st = check_source_readable(*ctx.source); !st) return st;
    auto h = zip::ZipArchive::open_file(*ctx.source);
    if (!h) return fail(h.error());
    if (auto st = reader::validate_zip_archive(*h); !st) return st;
    ctx.second = std::move(*h);
    return {};
}

Status carry_relationships(SaveContext& ctx) {
    SourceEntries& raw = ctx.raw;
    CarriedParts& carried = ctx.carried;
    const bool drop_links = ctx.view.external_links_policy() == SaveView::ExternalLinks::Drop;
    for (const auto& [name, bytes] : raw)
        if (keeps_source_entry(name, ctx.macro_output, ctx.prune, drop_links)) carried.kept.insert(name);
    const std::string ws_type = std::string(kOoxmlRel) + "worksheet";
    const std::string ss_type = std::string(kOoxmlRel) + "sharedStrings";
    const std::string st_type = std::string(kOoxmlRel) + "styles";
    const std::string_view skipped[] = {ws_type, ss_type, st_type,
                                        "http://schemas.microsoft.com/office/2006/relationships/vbaProject"};
    carried.workbook_rels = carry_over_rels(raw, "xl/_rels/workbook.xml.rels", "xl/", carried.kept, skipped);
    if (drop_links)
        std::erase_if(carried.workbook_rels, [](const auto& r) { return r.first.ends_with("/externalLink"); });
    const std::string_view root_skipped[] = {
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"};
    carried.root_rels = carry_over_rels(raw, "_rels/.rels", "", carried.kept, root_skipped);
    for (const auto& name : carried.kept)
        if (name.ends_with(".rels"))
            if (auto it = raw.find(name); it != raw.end() && utf8::valid(it->second))
                carried.rels_texts[name] = std::exchange(it->second, std::string());
    if (auto r = take_entry(raw, "xl/_rels/workbook.xml.rels"); r && utf8::valid(*r))
        ctx.workbook_rels_text = std::move(*r);
    // The cell-metadata part, when the new package keeps one.
    auto& source_metadata = ctx.source_metadata;
    for (const auto& [type, target] : carried.workbook_rels)
        if (type == kMetadataRelationshipType) {
            source_metadata = SaveContext::SourceMetadata{resolve_relationship_target("xl/", target), {}, true};
            break;
        }
    if (!source_metadata && carried.kept.contains(kMetadataPart))
        source_metadata = SaveContext::SourceMetadata{std::string(kMetadataPart), {}, false};
    if (source_metadata) {
        if (auto st = reader::copy_raw_zip_entry(*ctx.archive, source_metadata->name, source_metadata->text); !st)
            return st;
        if (!utf8::valid(source_metadata->text)) source_metadata.reset();
    }
    return {};
}

namespace {

// The comments parts, VML drawings and threaded comments that one sheet's relationships name,
// each with the sheet; the cells the comments parts list, when the notes match the model.
Status locate_note_parts(SaveContext& ctx, const std::string& key, const std::string& folder,
                         const std::string& rels_text, bool notes_match_model) {
    const SaveView& view = ctx.view;
    PartEditContext& part_ctx = ctx.part_ctx;
    const std::set<types::CellCoord>* kept = notes_match_model ? view.comment_cells(key) : nullptr;
    std::set<types::CellCoord>& listed = part_ctx.listed_comment_cells[key];
    using Kind = PartEditContext::NotePart::Kind;
    // The comments parts come first: the others go only with a note they list.
    for (const auto& [suffix, kind] : {std::pair{"/comments", Kind::Comments}, std::pair{"/vmlDrawing", Kind::VmlDrawing},
                                       std::pair{"/threadedComment", Kind::Threaded}})
        for (const auto& [id, target] : reader::xlsx_rels(rels_text, suffix)) {
            const std::string part = resolve_relationship_target(folder, target);
            if (!ctx.carried.kept.contains(part)) continue;
            part_ctx.note_parts[part] = PartEditContext::NotePart{edit_sheet_key(view, key), kind, kept, &listed};
            if (kind != Kind::Comments || !kept) continue;
            auto entry = ctx.raw.find(part);
            if (entry == ctx.raw.end()) continue;
            std::string text = entry->second;
            if (text.empty())
                if (auto st = reader::copy_raw_zip_entry(*ctx.archive, part, text); !st) return st;
            for (types::CellCoord c : reader::xlsx_comment_cells(text)) listed.insert(c);
        }
    return {};
}

}  // namespace

Status locate_sheet_parts(SaveContext& ctx) {
    // The notes of every sheet: the comments parts and VML drawings that the sheets'
    // relationships name. After row or column edits they follow their cells, and so do
    // the anchors of the sheets' drawings; a note whose cell the model no longer lists
    // (a clear removed it) is left out. The edits name each sheet by its key in the source,
    // so renames before or after them change nothing here.
    const SaveView& view = ctx.view;
    PartEditContext& part_ctx = ctx.part_ctx;
    const CarriedParts& carried = ctx.carried;
    const bool follow_edits = view.structural_edit() && !view.rename_only() && !view.row_column_edits().empty();
    const bool notes_match_model = follow_edits || view.row_column_edits().empty();
    if (follow_edits) part_ctx.row_column_edits = view.row_column_edits();
    if (follow_edits || notes_match_model) part_ctx.range_moves = view.range_moves();
    if (!follow_edits && !notes_match_model) return {};
    for (const auto& key : view.sheet_keys()) {
        const SheetOrigin* o = view.origin(key);
        if (!o || !o->part_name) continue;
        auto rels = carried.rels_texts.find(part_rels_name(*o->part_name));
        if (rels == carried.rels_texts.end()) continue;
        const std::string folder = o->part_name->substr(0, o->part_name->rfind('/') + 1);
        KV_TRY(locate_note_parts(ctx, key, folder, rels->second, notes_match_model));
        if (!follow_edits) continue;
        // Drawings, form controls and pivot tables follow the edits of their sheet.
        for (auto [suffix, sheets] : {std::pair{"/drawing", &part_ctx.drawing_sheets},
                                      std::pair{"/ctrlProp", &part_ctx.control_sheets},
                                      std::pair{"/pivotTable", &part_ctx.pivot_table_sheets}})
            for (const auto& [id, target] : reader::xlsx_rels(rels->second, suffix)) {
                const std::string part = resolve_relationship_target(folder, target);
                if (carried.kept.contains(part)) (*sheets)[part] = edit_sheet_key(view, key);
            }
    }
    return {};
}

namespace {

void sort_carried_entries(CarriedParts& carried) {
    auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(carried.edited.begin(), carried.edited.end(), by_name);
    std::sort(carried.overrides.begin(), carried.overrides.end(), by_name);
}

}  // namespace

Status route_carried_entries(SaveContext& ctx) {
    CarriedParts& carried = ctx.carried;
    PartEditContext& part_ctx = ctx.part_ctx;
    for (auto& [name, bytes] : ctx.raw) {
        if (!carried.kept.contains(name)) continue;
        bool edited = false;
        if (auto it = ctx.table_edits.find(name); it != ctx.table_edits.end()) {
            if (bytes.empty())
                if (auto st = reader::copy_raw_zip_entry(*ctx.second, name, bytes); !st) return st;
            std::string text = lossy_utf8(bytes);
            // The column formulas follow the row and column edits before the edits set the
            // part's new range (they read the range the formulas were written against).
            if (!part_ctx.row_column_edits.empty())
                if (auto sheet = ctx.table_sheets.find(name); sheet != ctx.table_sheets.end())
                    text = table_formulas_after_row_column_edits(text, sheet->second, part_ctx.row_column_edits);
            bytes = reader::apply_table_edits(text, it->second);
            if (name.starts_with("xl/tables/")) edited = true;
        }
        auto rewritten = rewrite_carried_part(name, bytes, part_ctx, carried.rels_texts);
        if (!rewritten) return fail(rewritten.error());
        if (*rewritten) edited = true;
        if (name.starts_with("xl/worksheets/") && name.find("/_rels/") == std::string::npos) edited = true;
        if (edited) carried.edited.emplace_back(name, std::move(bytes));
        else carried.raw_copies.push_back(name);
        if (auto type = carried_content_type(name, ctx.decls)) carried.overrides.emplace_back("/" + name, *type);
    }
    carried.moved_note_drawings = std::move(part_ctx.moved_note_drawings);
    if (auto st = add_created_charts(part_ctx, carried); !st) return st;
    sort_carried_entries(carried);
    std::stable_sort(carried.raw_copies.begin(), carried.raw_copies.end());
    auto by_target = [](const auto& a, const auto& b) { return a.second < b.second; };
    std::stable_sort(carried.workbook_rels.begin(), carried.workbook_rels.end(), by_target);
    std::stable_sort(carried.root_rels.begin(), carried.root_rels.end(), by_target);
    return {};
}

Status plan_worksheets(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    if (!ctx.any_part_number)
        for (const auto& key : view.origin_keys())
            if (const SheetOrigin* o = view.origin(key); o && o->part_name)
                if (auto n = parse_sheet_part_number(*o->part_name)) ctx.highest_part = std::max(ctx.highest_part, *n);
    uint32_t highest_id = 0;
    for (const auto& key : view.sheet_keys())
        if (const SheetOrigin* o = view.origin(key); o && o->sheet_id)
            if (auto n = parse_number(*o->sheet_id)) highest_id = std::max(highest_id, *n);
    // New sheetIds never take one of a carried chart, dialog or macro sheet, nor one of a source
    // sheet removed since loading: the carried names, views and links find their sheets by
    // sheetId, and a new sheet under a removed sheet's id would inherit its print area and
    // sheet-scoped names.
    if (ctx.source)
        for (const auto& other : view.other_sheets())
            if (other.decl.sheet_id)
                if (auto n = parse_number(*other.decl.sheet_id)) highest_id = std::max(highest_id, *n);
    if (ctx.workbook_text)
        for (const auto& record : reader::extract_records(*ctx.workbook_text, "sheets", "sheet"))
            if (auto id = reader::xml_attr_value(record, "sheetId"))
                if (auto n = parse_number(*id)) highest_id = std::max(highest_id, *n);
    ctx.plans = plan_worksheet_output(view, view.sheet_keys(), ctx.highest_part, highest_id);
    // A name that XML cannot carry is refused rather than written ill-formed.
    for (const auto& p : ctx.plans)
        if (auto st = reader::check_xml_text(p.sheet_name, "sheet name"); !st) return st;
    return {};
}

Status add_created_parts(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    const SourceEntryReader read_source = [&](const std::string& name) -> Result<std::string> {
        std::string text;
        if (!ctx.archive) return fail("no source package");
        KV_TRY(reader::copy_raw_zip_entry(*ctx.archive, name, text));
        return text;
    };
    add_new_tables(view, ctx.plans, ctx.highest_table, ctx.carried, &read_source);
    add_moved_hyperlinks(view, ctx.plans, ctx.sheet_texts, ctx.carried);
    add_moved_notes(view, ctx.plans, ctx.sheet_texts, read_source, ctx.carried);
    if (!ctx.copied_texts.empty())
        KV_TRY(add_copied_sheet_parts(view, ctx.plans, ctx.copied_texts, ctx.copied_rels, read_source, ctx.carried));
    return {};
}

void plan_cell_metadata(SaveContext& ctx) {
    // Dynamic-array formulas carry cell metadata: the source's record when its part has one,
    // else a record added to its part, or a new part (with its relationship and content type).
    const auto& source_metadata = ctx.source_metadata;
    CarriedParts& carried = ctx.carried;
    ctx.source_cell_metadata = source_metadata.has_value();
    bool needs_metadata = false;
    for (const auto& key : ctx.view.sheet_keys())
        ctx.view.visit_array_formulas(key, [&](uint32_t, uint32_t, const ArrayFormulaOut& f) {
            if (f.dynamic && !(f.cell_metadata && ctx.source_cell_metadata)) needs_metadata = true;
        });
    // Cells holding rich values (pictures placed in cells) name value-metadata records of the
    // source's part, which the save carries with those records unchanged.
    ctx.value_metadata_records =
        source_metadata && source_metadata->related ? value_metadata_count(source_metadata->text) : 0;
    if (needs_metadata) {
        auto meta = dynamic_array_metadata(source_metadata ? std::optional<std::string_view>(source_metadata->text)
                                                           : std::nullopt);
        ctx.dynamic_array_cm = meta.cm;
        if (meta.text) {
            const std::string name = source_metadata ? source_metadata->name : std::string(kMetadataPart);
            std::erase(carried.raw_copies, name);
            std::erase_if(carried.edited, [&](const auto& e) { return e.first == name; });
            carried.edited.emplace_back(name, std::move(*meta.text));
            if (!source_metadata) carried.overrides.emplace_back("/" + name, std::string(kMetadataContentType));
            if (!source_metadata || !source_metadata->related)
                carried.workbook_rels.emplace_back(std::string(kMetadataRelationshipType),
                                                   name.starts_with("xl/") ? name.substr(3) : "/" + name);
        }
    }
    sort_carried_entries(carried);
}

Status gather_sheet_pieces(SaveContext& ctx) {
    const CarriedElementInputs elements = ctx.elements();
    ctx.sheet_pieces.reserve(ctx.plans.size());
    for (const auto& p : ctx.plans) {
        const auto text_it = ctx.sheet_texts.find(unicode::to_lower(p.sheet_key));
        const std::string* text = text_it == ctx.sheet_texts.end() ? nullptr : &text_it->second;
        if (!text && !p.part_from_source)
            if (auto c = ctx.copied_texts.find(unicode::to_lower(p.sheet_key)); c != ctx.copied_texts.end())
                text = &c->second;
        auto pieces = carried_worksheet_pieces(ctx.view, p, text, elements);
        if (!pieces) return fail(std::move(pieces.error()));
        pieces->dynamic_array_cm = ctx.dynamic_array_cm;
        pieces->source_cell_metadata = ctx.source_cell_metadata;
        pieces->value_metadata_count = ctx.value_metadata_records;
        ctx.sheet_pieces.push_back(std::move(*pieces));
    }
    return {};
}

Status resolve_styles(SaveContext& ctx) {
    ctx.start_styles = ctx.source_styles ? std::string_view(*ctx.source_styles) : kDefaultStylesheet;
    auto styles = resolve_pending_styles(ctx.view, ctx.start_styles);
    if (!styles) return fail(styles.error());
    ctx.styles = std::move(*styles);
    ctx.keep_source_styles = ctx.source && !ctx.styles.stylesheet && ctx.source_styles.has_value();
    return {};
}

namespace {

// Everything read from the source package, up to the entries the new package carries.
Status read_source_package(SaveContext& ctx) {
    KV_TRY(open_source(ctx));
    KV_TRY(check_part_edits(ctx));
    KV_TRY(match_shared_strings(ctx));
    KV_TRY(check_structural_edits(ctx));
    take_workbook_entries(ctx);
    KV_TRY(prune_removed_parts(ctx));
    KV_TRY(take_sheet_texts(ctx));
    KV_TRY(gather_table_edits(ctx));
    KV_TRY(carry_relationships(ctx));
    KV_TRY(locate_sheet_parts(ctx));
    return route_carried_entries(ctx);
}

// The workbook part: the carried workbook elements, the calculation marked for a full
// recalculation on opening while results are pending (the cached values written are stale),
// and the carried chart, dialog and macro sheets placed among the worksheets.
std::string carried_workbook_xml(const SaveContext& ctx) {
    const CarriedElementInputs elements = ctx.elements();
    WorkbookPieces wb_pieces = carried_workbook_pieces(ctx.view, ctx.plans, elements);
    if (ctx.view.results_pending()) wb_pieces.calc_pr = calc_pr_recalculating_on_load(wb_pieces.calc_pr);
    return place_other_sheets(build_xlsx_workbook(ctx.plans, wb_pieces), ctx.view, ctx.plans, elements);
}

}  // namespace

Status save_xlsx_impl(const SaveView& view, const std::string& output_path, bool sync, bool readback) {
    SaveContext ctx(view, output_path, sync, readback);
    KV_TRY(check_save_start(ctx));
    ctx.strings = build_shared_string_index(view);
    KV_TRY(check_shared_string_index(ctx.strings));
    if (auto sp = view.source_path()) {
        std::string s(*sp);
        if (ends_with_lower(s, ".xlsx") || ends_with_lower(s, ".xlsm")) ctx.source = std::move(s);
    }
    if (ctx.source) KV_TRY(read_source_package(ctx));
    KV_TRY(plan_worksheets(ctx));
    KV_TRY(add_created_parts(ctx));
    plan_cell_metadata(ctx);
    KV_TRY(gather_sheet_pieces(ctx));
    KV_TRY(resolve_styles(ctx));
    KV_TRY(open_output(ctx));
    KV_TRY(write_package_head(ctx, carried_workbook_xml(ctx)));
    KV_TRY(write_worksheets(ctx));
    KV_TRY(write_strings_and_styles(ctx));
    KV_TRY(write_carried_entries(ctx));
    return publish_output(ctx);
}

}  // namespace korvane::writer
