// The worksheet-function names the dispatcher knows, sorted by length and then by bytes, and
// found through a hash table built with them at compile time (every call of a worksheet
// function looks its name up).
#include "formula/eval/function_names.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace korvane::formula::eval {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kNames[kFunctionNameCount] = {
    // length 1
    "N"sv, "T"sv,
    // length 2
    "DB"sv, "FV"sv, "IF"sv, "LN"sv, "NA"sv, "OR"sv, "PI"sv, "PV"sv,
    // length 3
    "ABS"sv, "AND"sv, "ASC"sv, "COS"sv, "COT"sv, "CSC"sv, "DAY"sv, "DDB"sv, "ERF"sv, "EXP"sv, "GCD"sv,
    "IFS"sv, "INT"sv, "IRR"sv, "JIS"sv, "LCM"sv, "LEN"sv, "LET"sv, "LOG"sv, "MAP"sv, "MAX"sv, "MID"sv,
    "MIN"sv, "MOD"sv, "NOT"sv, "NOW"sv, "NPV"sv, "ODD"sv, "PHI"sv, "PMT"sv, "ROW"sv, "RRI"sv, "RSQ"sv,
    "RTD"sv, "SEC"sv, "SIN"sv, "SLN"sv, "SUM"sv, "SYD"sv, "TAN"sv, "VAR"sv, "VDB"sv, "XOR"sv,
    // length 4
    "ACOS"sv, "ACOT"sv, "ASIN"sv, "ATAN"sv, "BASE"sv, "CALL"sv, "CELL"sv, "CHAR"sv, "CODE"sv, "COSH"sv,
    "COTH"sv, "CSCH"sv, "DATE"sv, "DAYS"sv, "DBCS"sv, "DGET"sv, "DISC"sv, "DMAX"sv, "DMIN"sv, "DROP"sv,
    "DSUM"sv, "DVAR"sv, "ERFC"sv, "EVEN"sv, "FACT"sv, "FIND"sv, "FINV"sv, "HOUR"sv, "IFNA"sv, "IMLN"sv,
    "INFO"sv, "IPMT"sv, "ISNA"sv, "KURT"sv, "LEFT"sv, "LENB"sv, "MAXA"sv, "MIDB"sv, "MINA"sv, "MIRR"sv,
    "MODE"sv, "NPER"sv, "PPMT"sv, "PROB"sv, "RAND"sv, "RANK"sv, "RATE"sv, "REPT"sv, "ROWS"sv, "SCAN"sv,
    "SECH"sv, "SIGN"sv, "SINH"sv, "SKEW"sv, "SORT"sv, "SQRT"sv, "TAKE"sv, "TANH"sv, "TEXT"sv, "TIME"sv,
    "TINV"sv, "TRIM"sv, "TRUE"sv, "TYPE"sv, "VARA"sv, "VARP"sv, "XIRR"sv, "XNPV"sv, "YEAR"sv,
    // length 5
    "ACOSH"sv, "ACOTH"sv, "AREAS"sv, "ASINH"sv, "ATAN2"sv, "ATANH"sv, "BITOR"sv, "BYCOL"sv, "BYROW"sv,
    "CLEAN"sv, "COUNT"sv, "COVAR"sv, "DELTA"sv, "DEVSQ"sv, "DVARP"sv, "EDATE"sv, "EXACT"sv, "F.INV"sv,
    "FALSE"sv, "FDIST"sv, "FINDB"sv, "FIXED"sv, "FLOOR"sv, "FTEST"sv, "GAMMA"sv, "GAUSS"sv, "IMABS"sv,
    "IMAGE"sv, "IMCOS"sv, "IMCOT"sv, "IMCSC"sv, "IMDIV"sv, "IMEXP"sv, "IMSEC"sv, "IMSIN"sv, "IMSUB"sv,
    "IMSUM"sv, "IMTAN"sv, "INDEX"sv, "ISERR"sv, "ISODD"sv, "ISPMT"sv, "ISREF"sv, "LARGE"sv, "LEFTB"sv,
    "LOG10"sv, "LOWER"sv, "MATCH"sv, "MMULT"sv, "MONTH"sv, "MUNIT"sv, "POWER"sv, "PRICE"sv, "RIGHT"sv,
    "ROMAN"sv, "ROUND"sv, "SHEET"sv, "SLOPE"sv, "SMALL"sv, "STDEV"sv, "STEYX"sv, "SUMIF"sv, "SUMSQ"sv,
    "T.INV"sv, "TDIST"sv, "TOCOL"sv, "TODAY"sv, "TOROW"sv, "TREND"sv, "TRUNC"sv, "TTEST"sv, "UPPER"sv,
    "VALUE"sv, "VAR.P"sv, "VAR.S"sv, "VARPA"sv, "YIELD"sv, "ZTEST"sv,
    // length 6
    "ARABIC"sv, "AVEDEV"sv, "BITAND"sv, "BITXOR"sv, "CHIINV"sv, "CHOOSE"sv, "COLUMN"sv, "COMBIN"sv,
    "CONCAT"sv, "CORREL"sv, "COUNTA"sv, "DCOUNT"sv, "DOLLAR"sv, "DSTDEV"sv, "EFFECT"sv, "EXPAND"sv,
    "F.DIST"sv, "F.TEST"sv, "FILTER"sv, "FISHER"sv, "GESTEP"sv, "GROWTH"sv, "HSTACK"sv, "IMACOS"sv,
    "IMACOT"sv, "IMASIN"sv, "IMATAN"sv, "IMCOSH"sv, "IMCOTH"sv, "IMCSCH"sv, "IMLOG2"sv, "IMREAL"sv,
    "IMSECH"sv, "IMSINH"sv, "IMSQRT"sv, "IMTANH"sv, "ISEVEN"sv, "ISTEXT"sv, "LAMBDA"sv, "LINEST"sv,
    "LOGEST"sv, "LOGINV"sv, "LOOKUP"sv, "MAXIFS"sv, "MEDIAN"sv, "MINIFS"sv, "MINUTE"sv, "MROUND"sv,
    "OFFSET"sv, "PERMUT"sv, "PROPER"sv, "REDUCE"sv, "RIGHTB"sv, "SEARCH"sv, "SECOND"sv, "SHEETS"sv,
    "SINGLE"sv, "SKEW.P"sv, "SORTBY"sv, "SQRTPI"sv, "STDEVA"sv, "STDEVP"sv, "SUMIFS"sv, "SWITCH"sv,
    "T.DIST"sv, "T.TEST"sv, "UNIQUE"sv, "VSTACK"sv, "XMATCH"sv, "Z.TEST"sv,
    // length 7
    "ACCRINT"sv, "ADDRESS"sv, "AVERAGE"sv, "BESSELI"sv, "BESSELJ"sv, "BESSELK"sv, "BESSELY"sv, "BETAINV"sv,
    "BIN2DEC"sv, "BIN2HEX"sv, "BIN2OCT"sv, "CEILING"sv, "CHIDIST"sv, "CHITEST"sv, "COLUMNS"sv, "COMBINA"sv,
    "COMPLEX"sv, "CONVERT"sv, "COUNTIF"sv, "COUPNCD"sv, "COUPNUM"sv, "COUPPCD"sv, "CUBESET"sv, "CUMIPMT"sv,
    "DATEDIF"sv, "DAYS360"sv, "DCOUNTA"sv, "DEC2BIN"sv, "DEC2HEX"sv, "DEC2OCT"sv, "DECIMAL"sv, "DEGREES"sv,
    "DSTDEVP"sv, "EOMONTH"sv, "GAMMALN"sv, "GEOMEAN"sv, "GROUPBY"sv, "HARMEAN"sv, "HEX2BIN"sv, "HEX2DEC"sv,
    "HEX2OCT"sv, "HLOOKUP"sv, "IFERROR"sv, "IMACOSH"sv, "IMASINH"sv, "IMATANH"sv, "IMLOG10"sv, "IMPOWER"sv,
    "INTRATE"sv, "ISBLANK"sv, "ISERROR"sv, "MDETERM"sv, "NOMINAL"sv, "NORMINV"sv, "OCT2BIN"sv, "OCT2DEC"sv,
    "OCT2HEX"sv, "PEARSON"sv, "PIVOTBY"sv, "POISSON"sv, "PRODUCT"sv, "RADIANS"sv, "RANK.EQ"sv, "REPLACE"sv,
    "ROUNDUP"sv, "SEARCHB"sv, "STDEV.P"sv, "STDEV.S"sv, "STDEVPA"sv, "SUMXMY2"sv, "TBILLEQ"sv, "UNICHAR"sv,
    "UNICODE"sv, "VLOOKUP"sv, "WEEKDAY"sv, "WEEKNUM"sv, "WEIBULL"sv, "WORKDAY"sv, "XLOOKUP"sv,
    // length 8
    "ACCRINTM"sv, "AMORLINC"sv, "AVERAGEA"sv, "BAHTTEXT"sv, "BETA.INV"sv, "BETADIST"sv, "COUNTIFS"sv,
    "COUPDAYS"sv, "CUMPRINC"sv, "DAVERAGE"sv, "DOLLARDE"sv, "DOLLARFR"sv, "DPRODUCT"sv, "DURATION"sv,
    "F.INV.RT"sv, "FORECAST"sv, "GAMMAINV"sv, "INDIRECT"sv, "ISNUMBER"sv, "MINVERSE"sv, "NORM.INV"sv,
    "NORMDIST"sv, "NORMSINV"sv, "PHONETIC"sv, "PRICEMAT"sv, "QUARTILE"sv, "QUOTIENT"sv, "RANK.AVG"sv,
    "RECEIVED"sv, "REPLACEB"sv, "SEQUENCE"sv, "SUBTOTAL"sv, "SUMX2MY2"sv, "SUMX2PY2"sv, "T.INV.2T"sv,
    "TEXTJOIN"sv, "TRIMMEAN"sv, "WRAPCOLS"sv, "WRAPROWS"sv, "YEARFRAC"sv, "YIELDMAT"sv,
    // length 9
    "AGGREGATE"sv, "AMORDEGRC"sv, "AVERAGEIF"sv, "BETA.DIST"sv, "BINOM.INV"sv, "BINOMDIST"sv, "BITLSHIFT"sv,
    "BITRSHIFT"sv, "CHISQ.INV"sv, "COUPDAYBS"sv, "CRITBINOM"sv, "CUBEVALUE"sv, "DATEVALUE"sv, "ENCODEURL"sv,
    "EXPONDIST"sv, "F.DIST.2T"sv, "F.DIST.RT"sv, "FILTERXML"sv, "FISHERINV"sv, "FREQUENCY"sv, "GAMMA.INV"sv,
    "GAMMADIST"sv, "HYPERLINK"sv, "IMAGINARY"sv, "IMPRODUCT"sv, "INTERCEPT"sv, "ISFORMULA"sv, "ISLOGICAL"sv,
    "ISNONTEXT"sv, "ISO.FLOOR"sv, "ISOMITTED"sv, "MAKEARRAY"sv, "MDURATION"sv, "MODE.MULT"sv, "MODE.SNGL"sv,
    "NORM.DIST"sv, "NORMSDIST"sv, "ODDFPRICE"sv, "ODDFYIELD"sv, "ODDLPRICE"sv, "ODDLYIELD"sv, "PDURATION"sv,
    "PERCENTOF"sv, "PRICEDISC"sv, "RANDARRAY"sv, "REGEXTEST"sv, "ROUNDDOWN"sv, "SERIESSUM"sv, "T.DIST.2T"sv,
    "T.DIST.RT"sv, "TEXTAFTER"sv, "TEXTSPLIT"sv, "TIMEVALUE"sv, "TRANSLATE"sv, "TRANSPOSE"sv, "TRIMRANGE"sv,
    "YIELDDISC"sv,
    // length 10
    "AVERAGEIFS"sv, "BINOM.DIST"sv, "CHISQ.DIST"sv, "CHISQ.TEST"sv, "CHOOSECOLS"sv, "CHOOSEROWS"sv,
    "CONFIDENCE"sv, "COUNTBLANK"sv, "COUPDAYSNC"sv, "CUBEMEMBER"sv, "ERROR.TYPE"sv, "EXPON.DIST"sv,
    "FACTDOUBLE"sv, "FLOOR.MATH"sv, "FVSCHEDULE"sv, "GAMMA.DIST"sv, "IMARGUMENT"sv, "ISOWEEKNUM"sv,
    "NORM.S.INV"sv, "PERCENTILE"sv, "SUBSTITUTE"sv, "SUMPRODUCT"sv, "TBILLPRICE"sv, "TBILLYIELD"sv,
    "TEXTBEFORE"sv, "WEBSERVICE"sv,
    // length 11
    "ANCHORARRAY"sv, "ARRAYTOTEXT"sv, "CONCATENATE"sv, "ERF.PRECISE"sv, "EUROCONVERT"sv, "FORMULATEXT"sv, "HYPGEOMDIST"sv,
    "IMCONJUGATE"sv, "ISO.CEILING"sv, "LOGNORM.INV"sv, "LOGNORMDIST"sv, "MULTINOMIAL"sv, "NETWORKDAYS"sv,
    "NORM.S.DIST"sv, "NUMBERVALUE"sv, "PERCENTRANK"sv, "RANDBETWEEN"sv, "REGISTER.ID"sv, "STANDARDIZE"sv,
    "VALUETOTEXT"sv,
    // length 12
    "CEILING.MATH"sv, "CHISQ.INV.RT"sv, "CONFIDENCE.T"sv, "COVARIANCE.P"sv, "COVARIANCE.S"sv,
    "CUBESETCOUNT"sv, "ECMA.CEILING"sv, "ERFC.PRECISE"sv, "FORECAST.ETS"sv, "GETPIVOTDATA"sv,
    "HYPGEOM.DIST"sv, "LOGNORM.DIST"sv, "NEGBINOMDIST"sv, "PERMUTATIONA"sv, "POISSON.DIST"sv,
    "QUARTILE.EXC"sv, "QUARTILE.INC"sv, "REGEXEXTRACT"sv, "REGEXREPLACE"sv, "STOCKHISTORY"sv,
    "WEIBULL.DIST"sv, "WORKDAY.INTL"sv,
    // length 13
    "CHISQ.DIST.RT"sv, "CUBEKPIMEMBER"sv, "FLOOR.PRECISE"sv, "NEGBINOM.DIST"sv,
    // length 14
    "DETECTLANGUAGE"sv, "PERCENTILE.EXC"sv, "PERCENTILE.INC"sv,
    // length 15
    "CEILING.PRECISE"sv, "CONFIDENCE.NORM"sv, "FORECAST.LINEAR"sv, "GAMMALN.PRECISE"sv, "PERCENTRANK.EXC"sv,
    "PERCENTRANK.INC"sv,
    // length 16
    "BINOM.DIST.RANGE"sv, "CUBERANKEDMEMBER"sv, "NETWORKDAYS.INTL"sv,
    // length 17
    "FORECAST.ETS.STAT"sv,
    // length 18
    "CUBEMEMBERPROPERTY"sv,
    // length 20
    "FORECAST.ETS.CONFINT"sv,
    // length 24
    "FORECAST.ETS.SEASONALITY"sv,
};

constexpr bool sorted_by_length_then_bytes() {
    for (size_t i = 1; i < kFunctionNameCount; ++i) {
        const auto& a = kNames[i - 1];
        const auto& b = kNames[i];
        if (a.size() > b.size() || (a.size() == b.size() && !(a < b))) return false;
    }
    return kNames[kFunctionNameCount - 1].size() <= kMaxFunctionNameBytes;
}
static_assert(sorted_by_length_then_bytes(), "the name table must stay sorted by length, then bytes");

// The first eight bytes of a name, zero-padded, as a big-endian number.
constexpr uint64_t prefix_key(std::string_view s) {
    uint64_t k = 0;
    for (size_t i = 0; i < 8; ++i) k = (k << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return k;
}

constexpr std::array<uint64_t, kFunctionNameCount> kPrefixKeys = [] {
    std::array<uint64_t, kFunctionNameCount> keys{};
    for (size_t i = 0; i < kFunctionNameCount; ++i) keys[i] = prefix_key(kNames[i]);
    return keys;
}();

// prefix_key at run time: one load where the name has eight bytes or more; a shorter one is
// put together from a four-, a two- and a one-byte load as its length asks (a partial copy
// through memory would stall the load that follows).
uint64_t prefix_key_of(std::string_view s) noexcept {
    if constexpr (std::endian::native != std::endian::little) return prefix_key(s);
    const char* const p = s.data();
    if (s.size() >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return __builtin_bswap64(word);
    }
    uint64_t word = 0;
    size_t at = 0;
    if (s.size() & 4) {
        uint32_t four;
        std::memcpy(&four, p, 4);
        word = four;
        at = 4;
    }
    if (s.size() & 2) {
        uint16_t two;
        std::memcpy(&two, p + at, 2);
        word |= uint64_t(two) << (8 * at);
        at += 2;
    }
    if (s.size() & 1) word |= uint64_t(static_cast<unsigned char>(p[at])) << (8 * at);
    return __builtin_bswap64(word);
}

// The last eight bytes of a name longer than eight bytes, as a big-endian number; 0 for a
// shorter name, whose prefix key holds all of it. With the prefix key and the length it tells
// apart every two names of up to 16 bytes.
constexpr uint64_t tail_key(std::string_view s) {
    if (s.size() <= 8) return 0;
    uint64_t k = 0;
    for (size_t i = s.size() - 8; i < s.size(); ++i) k = (k << 8) | static_cast<unsigned char>(s[i]);
    return k;
}

uint64_t tail_key_of(std::string_view s) noexcept {
    if (std::endian::native == std::endian::little && s.size() > 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + s.size() - 8, 8);
        return __builtin_bswap64(word);
    }
    return tail_key(s);
}

// Open addressing over a power-of-two table about four times the names, probed linearly.
constexpr size_t kSlotCount = 2048;

constexpr size_t slot_of(uint64_t prefix, uint64_t tail, size_t n) {
    const uint64_t h = (prefix ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<size_t>(h >> 53);  // the top 11 bits
}
static_assert(kSlotCount == size_t(1) << 11);

constexpr std::array<int16_t, kSlotCount> kSlots = [] {
    std::array<int16_t, kSlotCount> slots{};
    for (auto& s : slots) s = -1;
    for (size_t i = 0; i < kFunctionNameCount; ++i) {
        size_t at = slot_of(kPrefixKeys[i], tail_key(kNames[i]), kNames[i].size());
        while (slots[at] >= 0) at = (at + 1) & (kSlotCount - 1);
        slots[at] = static_cast<int16_t>(i);
    }
    return slots;
}();

}  // namespace

std::span<const std::string_view> function_names() noexcept { return kNames; }

int function_index(std::string_view name) noexcept {
    const size_t n = name.size();
    if (n == 0 || n > kMaxFunctionNameBytes) return -1;
    const uint64_t key = prefix_key_of(name);
    for (size_t at = slot_of(key, tail_key_of(name), n);; at = (at + 1) & (kSlotCount - 1)) {
        const int idx = kSlots[at];
        if (idx < 0) return -1;
        const std::string_view candidate = kNames[idx];
        if (kPrefixKeys[idx] == key && candidate.size() == n &&
            (n <= 8 || std::memcmp(candidate.data() + 8, name.data() + 8, n - 8) == 0))
            return idx;
    }
}

}  // namespace korvane::formula::eval
