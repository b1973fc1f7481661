// Sheet identity and the operations that change the set of sheets: creating, copying,
// moving, renaming and removing, each carrying every per-sheet table with its sheet.
#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "formula/rewrite.hpp"
#include "model/model_internal.hpp"
#include "model/replay_keys.hpp"
#include "model/structural_edits.hpp"
#include "model/structural_internal.hpp"
#include "model/workbook.hpp"
#include "reader/reader.hpp"
#include "xml/text.hpp"

namespace korvane::model {

namespace {

std::string quoted_message(std::string_view head, std::string_view text, std::string_view tail) {
    std::string m(head);
    m += text;
    m += tail;
    return m;
}

Failure not_found(std::string_view name) {
    return Failure(quoted_message("Sheet '", name, "' not found"), FailureCode::Resolution,
                   static_cast<int32_t>(Unresolved::SheetName));
}

}  // namespace

Workbook::Workbook() {
    active_ = "sheet1";
    order_.push_back(active_);
    sheets_[active_];
}

std::string Workbook::sheet_key(std::string_view name) { return unicode::to_lower(name); }

const Sheet* Workbook::sheet(std::string_view key) const {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : &it->second;
}

Sheet* Workbook::sheet_mut(std::string_view key) {
    auto it = sheets_.find(key);
    return it == sheets_.end() ? nullptr : &it->second;
}

Result<std::string> Workbook::resolve_sheet_key(const std::optional<std::string>& name) const {
    if (!name) return active_;
    std::string key = sheet_key(*name);
    if (!has_sheet(key)) return fail(not_found(*name));
    return key;
}

std::vector<std::string> Workbook::sheet_names() const {
    std::vector<std::string> out;
    out.reserve(sheets_.size());
    for (const auto& [k, s] : sheets_) out.push_back(k);  // std::map: ascending byte order
    return out;
}

Result<SheetState> Workbook::sheet_state(std::string_view name) const {
    const Sheet* s = sheet(sheet_key(name));
    if (!s) return fail(not_found(name));
    return s->state;
}

Status Workbook::set_active_sheet(std::string_view name) {
    std::string key = sheet_key(name);
    if (!has_sheet(key)) return fail(not_found(name));
    active_ = std::move(key);
    cell_index_stale = true;
    return {};
}

Status Workbook::activate_sheet(std::string_view display, std::string_view key) {
    const Sheet* s = sheet(key);
    if (!s) return fail(not_found(display));
    if (s->state != SheetState::Visible) return fail(quoted_message("Cannot activate hidden worksheet '", display, "'"));
    active_ = std::string(key);
    cell_index_stale = true;
    return {};
}

std::string Workbook::sheet_display_name(std::string_view key) const {
    const Sheet* s = sheet(key);
    if (s && s->origin.display_name) return *s->origin.display_name;
    return std::string(key);
}

Result<std::optional<std::string>> Workbook::sheet_id(std::string_view name) const {
    const Sheet* s = sheet(sheet_key(name));
    if (!s) return fail(not_found(name));
    return s->origin.sheet_id;
}

Result<std::string> Workbook::sheet_name_for_id(std::string_view id) const {
    if (unicode::trim(id).empty()) return fail("sheetId must not be empty");
    const std::string* found = nullptr;
    for (const auto& [k, s] : sheets_) {
        if (!s.origin.sheet_id || *s.origin.sheet_id != id) continue;
        if (found) return fail(quoted_message("sheetId '", id, "' is duplicated"));
        found = &k;
    }
    if (!found) return fail(quoted_message("sheetId '", id, "' not found"));
    return *found;
}

Result<std::string> Workbook::sheet_key_at_index(int64_t n) const {
    if (n < 1 || static_cast<uint64_t>(n) > order_.size()) {
        std::string m = "Sheet index ";
        append_int(m, n);
        m += " not found";
        return fail_unresolved(Unresolved::SheetIndex, std::move(m));
    }
    return order_[static_cast<size_t>(n - 1)];
}

Status Workbook::check_sheet_not_protected(std::string_view key, std::string_view display) const {
    const Sheet* s = sheet(key);
    if (s && s->is_protected) return fail(quoted_message("Cannot edit: sheet '", display, "' is protected"));
    return {};
}

void Workbook::set_protected(std::string_view key, bool on) {
    if (Sheet* s = sheet_mut(key)) s->is_protected = on;
}

Status Workbook::set_sheet_visibility(std::string_view key, SheetState state) {
    Sheet* s = sheet_mut(key);
    if (!s) return fail(not_found(key));
    if (state == SheetState::Visible) {
        s->state = SheetState::Visible;
        return {};
    }
    if (s->state == SheetState::Visible) {
        size_t visible = 0;
        for (const auto& [k, other] : sheets_)
            if (other.state == SheetState::Visible) ++visible;
        if (visible == 1) return fail("Workbook must contain at least one visible worksheet");
    }
    if (key == active_) return fail("Cannot hide the active worksheet");
    s->state = state;
    return {};
}

Result<int64_t> Workbook::sheet_index(std::string_view key, std::string_view display) const {
    auto it = std::find(order_.begin(), order_.end(), key);
    if (it == order_.end()) return fail(quoted_message("Sheet '", display, "' is missing from workbook order"));
    return static_cast<int64_t>(it - order_.begin()) + 1;
}

// ---- Creating, copying, moving, renaming, removing ----

void Workbook::ensure_sheet_at(std::string_view name, std::optional<size_t> position) {
    std::string key = sheet_key(name);
    if (has_sheet(key)) return;
    size_t at = position ? std::min(*position, order_.size()) : order_.size();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), key);
    tiles_.drop_sheet(key);
    Sheet& s = sheets_[key];
    s.origin = WorksheetOrigin{};
    s.origin.display_name = std::string(name);
}

// A formula may name a sheet in a text it builds (INDIRECT("Jan!A1")) or through a prefix whose
// sheet is gone, and SHEET and SHEETS count tab positions: after a sheet is added, renamed,
// moved or removed every formula is computed again. The cross-sheet pass is told by the flag,
// the per-sheet pass by the dropped plans (a sheet without a plan computes all its formulas).
void Workbook::sheet_names_changed() {
    full_recalc_required = true;
    formulas_stale = true;
    for (auto& [k, s] : sheets_) s.content.plan.reset();
}

// The cross-sheet pass is told by the flag, the per-sheet pass by the dropped plan.
void Workbook::rows_hidden_changed(std::string_view key) {
    full_recalc_required = true;
    formulas_stale = true;
    if (Sheet* s = sheet_mut(key)) s->content.plan.reset();
}

std::string Workbook::next_added_sheet_name() const {
    for (uint64_t n = sheets_.size() + 1;; ++n) {
        std::string name = "Sheet";
        append_uint(name, n);
        const std::string key = sheet_key(name);
        if (!has_sheet(key) && !unmodelled_keys_.count(key)) return name;
    }
}

// The reader's name checks, with its texts, and its sheet-count limit, for a sheet about to
// be created, copied or renamed. The Part's own empty-name check runs before.
Status Workbook::check_new_sheet_name(std::string_view name) const {
    reader::SheetDecl decl{std::string(name), "rId1", std::nullopt, std::nullopt};
    return reader::validate_workbook_sheets(std::span<const reader::SheetDecl>(&decl, 1));
}

Status Workbook::add_sheet(std::string_view name, std::optional<size_t> position) {
    if (unicode::trim(name).empty()) return fail("Sheet name must not be empty");
    std::string key = sheet_key(name);
    if (has_sheet(key) || unmodelled_keys_.count(key)) return fail(quoted_message("Sheet '", name, "' already exists"));
    KV_TRY(check_new_sheet_name(name));
    KV_TRY(reader::validate_workbook_model_count(sheets_.size() + unmodelled_keys_.size() + 1));
    ensure_sheet_at(name, position);
    sheet_names_changed();
    return {};
}

namespace {

// A name not used by any table of the workbook (ASCII case ignored): base + "_" + n, the
// smallest n >= 2.
std::string unused_table_name(const std::string& base, const std::set<std::string>& used) {
    for (uint64_t n = 2;; ++n) {
        std::string cand = base + "_";
        append_uint(cand, n);
        if (!used.count(unicode::ascii_lower(cand))) return cand;
    }
}

}  // namespace

std::optional<Sheet::CopiedLayout> Workbook::copied_layout_of(const Sheet& src) const {
    std::optional<Sheet::CopiedLayout> out;
    if (src.origin.part_path && src.origin.sheet_id && src.origin.loaded_name) {
        const std::string loaded = sheet_key(*src.origin.loaded_name);
        // Rows and columns inserted or deleted before the copy are replayed on the source's part
        // for the copy as for the source (up to edits_at_copy); cut cells are not.
        const bool cut = std::any_of(range_moves.begin(), range_moves.end(),
                                     [&](const auto& m) { return m.sheet_key == loaded || m.to_key == loaded; });
        if (!cut)
            out = Sheet::CopiedLayout{*src.origin.part_path, *src.origin.sheet_id, *src.origin.loaded_name,
                                      row_column_edits.size(), range_moves.size()};
    } else if (src.copied_from && copied_layout_current(*src.copied_from)) {
        // A copy of a copy carries what the first copy carries, as it stood when first copied:
        // the source's edits since then are not the copies'.
        out = src.copied_from;
    }
    return out;
}

bool Workbook::copied_layout_current(const Sheet::CopiedLayout& c) const {
    // Edits of sheets without a source part name no sheet: any of them since the copy may
    // have moved the copy's rows or cells.
    auto unnamed = [](const std::string& k) { return !names_loaded_sheet(k); };
    for (size_t i = c.edits_at_copy; i < row_column_edits.size(); ++i)
        if (unnamed(row_column_edits[i].sheet_key)) return false;
    for (size_t i = c.moves_at_copy; i < range_moves.size(); ++i)
        if (unnamed(range_moves[i].sheet_key)) return false;
    return c.edits_at_copy <= row_column_edits.size() && c.moves_at_copy <= range_moves.size();
}

Status Workbook::copy_sheet(std::string_view source, std::string_view new_name, std::optional<size_t> position) {
    std::string src_key = sheet_key(source);
    const Sheet* src = sheet(src_key);
    if (!src) return fail(not_found(source));
    if (unicode::trim(new_name).empty()) return fail("Sheet name must not be empty");
    std::string key = sheet_key(new_name);
    if (has_sheet(key) || unmodelled_keys_.count(key)) return fail(quoted_message("Sheet '", new_name, "' already exists"));
    KV_TRY(check_new_sheet_name(new_name));
    KV_TRY(reader::validate_workbook_model_count(sheets_.size() + unmodelled_keys_.size() + 1));

    Sheet copy;
    copy.content.cells = src->content.cells;
    copy.content.append_cursor = src->content.append_cursor;
    copy.content.formulas = src->content.formulas;
    // The formulas' spill areas and array-formula ranges come along: the cloned cells hold the
    // spilled values, and without the areas those values would be constants of the copy that
    // block the next spill of their own formula (#SPILL!), and an array formula would be saved
    // as a formula of its anchor alone.
    copy.content.spills = src->content.spills;
    copy.content.array_formulas = src->content.array_formulas;
    copy.content.blocked_spills = src->content.blocked_spills;
    // The value-metadata indices name records of the workbook-wide metadata part: the copy's
    // cells keep their pictures.
    copy.content.value_metadata = src->content.value_metadata;
    copy.merged = src->merged;
    copy.visibility = src->visibility;
    copy.source_styles = src->source_styles;
    copy.number_formats = src->number_formats;
    copy.number_format_edits = src->number_format_edits;
    copy.cell_style_edits = src->cell_style_edits;
    copy.style_copies = src->style_copies;
    copy.row_style_edits = src->row_style_edits;
    copy.column_style_edits = src->column_style_edits;
    copy.state = src->state;
    copy.row_heights = src->row_heights;
    copy.column_widths = src->column_widths;
    copy.row_styles = src->row_styles;
    copy.column_styles = src->column_styles;
    copy.outline = src->outline;
    copy.tables = src->tables;
    copy.data_validations = src->data_validations;
    copy.validations_edited = !src->data_validations.empty();
    copy.conditional_format_areas = src->conditional_format_areas;
    copy.conditional_format_pieces = src->conditional_format_pieces;
    copy.comment_cells = src->comment_cells;
    copy.autofilter = src->autofilter;
    copy.autofilter_edited = src->autofilter.has_value();
    copy.origin.display_name = std::string(new_name);
    copy.copied_from = copied_layout_of(*src);
    // The sheet's own names come along as names of the copy, their references to the source
    // sheet pointing at the copy, as Excel copies them.
    copy.scope_names = src->scope_names;
    copy.scope_names_written_as = src->scope_names_written_as;
    {
        const formula::rewrite::SheetRenames to_copy{{src_key, std::string(new_name)}};
        for (auto& [n, text] : copy.scope_names) {
            const auto change = formula::rewrite::rewrite_defined_name_for_renames(text, to_copy);
            if (change.outcome == formula::rewrite::DefinedNameOutcome::Rewritten) text = change.text;
        }
    }

    // Table names are unique in a workbook: the copies get fresh ones and no source part.
    if (!copy.tables.empty()) {
        std::set<std::string> used;
        for (const auto& [k, s] : sheets_)
            for (const auto& t : s.tables) {
                used.insert(unicode::ascii_lower(t.name));
                used.insert(unicode::ascii_lower(t.display_name));
            }
        // Each copy carries one new name in both its name and display name, as Excel saves a
        // copied table, and the copy's own formulas and validations that named the source's
        // table (and its own names) name the copy's, as Excel rewrites them.
        std::vector<std::pair<std::vector<std::string>, std::string>> renames;
        for (auto& t : copy.tables) {
            const std::string fresh = unused_table_name(t.display_name, used);
            used.insert(unicode::ascii_lower(fresh));
            renames.push_back({{t.display_name, t.name}, fresh});
            t.name = t.display_name = fresh;
            if (!t.part_path.empty()) t.copied_from_part = t.part_path;
            t.part_path.clear();
            t.pending_edits.clear();
        }
        for (const auto& [old_names, fresh] : renames) {
            CellStore::RewriteMemo memo;
            copy.content.cells.rewrite_cells(
                [&](uint32_t, uint32_t, const CellContent& cell) -> std::optional<CellContent> {
                    if (!cell.has_formula()) return std::nullopt;
                    auto t = reader::rename_table_refs(cell.formula(), old_names, fresh);
                    if (!t) return std::nullopt;
                    CellContent out = cell;
                    out.set_formula(std::move(*t));
                    return out;
                },
                memo);
            for (auto& [n, text] : copy.scope_names)
                if (auto t = reader::rename_table_refs(text, old_names, fresh)) text = std::move(*t);
            for (auto& rule : copy.data_validations)
                for (std::optional<std::string>* f : {&rule.formula1, &rule.formula2})
                    if (*f)
                        if (auto t = reader::rename_table_refs(**f, old_names, fresh)) **f = std::move(*t);
        }
        copy.content.plan.reset();
        copy.content.dirty.clear();
        full_recalc_required = true;
    }
    // A copy written from the model holds no note or link texts: the save takes them from the
    // loaded parts, following the edit lists onto the source and from there onto the copy.
    const std::string source_recorded = copy.copied_from ? std::string(kNoSourceSheetKey) : recorded_sheet_key(*src);
    tiles_.drop_sheet(key);
    sheets_.emplace(key, std::move(copy));
    const size_t at = position ? std::min(*position, order_.size()) : order_.size();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), key);
    if (source_recorded != kNoSourceSheetKey) {
        sheet_copies.push_back(
            SheetCopy{source_recorded, replay_sheet_key(*this, key), range_moves.size(), row_column_edits.size()});
        for (ConditionalFormatPiece& p : sheet_mut(key)->conditional_format_pieces)
            p.copies.push_back(sheet_copies.size() - 1);
    }
    sheet_names_changed();
    return {};
}

std::string Workbook::next_copy_name(std::string_view source) const {
    // A copy of a copy counts on from the name it was copied from: "Data (2)" gives "Data (3)".
    if (source.size() > 4 && source.back() == ')') {
        const size_t open = source.rfind(" (");
        if (open != std::string_view::npos && open + 3 < source.size()) {
            const std::string_view digits = source.substr(open + 2, source.size() - open - 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                source = source.substr(0, open);
        }
    }
    for (uint64_t n = 2;; ++n) {
        std::string suffix = " (";
        append_uint(suffix, n);
        suffix += ')';
        const size_t room = reader::kMaxSheetNameChars > suffix.size() ? reader::kMaxSheetNameChars - suffix.size() : 0;
        std::string name(utf8::substr_chars(source, 0, room));
        name += suffix;
        const std::string key = sheet_key(name);
        if (!has_sheet(key) && !unmodelled_keys_.count(key)) return name;
    }
}

Status Workbook::move_sheet(std::string_view name, size_t position) {
    std::string key = sheet_key(name);
    if (!has_sheet(key)) return fail(not_found(name));
    structural_edit_made = true;
    structural_edit_waiver = false;
    structural_edit_nonrename = true;
    std::erase(order_, key);
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(position, order_.size())), key);
    sheet_order_changed = true;
    sheet_names_changed();
    return {};
}

void Workbook::rewrite_sheet_formulas(SheetContent& content, std::string_view old_key, std::string_view new_name,
                                      CellStore::RewriteMemo& memo) {
    // The live sheets and every undo snapshot share blocks; the memo rewrites each shared
    // block once, so the snapshots keep sharing what they shared.
    content.cells.rewrite_cells(
        [&](uint32_t, uint32_t, const CellContent& cell) -> std::optional<CellContent> {
            if (!cell.has_formula()) return std::nullopt;
            auto t = detail::renamed_formula(cell.formula(), old_key, new_name);
            if (!t) return std::nullopt;
            CellContent out = cell;
            out.set_formula(std::move(*t));
            return out;
        },
        memo);
}

Status Workbook::rename_sheet(std::string_view old_name, std::string_view new_name) {
    std::string old_key = sheet_key(old_name);
    Sheet* s = sheet_mut(old_key);
    if (!s) return fail(not_found(old_name));
    if (unicode::trim(new_name).empty()) return fail("Sheet name must not be empty");
    if (s->is_protected) return fail(quoted_message("Cannot rename: sheet '", old_name, "' is protected"));
    std::string new_key = sheet_key(new_name);
    if (new_key != old_key && (has_sheet(new_key) || unmodelled_keys_.count(new_key)))
        return fail(quoted_message("Sheet '", new_name, "' already exists"));
    KV_TRY(check_new_sheet_name(new_name));

    structural_edit_made = true;
    // A rename never lifts the refusal that a row, column or sheet-order edit caused.
    if (!structural_edit_nonrename) structural_edit_waiver = true;

    tiles_.move_sheet(old_key, new_key);
    CellStore::RewriteMemo memo;
    for (auto& [k, sh] : sheets_) rewrite_sheet_formulas(sh.content, old_key, new_name, memo);
    for (auto& [n, text] : workbook_names)
        if (auto t = detail::renamed_formula(text, old_key, new_name)) text = std::move(*t);
    // Sheet-scope names of every sheet may name the renamed sheet.
    for (auto& [k, sh] : sheets_)
        for (auto& [n, text] : sh.scope_names)
            if (auto t = detail::renamed_formula(text, old_key, new_name)) text = std::move(*t);
    rewrite_validation_formulas_for_rename(*this, old_key, new_name);

    if (new_key != old_key) {
        auto node = sheets_.extract(old_key);
        node.key() = new_key;
        sheets_.insert(std::move(node));
    }
    Sheet& moved = sheets_.at(new_key);
    moved.origin.display_name = std::string(new_name);
    auto it = std::find(order_.begin(), order_.end(), old_key);
    if (it != order_.end()) *it = new_key;
    if (active_ == old_key) active_ = new_key;

    follow_rename_in_history(old_key, new_key, new_name, memo);

    bool chained = false;
    for (auto& [first, current] : sheet_rename_map)
        if (unicode::to_lower(current) == old_key) {
            current = std::string(new_name);
            chained = true;
            break;
        }
    if (!chained) sheet_rename_map[old_key] = std::string(new_name);
    cell_index_stale = true;
    sheet_names_changed();
    return {};
}

namespace {

// A validation's element as the save writes it, with the text of its <formula1> or <formula2>
// child (named by `tag`) replaced; the element as it was when it has no such child.
void replace_validation_formula(std::string& raw, std::string_view tag, std::string_view text) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const size_t begin = raw.find(open);
    if (begin == std::string::npos) return;
    const size_t end = raw.find(close, begin + open.size());
    if (end == std::string::npos) return;
    raw.replace(begin + open.size(), end - begin - open.size(), reader::xml_escape(text));
}

// Before the sheet `removed` goes: every reference across a run of sheets with an end there
// moves that end to the next sheet inward, as spreadsheet programs do, and every reference to
// that sheet alone becomes #REF! (=Gone!A1*2 reads =#REF!*2), and so does every structured
// reference to one of its tables, so that no saved formula names a sheet or table the workbook
// no longer has. Formulas of the other sheets, defined names and the
// validations' formulas are rewritten.
void rewrite_references_for_removal(Workbook& wb, const std::string& removed) {
    std::vector<std::string> tabs;  // the sheets in tab order
    for (const std::string& key : wb.order())
        if (wb.has_sheet(key)) tabs.push_back(key);
    const auto at = std::find(tabs.begin(), tabs.end(), removed);
    if (at == tabs.end()) return;
    const std::ptrdiff_t gone = at - tabs.begin();
    auto position = [&](std::string_view name) -> std::ptrdiff_t {
        auto it = std::find(tabs.begin(), tabs.end(), wb.sheet_key(name));
        return it == tabs.end() ? -1 : it - tabs.begin();
    };
    const formula::rewrite::RunDecision decide = [&](std::string_view first, std::string_view last) {
        using Change = formula::rewrite::RunChange;
        Change c;
        std::ptrdiff_t a = position(first), b = position(last);
        if (a < 0 || b < 0 || (a != gone && b != gone)) return c;
        if (a == b) {
            c.kind = Change::Kind::Remove;
            return c;
        }
        if (a == gone) a += a < b ? 1 : -1;
        if (b == gone) b += b < a ? 1 : -1;
        c.kind = Change::Kind::Retarget;
        c.first = wb.sheet_display_name(tabs[size_t(a)]);
        c.last = wb.sheet_display_name(tabs[size_t(b)]);
        return c;
    };
    const std::string removed_keys[] = {removed};
    // The tables of the sheet go with it: a structured reference to one (=SUM(Sales[Qty]))
    // becomes #REF!, as it does when the table's rows are deleted, where it kept its old value.
    std::vector<std::string> gone_tables;
    if (const Sheet* s = wb.sheet(removed))
        for (const reader::TableDef& t : s->tables) {
            gone_tables.push_back(t.name);
            if (t.display_name != t.name) gone_tables.push_back(t.display_name);
        }
    auto rewritten = [&](const std::string& text) -> std::optional<std::string> {
        std::string current = text;
        bool changed = false;
        if (!gone_tables.empty() && current.find('[') != std::string::npos)
            if (auto t = reader::drop_table_refs(current, gone_tables)) {
                current = std::move(*t);
                changed = true;
            }
        if (current.find('!') == std::string::npos) return changed ? std::optional<std::string>(current) : std::nullopt;
        if (current.find(':') != std::string::npos)
            if (auto t = formula::rewrite::retarget_sheet_runs(current, decide); t && t->has_value()) {
                current = formula::rewrite::with_original_surroundings(current, **t);
                changed = true;
            }
        if (auto t = formula::rewrite::remove_sheet_references(current, removed_keys); t && t->has_value()) {
            current = formula::rewrite::with_original_surroundings(current, **t);
            changed = true;
        }
        if (!changed) return std::nullopt;
        return current;
    };
    CellStore::RewriteMemo memo;
    for (const std::string& key : tabs) {
        if (key == removed) continue;
        wb.sheet_mut(key)->content.cells.rewrite_cells(
            [&](uint32_t, uint32_t, const CellContent& cell) -> std::optional<CellContent> {
                if (!cell.has_formula()) return std::nullopt;
                auto t = rewritten(cell.formula());
                if (!t) return std::nullopt;
                CellContent out = cell;
                out.set_formula(std::move(*t));
                return out;
            },
            memo);
    }
    for (auto& [n, text] : wb.workbook_names)
        if (auto t = rewritten(text)) text = std::move(*t);
    for (const std::string& key : tabs)
        for (auto& [n, text] : wb.sheet_mut(key)->scope_names)
            if (auto t = rewritten(text)) text = std::move(*t);
    for (const std::string& key : tabs) {
        if (key == removed) continue;
        for (auto& rule : wb.sheet_mut(key)->data_validations)
            for (auto [f, tag] : {std::pair{&rule.formula1, "formula1"}, std::pair{&rule.formula2, "formula2"}})
                if (*f)
                    if (auto t = rewritten(**f)) {
                        replace_validation_formula(rule.raw_xml, tag, *t);
                        *f = std::move(*t);
                    }
    }
}

}  // namespace

Status Workbook::remove_sheet(std::string_view key, std::string_view display) {
    KV_TRY(check_sheet_not_protected(key, display));
    if (!has_sheet(key)) {
        structural_edit_made = true;
        structural_edit_waiver = false;
        structural_edit_nonrename = true;
        return {};
    }
    if (sheets_.size() == 1) return fail("Workbook must contain at least one visible worksheet");
    std::string k(key);
    structural_edit_made = true;
    structural_edit_waiver = false;
    structural_edit_nonrename = true;
    if (active_ == k) {
        // The nearest sheet after it in tab order becomes active, else the one before it.
        auto it = std::find(order_.begin(), order_.end(), k);
        std::string next;
        if (it != order_.end()) {
            for (auto j = it + 1; j != order_.end() && next.empty(); ++j)
                if (*j != k && has_sheet(*j)) next = *j;
            for (auto j = it; j != order_.begin() && next.empty();) {
                --j;
                if (*j != k && has_sheet(*j)) next = *j;
            }
        }
        if (next.empty())
            for (const auto& [other, s] : sheets_)
                if (other != k) { next = other; break; }
        active_ = next;
        cell_index_stale = true;
    }
    rewrite_references_for_removal(*this, k);
    // Its row and column edits no longer name a sheet: a sheet added later under the same
    // name is another sheet.
    if (const Sheet* gone = sheet(k); gone && gone->origin.part_path && gone->origin.loaded_name) {
        const std::string loaded = sheet_key(*gone->origin.loaded_name);
        for (auto& e : row_column_edits)
            if (e.sheet_key == loaded) e.sheet_key = std::string(kNoSourceSheetKey);
    }
    tiles_.drop_sheet(k);
    sheets_.erase(k);
    std::erase(order_, k);
    follow_removal_in_history(k);
    sheet_names_changed();
    return {};
}

Status Workbook::delete_sheet(std::string_view name) {
    std::string key = sheet_key(name);
    if (!has_sheet(key)) return fail(not_found(name));
    return remove_sheet(key, name);
}

// ---- Snapshots follow renames and removals ----

void Workbook::rename_in_state(EditHistoryState& st, const std::string& old_key, const std::string& new_key,
                               std::string_view new_name, CellStore::RewriteMemo& memo) {
    for (auto& [k, content] : st.sheets) rewrite_sheet_formulas(content, old_key, new_name, memo);
    if (old_key != new_key) {
        auto node = st.sheets.extract(old_key);
        if (!node.empty()) {
            st.sheets.erase(new_key);
            node.key() = new_key;
            st.sheets.insert(std::move(node));
        }
        if (auto tables = st.tables.extract(old_key); !tables.empty()) {
            st.tables.erase(new_key);
            tables.key() = new_key;
            st.tables.insert(std::move(tables));
        }
        if (st.active == old_key) st.active = new_key;
    }
}

void Workbook::follow_rename_in_history(const std::string& old_key, const std::string& new_key, std::string_view new_name,
                                        CellStore::RewriteMemo& memo) {
    for (auto& st : undo_) rename_in_state(st, old_key, new_key, new_name, memo);
    for (auto& st : redo_) rename_in_state(st, old_key, new_key, new_name, memo);
    if (transaction_) rename_in_state(transaction_->snapshot, old_key, new_key, new_name, memo);
}

void Workbook::follow_removal_in_history(const std::string& key) {
    auto drop = [&](EditHistoryState& st) {
        st.sheets.erase(key);
        st.tables.erase(key);
    };
    for (auto& st : undo_) drop(st);
    for (auto& st : redo_) drop(st);
    if (transaction_) drop(transaction_->snapshot);
}

}  // namespace korvane::model
