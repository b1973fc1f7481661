// Built-in math functions: Log, Exp, Sin, Cos, Tan, Atn, Rnd, Hex and Oct. Arithmetic is in
// 64-bit floats and the results are Floats, except Hex and Oct, which give texts.
//
// Rnd draws from the per-thread generator behind the worksheet's random arrays
// (formula/functions/random.hpp): Rnd and Rnd(n > 0) draw the next number, Rnd(0) repeats the
// number this interpreter drew last, and Rnd(n < 0) seeds the generator from n before drawing,
// so that the same n always gives the same number and the same sequence after it.
#include <bit>
#include <cmath>

#include "formula/functions/random.hpp"
#include "vm/builtins_internal.hpp"
#include "vm/failures.hpp"

namespace korvane::vm::builtins {
namespace {

using types::Variant;

Result<Variant> fn_log(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    if (!(x > 0.0)) return fail(vba_failure(VbaError::InvalidCall));
    return Variant::float_(std::log(x));
}

Result<Variant> fn_exp(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    const double r = std::exp(x);
    if (std::isinf(r)) return fail(overflow_failure());
    return Variant::float_(r);
}

Result<Variant> fn_sin(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(std::sin(x));
}

Result<Variant> fn_cos(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(std::cos(x));
}

Result<Variant> fn_tan(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(std::tan(x));
}

Result<Variant> fn_atn(Call& c) {
    KV_ASSIGN(x, number(c.vals[0]));
    return Variant::float_(std::atan(x));
}

// A generator state from the bits of a seed number (splitmix64's finaliser), never 0, which
// the generator reads as "not seeded yet".
uint64_t state_from_seed(double seed) {
    uint64_t z = std::bit_cast<uint64_t>(seed) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z == 0 ? 1 : z;
}

Result<Variant> fn_rnd(Call& c) {
    double n = 1.0;
    if (!c.vals.empty() && !c.vals[0].is_empty()) {
        KV_ASSIGN(x, number(c.vals[0]));
        n = x;
    }
    if (n == 0.0 && c.vm.last_rnd) return Variant::float_(*c.vm.last_rnd);
    if (n < 0.0) formula::eval::set_rand_state(state_from_seed(n));
    const double r = formula::eval::next_rand_f64();
    c.vm.last_rnd = r;
    return Variant::float_(r);
}

// Hex and Oct: the number rounded half to even; a negative one in Long range as its 32-bit
// two's complement, a larger one as its 64-bit two's complement. A number that no 64-bit
// integer holds overflows.
Result<Variant> radix_text(const Variant& v, unsigned bits_per_digit) {
    KV_ASSIGN(x, number(v));
    if (!(x >= -kTwoPow63 && x < kTwoPow63)) return fail(overflow_failure());
    const int64_t n = round_half_even_i64(x);
    // A negative number shows its two's complement in its type's width: 16 bits for an Integer
    // (Hex(CInt(-1)) is FFFF), 32 for a Long and any other number in a Long's range.
    const uint64_t bits = n < 0 && vba_integer_type(v) == kVbaInteger ? uint64_t{static_cast<uint16_t>(n)}
                          : n < 0 && n >= INT32_MIN                  ? uint64_t{static_cast<uint32_t>(n)}
                                                                     : static_cast<uint64_t>(n);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buf[24];
    size_t at = sizeof buf;
    uint64_t rest = bits;
    const uint64_t mask = (uint64_t{1} << bits_per_digit) - 1;
    do {
        buf[--at] = kDigits[rest & mask];
        rest >>= bits_per_digit;
    } while (rest != 0);
    return Variant::str(std::string(buf + at, sizeof buf - at));
}

Result<Variant> fn_hex(Call& c) { return radix_text(c.vals[0], 4); }
Result<Variant> fn_oct(Call& c) { return radix_text(c.vals[0], 3); }

constexpr Entry kEntries[] = {
    {"log", 1, "Log requires 1 argument", fn_log},
    {"exp", 1, "Exp requires 1 argument", fn_exp},
    {"sin", 1, "Sin requires 1 argument", fn_sin},
    {"cos", 1, "Cos requires 1 argument", fn_cos},
    {"tan", 1, "Tan requires 1 argument", fn_tan},
    {"atn", 1, "Atn requires 1 argument", fn_atn},
    {"rnd", 0, "", fn_rnd},
    {"hex", 1, "Hex requires 1 argument", fn_hex},
    {"oct", 1, "Oct requires 1 argument", fn_oct},
};

}  // namespace

std::span<const Entry> math_entries() { return kEntries; }

}  // namespace korvane::vm::builtins
