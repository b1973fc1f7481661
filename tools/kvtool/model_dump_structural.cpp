// model-dump ops of row and column insertion and deletion: {"op": "insert_rows", "sheet": name
// or null (the active sheet), "at": n, "count": n}. "at" and "count" go to the model as given
// (any non-negative integer), so its own argument checks are what the op reports.
#include "model_dump_structural.hpp"

#include "model/structural_edits.hpp"

namespace korvane::kvtool {
namespace {

Result<uint64_t> whole(const Json& op, std::string_view k) {
    const Json* m = op.get(k);
    if (!m || m->kind != Json::Kind::Number || !m->integral || m->number < 0 || m->number > 1.8e19)
        return fail("op needs \"" + std::string(k) + "\" (a non-negative integer)");
    return static_cast<uint64_t>(m->number);
}

}  // namespace

std::optional<Status> apply_structural_op(model::Workbook& wb, const std::string& name, const Json& op,
                                          std::string& out) {
    using Fn = Status (*)(model::Workbook&, std::string_view, uint64_t, uint64_t);
    Fn fn = nullptr;
    if (name == "insert_rows") fn = &model::insert_rows_on_sheet;
    else if (name == "delete_rows") fn = &model::delete_rows_on_sheet;
    else if (name == "insert_cols") fn = &model::insert_cols_on_sheet;
    else if (name == "delete_cols") fn = &model::delete_cols_on_sheet;
    else return std::nullopt;
    return [&]() -> Status {
        std::string key = wb.active();
        if (const Json* s = op.get("sheet"); s && s->kind != Json::Kind::Null) {
            if (s->kind != Json::Kind::String) return fail("\"sheet\" must be a text");
            KV_ASSIGN(k, wb.resolve_sheet_key(s->text));
            key = std::move(k);
        }
        KV_ASSIGN(at, whole(op, "at"));
        KV_ASSIGN(count, whole(op, "count"));
        KV_TRY(fn(wb, key, at, count));
        out += "null";
        return {};
    }();
}

}  // namespace korvane::kvtool
