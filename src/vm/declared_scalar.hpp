// The built-in types whose variables and class fields convert what is assigned to them
// (Dim n As Long, Public Qty As Long).
#pragma once
#include <cstdint>

namespace korvane::vm {

enum class DeclaredScalar : uint8_t { Byte, Integer, Long, LongLong, Single, Double, Decimal, Currency, String, Date };

}  // namespace korvane::vm
