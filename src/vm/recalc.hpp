// The interpreter's names for the recalculation and spill pieces that live in the workbook
// model (model/recalc.hpp): the per-sheet plan, its dependency walks and sort, the spill
// shape rules and the text form of scalars. The Interpreter's own methods are in interpreter.hpp.
#pragma once
#include "model/recalc.hpp"

namespace korvane::vm {

using FormulaPlan = model::SheetFormulaPlan;
using model::collect_direct_formula_inputs;
using model::collect_formula_dependencies;
using model::formula_spill_shape;
using model::spill_text_scalar;
using model::structured_formula_ranges;
using model::topo_sort_formulas;

}  // namespace korvane::vm
