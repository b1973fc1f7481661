// RAND, RANDBETWEEN and the generators behind them and RANDARRAY.
#include "formula/functions/random.hpp"

#include <chrono>
#include <cmath>

#include "base/numtext.hpp"
#include "formula/functions/argument_readers.hpp"
#include "formula/functions/numeric_kernel.hpp"
#include "formula/functions/registry.hpp"
#include "types/excel_error.hpp"

namespace korvane::formula::eval {

namespace {

// Zero means unseeded: next_rand_f64 then takes a clock seed, so set_rand_state(0) makes this
// thread's next draw reseed.
thread_local uint64_t RAND_STATE = 0;
// While set, pseudo_rand on this thread uses this count instead of the clock, so repeated draws
// are equal; next_rand_f64 does not consult it.
thread_local std::optional<uint64_t> t_fixed_nanos;

uint64_t clock_seed() noexcept {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns_total < 0) return 0xDEADBEEFCAFE1234ULL;
    const uint64_t s = static_cast<uint64_t>(ns_total / 1'000'000'000);
    const uint64_t ns = static_cast<uint64_t>(ns_total % 1'000'000'000);
    const uint64_t c = (s * 0x5851F42D4C957F2DULL) ^ ns;
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
    // Equal values would XOR to 0, a state the shifts in next_rand_f64 can never leave, so 1
    // stands in.
    return c == kGolden ? 1 : c ^ kGolden;
}

}  // namespace

uint64_t rand_state() noexcept { return RAND_STATE; }
void set_rand_state(uint64_t state) noexcept { RAND_STATE = state; }

double next_rand_f64() noexcept {
    uint64_t x = RAND_STATE;
    if (x == 0) x = clock_seed();
    // Each shift-and-XOR step is invertible, so a non-zero state never becomes 0 and the clock is
    // not read again.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RAND_STATE = x;
    // The top 53 bits fit a double exactly; the largest result is 1 - 2^-53, so 1.0 is never
    // returned.
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// The previous value is kept so that scopes nest; they must end in reverse order on the thread
// that opened them.
ScopedRandClock::ScopedRandClock(uint64_t nanos) noexcept : previous_(t_fixed_nanos) { t_fixed_nanos = nanos; }
ScopedRandClock::~ScopedRandClock() { t_fixed_nanos = previous_; }

}  // namespace korvane::formula::eval

namespace korvane::formula::functions {

double pseudo_rand_at(uint64_t nanos) noexcept {
    const uint64_t s = nanos * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
}

double pseudo_rand() {
    if (eval::t_fixed_nanos) return pseudo_rand_at(*eval::t_fixed_nanos);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return pseudo_rand_at(ns_total < 0 ? 0 : static_cast<uint64_t>(ns_total % 1'000'000'000));
}

namespace {

using eval::CellSource;
using eval::FormulaExpr;
using types::Variant;
using Args = std::span<const FormulaExpr>;

Result<Variant> func_rand(std::string_view, Args, const CellSource&) { return Variant::float_(pseudo_rand()); }

// RANDBETWEEN(bottom, top): both truncated to 64-bit integers; one clock draw scaled over the
// top - bottom + 1 whole numbers, counted in unsigned 64 bits so that even the widest bounds
// keep the result within them.
Result<Variant> func_randbetween(std::string_view, Args args, const CellSource& cells) {
    KV_ASSIGN(b, number_of(args[0], cells));
    KV_ASSIGN(t, number_of(args[1], cells));
    const int64_t bottom = sat_i64(b), top = sat_i64(t);
    if (top < bottom) return types::fail_error(types::ExcelError::Num, "RANDBETWEEN: bottom > top");
    // Unsigned subtraction cannot overflow: the full int64_t range gives 2^64 - 1.
    const uint64_t span = static_cast<uint64_t>(top) - static_cast<uint64_t>(bottom);  // width - 1
    // The 1 is added as a double because in uint64_t the widest span would wrap to 0.
    const double width = static_cast<double>(span) + 1.0;
    // For bounds 1 and 6, span is 5 and width 6; a draw of 0.5 gives offset 3 and the result 4.
    uint64_t offset = sat_u64(std::floor(pseudo_rand() * width));
    if (offset > span) offset = span;  // the product rounded up to the width itself
    // The unsigned sum wraps correctly for a negative bottom: -3 with offset 5 gives 2.
    return Variant::integer(static_cast<int64_t>(static_cast<uint64_t>(bottom) + offset));
}

}  // namespace

void install_random_functions(FunctionRegistry& registry) {
    // func_randbetween reads args[0] and args[1] without checking the count, so its entry must
    // keep requiring two arguments.
    static constexpr FunctionSpec kFamily[] = {
        {"RAND", 0, 0, func_rand},
        {"RANDBETWEEN", 2, 2, func_randbetween},
    };
    registry.install(kFamily);
}

}  // namespace korvane::formula::functions
