// Sheet and workbook statements and reads; the entry points are declared with the parser
// cursor in parse_state.hpp.
#pragma once
#include "parser/parse_state.hpp"
