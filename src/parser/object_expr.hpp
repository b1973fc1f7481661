// Spreadsheet object syntax and object paths; the entry points are declared with the parser
// cursor in parse_state.hpp.
#pragma once
#include "parser/parse_state.hpp"
