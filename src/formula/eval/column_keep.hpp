// What functions derive from the constant cells of one column and keep across recalculation
// passes (exact-match lookup indexes): the store that hands a keep out replaces it by a new
// one at the first change to any cell of the column, so whatever hangs on it stays true for
// as long as it is handed out. Several threads may read one store: the lock guards the cache.
#pragma once
#include <memory>
#include <mutex>

#include "formula/eval/cells.hpp"

namespace korvane::formula::eval {

struct ColumnKeep {
    std::mutex lock;
    std::unique_ptr<FunctionCache> cache;  // the lookup family's, made at its first use
};

}  // namespace korvane::formula::eval
