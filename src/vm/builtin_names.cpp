// The names a macro reads without declaring them (see builtin_names.hpp).
#include "vm/builtin_names.hpp"

#include <array>

namespace korvane::vm {

using types::Variant;

namespace {

// Resolves names that a macro may use undeclared, from four constant tables: numeric constants,
// other constants, functions called without parentheses, and provided objects. The constant lookup
// returns a value, while the function and object lookups only say whether the name belongs to that
// group, leaving the call or the object to the caller. The combined test and the full listing draw
// on the same four tables, so a row added to one of them reaches both. Matching is exact and the
// rows are lower-case, so callers must lower-case a name first. Nothing here changes at run time,
// so the order of calls is free.
struct Number {
    std::string_view name;
    // Signed, as many rows are negative (xlUp is -4162). Several names may share a value, as xlUp
    // and xlShiftUp do, so a value cannot be turned back into one name.
    int64_t value;
};

// The numeric constants of VBA and of the object model that macros name.
constexpr Number kNumbers[] = {
    {"vbok", 1}, {"vbcancel", 2}, {"vbyes", 6}, {"vbno", 7}, {"xlup", -4162}, {"xldown", -4121},
    {"xltoleft", -4159}, {"xltoright", -4161}, {"xlibeam", 3}, {"xlwait", 2}, {"xldefault", 1},
    {"xlnorthwestarrow", 4}, {"xlsheetvisible", -1}, {"xlsheethidden", 0}, {"xlsheetveryhidden", 2},
    {"xlcelltypeblanks", 4}, {"xlcelltypeconstants", 2}, {"xlcelltypeformulas", -4123},
    {"xlcelltypecomments", -4144}, {"xlcelltypelastcell", 11}, {"xlcelltypevisible", 12},
    {"xlcelltypeallvalidation", -4174}, {"xlcelltypesamevalidation", -4175},
    {"xlcelltypeallformatconditions", -4172}, {"xlcelltypesameformatconditions", -4173}, {"xlerrors", 16},
    {"xlnumbers", 1}, {"xltextvalues", 2}, {"xllogical", 4}, {"xlcalculationmanual", -4135},
    {"xlcalculationautomatic", -4105}, {"xlcalculationsemiautomatic", 2}, {"vbbinarycompare", 0},
    {"vbtextcompare", 1},
    // The arguments of StrConv, the Format functions and the date functions.
    {"vbuppercase", 1}, {"vblowercase", 2}, {"vbpropercase", 3}, {"vbusedefault", -2}, {"vbgeneraldate", 0},
    {"vblongdate", 1}, {"vbshortdate", 2}, {"vblongtime", 3}, {"vbshorttime", 4}, {"vbusesystemdayofweek", 0},
    {"vbsunday", 1}, {"vbmonday", 2}, {"vbtuesday", 3}, {"vbwednesday", 4}, {"vbthursday", 5}, {"vbfriday", 6},
    {"vbsaturday", 7}, {"vbusesystem", 0}, {"vbfirstjan1", 1}, {"vbfirstfourdays", 2}, {"vbfirstfullweek", 3},
    // What VarType answers, and the buttons and icons of MsgBox.
    {"vbempty", 0}, {"vbnull", 1}, {"vbinteger", 2}, {"vblong", 3}, {"vbsingle", 4}, {"vbdouble", 5},
    {"vbcurrency", 6}, {"vbdate", 7}, {"vbstring", 8}, {"vbobject", 9}, {"vberror", 10}, {"vbboolean", 11},
    {"vbvariant", 12}, {"vbdecimal", 14}, {"vbbyte", 17}, {"vblonglong", 20}, {"vbarray", 8192},
    {"vbokonly", 0}, {"vbokcancel", 1}, {"vbabortretryignore", 2}, {"vbyesnocancel", 3}, {"vbyesno", 4},
    {"vbretrycancel", 5}, {"vbcritical", 16}, {"vbquestion", 32}, {"vbexclamation", 48}, {"vbinformation", 64},
    {"vbabort", 3}, {"vbretry", 4}, {"vbignore", 5}, {"xla1", 1}, {"xlr1c1", -4150},
    // Colours (as RGB() makes them) and the format constants of cell formatting.
    {"vbblack", 0x000000}, {"vbred", 0x0000FF}, {"vbgreen", 0x00FF00}, {"vbyellow", 0x00FFFF},
    {"vbblue", 0xFF0000}, {"vbmagenta", 0xFF00FF}, {"vbcyan", 0xFFFF00}, {"vbwhite", 0xFFFFFF},
    {"xlgeneral", 1}, {"xlleft", -4131}, {"xlcenter", -4108}, {"xlright", -4152}, {"xlfill", 5},
    {"xljustify", -4130}, {"xlcenteracrossselection", 7}, {"xldistributed", -4117}, {"xltop", -4160},
    {"xlbottom", -4107}, {"xlnone", -4142}, {"xlautomatic", -4105}, {"xlcontinuous", 1}, {"xldash", -4115},
    {"xldashdot", 4}, {"xldashdotdot", 5}, {"xldot", -4118}, {"xldouble", -4119}, {"xlslantdashdot", 13},
    {"xllinestylenone", -4142}, {"xlhairline", 1}, {"xlthin", 2}, {"xlmedium", -4138}, {"xlthick", 4},
    {"xlunderlinestylesingle", 2}, {"xlunderlinestyledouble", -4119}, {"xlunderlinestylenone", -4142},
    {"xlsolid", 1}, {"xlpastevalues", -4163}, {"xlpasteall", -4104}, {"xlpasteformats", -4122},
    {"xlpasteformulas", -4123}, {"xlpastevaluesandnumberformats", 12}, {"xlpasteformulasandnumberformats", 11},
    {"xlpastespecialoperationnone", -4142}, {"xlwhole", 1}, {"xlpart", 2}, {"xlvalues", -4163},
    {"xlformulas", -4123}, {"xlbyrows", 1}, {"xlbycolumns", 2}, {"xlnext", 1}, {"xlprevious", 2},
    {"xldiagonaldown", 5}, {"xldiagonalup", 6}, {"xledgeleft", 7}, {"xledgetop", 8}, {"xledgebottom", 9},
    {"xledgeright", 10}, {"xlinsidevertical", 11}, {"xlinsidehorizontal", 12}, {"xlthemecolordark1", 1},
    {"xlthemecolorlight1", 2}, {"xlthemefontnone", 0}, {"xlthemefontmajor", 1}, {"xlthemefontminor", 2},
    {"xlcontext", -5002}, {"xlhorizontal", -4128},
    // ListObjects.Add's source types.
    {"xlsrcrange", 1}, {"xlsrcexternal", 0}, {"xlsrcxml", 2}, {"xlsrcquery", 3}, {"xlsrcmodel", 4},
    // Err.Raise's base for a program's own error numbers, and the arguments of Sort,
    // AutoFilter, Insert and Delete, which macros also keep in variables or pass along.
    {"vbobjecterror", -2147221504}, {"xlascending", 1}, {"xldescending", 2}, {"xlguess", 0}, {"xlyes", 1},
    {"xlno", 2}, {"xlsortonvalues", 0}, {"xlsortnormal", 0}, {"xltoptobottom", 1}, {"xlshiftup", -4162},
    {"xlshiftdown", -4121}, {"xlshifttoleft", -4159}, {"xlshifttoright", -4161}, {"xland", 1}, {"xlor", 2},
    {"xlfiltervalues", 7}, {"xlmanual", -4135}, {"xlworksheet", -4167},
    // The rest of what recorded Sort and PasteSpecial statements name.
    {"xlpinyin", 1}, {"xlstroke", 2}, {"xlsortcolumns", 1}, {"xlsortrows", 2}, {"xllefttoright", 2},
    {"xlsorttextasnumbers", 1}, {"xlpasteallexceptborders", 7}, {"xlpastecolumnwidths", 8},
    {"xlpastecomments", -4144}, {"xlpastevalidation", 6}, {"xlpasteallusingsourcetheme", 13},
    {"xlpasteallmergingconditionalformats", 14}, {"xlpastespecialoperationadd", 2},
    {"xlpastespecialoperationsubtract", 3}, {"xlpastespecialoperationmultiply", 4},
    {"xlpastespecialoperationdivide", 5}};

// The constants that are no number.
enum class Kind : uint8_t { Null, Empty, Text, True, False };
// A constant whose value needs more than an integer: the kind selects which Variant is built, and
// the text matters for Kind::Text alone.
struct Other {
    std::string_view name;
    Kind kind;
    // The default lets rows of the other kinds leave the text out.
    std::string_view text = {};
};
// vbnullchar gives its length explicitly: a view built from the bare literal would stop at the NUL
// and hold no characters.
constexpr Other kOthers[] = {
    {"null", Kind::Null},
    {"empty", Kind::Empty},
    {"nothing", Kind::Empty},
    {"vbnullstring", Kind::Text, ""},
    {"vbnullchar", Kind::Text, std::string_view("\0", 1)},
    {"vbcr", Kind::Text, "\r"},
    {"vblf", Kind::Text, "\n"},
    {"vbcrlf", Kind::Text, "\r\n"},
    {"vbnewline", Kind::Text, "\r\n"},
    {"vbtab", Kind::Text, "\t"},
    {"vbtrue", Kind::True},
    {"vbfalse", Kind::False},
};

// Read without parentheses, these call the built-in function of the same name.
constexpr std::array<std::string_view, 7> kBareCalls{"now", "date", "time", "timer", "rnd", "erl", "doevents"};

// The objects every macro reaches by name.
constexpr std::array<std::string_view, 7> kObjects{"application", "worksheetfunction", "thisworkbook",
                                                   "activeworkbook", "activesheet", "activecell", "selection"};

}  // namespace

// Scans the numbers first, then the other constants, and stops at the first match. Similar names
// stay apart because whole names are compared: "vbnull" gives the integer 1, the code VarType
// answers, while "null" gives a Null value.
std::optional<Variant> named_constant(std::string_view name) {
    for (const auto& c : kNumbers)
        if (name == c.name) return Variant::integer(c.value);
    // Each kind returns from the switch. A kind added without a case would drop out of it and end
    // as "no such constant", although builtin_names would still list the name.
    for (const auto& c : kOthers)
        if (name == c.name) switch (c.kind) {
                case Kind::Null: return Variant::null();
                // Serves both "empty" and "nothing", so the caller cannot tell them apart by the
                // value. The optional returned still holds a value, unlike the nullopt for an
                // unknown name.
                case Kind::Empty: return Variant();
                // Copies by the view's length, not up to a terminator, so vbNullChar arrives as a
                // one-character string.
                case Kind::Text: return Variant::str(std::string(c.text));
                case Kind::True: return Variant::boolean(true);
                case Kind::False: return Variant::boolean(false);
            }
    return std::nullopt;
}

bool is_bare_call_builtin(std::string_view name) {
    // The array's size is written by hand and must grow with the list. Too small a size does not
    // compile; too large a one pads the array with empty views, which an empty name would match.
    for (auto n : kBareCalls)
        if (n == name) return true;
    return false;
}

bool is_provided_object_name(std::string_view name) {
    for (auto n : kObjects)
        if (n == name) return true;
    return false;
}

// Tests the two short lists first; named_constant comes last because it scans the longest table
// and builds a Variant that is dropped here. has_value asks whether the name was found, not
// whether its value is true, so "vbfalse", "null" and "empty" count as built-in.
bool is_builtin_name(std::string_view name) {
    return is_bare_call_builtin(name) || is_provided_object_name(name) || named_constant(name).has_value();
}

// Builds a new vector on each call. The views point at string literals, so they stay valid after
// the vector is gone. Nothing removes duplicates: a name entered in two tables would be listed
// twice.
std::vector<std::string_view> builtin_names() {
    std::vector<std::string_view> out;
    for (const auto& c : kNumbers) out.push_back(c.name);
    for (const auto& c : kOthers) out.push_back(c.name);
    // A further table of names has to be added here and in is_builtin_name alike, or the listing
    // and the test would disagree.
    out.insert(out.end(), kBareCalls.begin(), kBareCalls.end());
    out.insert(out.end(), kObjects.begin(), kObjects.end());
    return out;
}

}  // namespace korvane::vm
