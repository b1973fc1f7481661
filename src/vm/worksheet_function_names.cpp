// The WorksheetFunction object's spelling of its members (VLookup, CountIf, Norm_S_Dist): the
// interpreter reads names lower-cased, and messages that name a member ("Unable to get the
// VLookup property of the WorksheetFunction class") give it as the spreadsheet program does.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "vm/builtins.hpp"

namespace korvane::vm {
namespace {

// The members whose spelling is more than a capital first letter, and the common ones.
constexpr std::string_view kMembers[] = {
    "AccrInt", "AccrIntM", "Acos", "Acosh", "Acot", "Acoth", "Aggregate", "AmorDegrc", "AmorLinc", "And", "Arabic",
    "Asc", "Asin", "Asinh", "Atan2", "Atanh", "AveDev", "Average", "AverageIf", "AverageIfs", "BahtText", "Base",
    "BesselI", "BesselJ", "BesselK", "BesselY", "BetaDist", "BetaInv", "Beta_Dist", "Beta_Inv", "Bin2Dec", "Bin2Hex",
    "Bin2Oct", "BinomDist", "Binom_Dist", "Binom_Dist_Range", "Binom_Inv", "Bitand", "Bitlshift", "Bitor",
    "Bitrshift", "Bitxor", "Ceiling", "Ceiling_Math", "Ceiling_Precise", "ChiDist", "ChiInv", "ChiSq_Dist",
    "ChiSq_Dist_RT", "ChiSq_Inv", "ChiSq_Inv_RT", "ChiSq_Test", "ChiTest", "Choose", "Clean", "Combin", "Combina",
    "Complex", "Concat", "Confidence", "Confidence_Norm", "Confidence_T", "Convert", "Correl", "Cosh", "Cot", "Coth",
    "Count", "CountA", "CountBlank", "CountIf", "CountIfs", "CoupDayBs", "CoupDays", "CoupDaysNc", "CoupNcd",
    "CoupNum", "CoupPcd", "Covar", "Covariance_P", "Covariance_S", "CritBinom", "Csc", "Csch", "CumIPmt", "CumPrinc",
    "DAverage", "DCount", "DCountA", "DGet", "DMax", "DMin", "DProduct", "DStDev", "DStDevP", "DSum", "DVar", "DVarP",
    "Days", "Days360", "Db", "Dbcs", "Ddb", "Dec2Bin", "Dec2Hex", "Dec2Oct", "Decimal", "Degrees", "Delta", "DevSq",
    "Disc", "Dollar", "DollarDe", "DollarFr", "Duration", "EDate", "Effect", "EncodeURL", "EoMonth", "Erf", "ErfC",
    "ErfC_Precise", "Erf_Precise", "Even", "ExponDist", "Expon_Dist", "FDist", "FInv", "FTest", "F_Dist", "F_Dist_RT",
    "F_Inv", "F_Inv_RT", "F_Test", "Fact", "FactDouble", "Filter", "FilterXML", "Find", "FindB", "Fisher",
    "FisherInv", "Fixed", "Floor", "Floor_Math", "Floor_Precise", "Forecast", "Forecast_ETS",
    "Forecast_ETS_ConfInt", "Forecast_ETS_STAT", "Forecast_ETS_Seasonality", "Forecast_Linear", "Frequency", "Fv",
    "FVSchedule", "Gamma", "GammaDist", "GammaInv", "GammaLn", "GammaLn_Precise", "Gamma_Dist", "Gamma_Inv", "Gauss",
    "Gcd", "GeStep", "GeoMean", "Growth", "HLookup", "HarMean", "Hex2Bin", "Hex2Dec", "Hex2Oct", "HypGeomDist",
    "HypGeom_Dist", "ISO_Ceiling", "IfError", "IfNa", "Ifs", "ImAbs", "ImArgument", "ImConjugate", "ImCos", "ImCosh",
    "ImCot", "ImCsc", "ImCsch", "ImDiv", "ImExp", "ImLn", "ImLog10", "ImLog2", "ImPower", "ImProduct", "ImReal",
    "ImSec", "ImSech", "ImSin", "ImSinh", "ImSqrt", "ImSub", "ImSum", "ImTan", "Imaginary", "Index", "IntRate",
    "Intercept", "Ipmt", "Irr", "IsErr", "IsError", "IsEven", "IsFormula", "IsLogical", "IsNA", "IsNonText",
    "IsNumber", "IsOdd", "IsText", "IsoWeekNum", "Ispmt", "Kurt", "Large", "Lcm", "LinEst", "Ln", "Log", "Log10",
    "LogEst", "LogInv", "LogNormDist", "LogNorm_Dist", "LogNorm_Inv", "Lookup", "MDeterm", "MDuration", "MInverse",
    "MIrr", "MMult", "MRound", "Match", "Max", "MaxIfs", "Median", "Min", "MinIfs", "Mode", "Mode_Mult", "Mode_Sngl",
    "MultiNomial", "Munit", "NegBinomDist", "NegBinom_Dist", "NetworkDays", "NetworkDays_Intl", "Nominal",
    "NormDist", "NormInv", "NormSDist", "NormSInv", "Norm_Dist", "Norm_Inv", "Norm_S_Dist", "Norm_S_Inv", "Nper",
    "Npv", "NumberValue", "Oct2Bin", "Oct2Dec", "Oct2Hex", "Odd", "OddFPrice", "OddFYield", "OddLPrice", "OddLYield",
    "Or", "PDuration", "Pearson", "PercentRank", "PercentRank_Exc", "PercentRank_Inc", "Percentile",
    "Percentile_Exc", "Percentile_Inc", "Permut", "Permutationa", "Phi", "Phonetic", "Pi", "Pmt", "Poisson",
    "Poisson_Dist", "Power", "Ppmt", "Price", "PriceDisc", "PriceMat", "Prob", "Product", "Proper", "Pv", "Quartile",
    "Quartile_Exc", "Quartile_Inc", "Quotient", "RSq", "RTD", "Radians", "RandArray", "RandBetween", "Rank",
    "Rank_Avg", "Rank_Eq", "Rate", "Received", "Replace", "ReplaceB", "Rept", "Roman", "Round", "RoundDown",
    "RoundUp", "Rri", "Search", "SearchB", "Sec", "Sech", "Sequence", "SeriesSum", "Sinh", "Skew", "Skew_p",
    "Sln", "Slope", "Small", "Sort", "SortBy", "Sqrt", "SqrtPi", "StDev", "StDevP", "StDev_P", "StDev_S", "StEyx",
    "Standardize", "Substitute", "Subtotal", "Sum", "SumIf", "SumIfs", "SumProduct", "SumSq", "SumX2MY2",
    "SumX2PY2", "SumXMY2", "Switch", "Syd", "TBillEq", "TBillPrice", "TBillYield", "TDist", "TInv", "TTest",
    "T_Dist", "T_Dist_2T", "T_Dist_RT", "T_Inv", "T_Inv_2T", "T_Test", "Tanh", "Text", "TextJoin", "Transpose",
    "Trend", "Trim", "TrimMean", "USDollar", "Unichar", "Unicode", "Unique", "VLookup", "Var", "VarP", "Var_P",
    "Var_S", "Vdb", "WebService", "WeekNum", "Weekday", "Weibull", "Weibull_Dist", "WorkDay", "WorkDay_Intl",
    "XLookup", "XMatch", "Xirr", "Xnpv", "Xor", "YearFrac", "YieldDisc", "YieldMat", "ZTest", "Z_Test",
};

// Folds only the ASCII letters A to Z, by their distance from 'A': 'L' is 11 past it and becomes
// 'l'. Digits, underscores and the bytes of multi-byte characters come back as they are, and the
// result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds both sides, so neither the table's spelling nor the caller's has to be in lower case.
bool iequal(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal is given no end for b and would read past it if b
    // were shorter. It also keeps a mere prefix from matching, such as "count" against "counta".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Takes the table's entry if one matches in any case, and otherwise builds a spelling by rule from
// the caller's text. An unknown name is therefore no error: "abc" comes back as "Abc", and an
// empty name stays empty.
std::string worksheet_function_member_name(std::string_view member) {
    // The table has to be asked before the rule, because the rule cannot find capitals inside a
    // word: "vlookup" would become "Vlookup" instead of "VLookup", and "skew_p" would become
    // "Skew_P" where the table has "Skew_p". The scan is linear and stops at the first match, so
    // entries need no sorted order.
    for (std::string_view m : kMembers)
        if (iequal(m, member)) return std::string(m);
    // Any other member: a capital first letter, and one after each underscore.
    std::string name(member);
    // True while the next character begins a word; it starts out true so that the first letter is
    // raised with no underscore before it.
    bool start = true;
    for (char& c : name) {
        // Letters elsewhere are left alone rather than lowered, so "abCD" gives "AbCD"; a regular
        // result depends on the caller passing lower case.
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Set anew after each character, so only the one right after an underscore can be raised.
        // "ab_cd" gives "Ab_Cd", but in "ab_2c" the digit uses up the flag and 'c' stays small.
        // Two underscores in a row leave it set for the letter that follows.
        start = c == '_';
    }
    return name;
}

}  // namespace korvane::vm
