#include "formula/functions/weekend_mask.hpp"

#include <cmath>
#include <string>

#include "base/numtext.hpp"
#include "base/utf8.hpp"
#include "formula/eval/value_rules.hpp"

namespace korvane::formula::functions {

Result<WeekendMask> parse_weekend_mask(const types::Variant& value) {
    if (value.is_str()) {
        const std::string& s = value.as_str();
        // Only ASCII '0' and '1' are accepted, so a valid mask is exactly seven bytes.
        WeekendMask mask{};
        if (s.size() != 7) return fail("NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters");
        for (size_t i = 0; i < 7; ++i) {
            if (s[i] != '0' && s[i] != '1') return fail("NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters");
            mask[i] = s[i] == '1';
        }
        return mask;
    }
    auto d = formula::eval::to_float(value);
    if (!d) return fail(std::move(d.error()));
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return types::fail_error(types::ExcelError::Num, "NETWORKDAYS.INTL: weekend code must be an integer");
    const uint32_t code = sat_u32(*d);
    WeekendMask mask{};
    if (code >= 1 && code <= 7) {
        // Code 1 is Saturday and Sunday, 2 Sunday and Monday, ... 7 Friday and Saturday.
        const int first = static_cast<int>((code + 4) % 7);  // Monday-first index of the first day
        mask[first] = true;
        mask[(first + 1) % 7] = true;
        return mask;
    }
    if (code >= 11 && code <= 17) {
        // 11 Sunday, 12 Monday, ... 17 Saturday.
        mask[(code - 11 + 6) % 7] = true;
        return mask;
    }
    // An unknown code shows as #NUM!, a malformed mask text as #VALUE!.
    std::string msg = "NETWORKDAYS.INTL: invalid weekend ";
    append_uint(msg, code);
    return types::fail_error(types::ExcelError::Num, std::move(msg));
}

}  // namespace korvane::formula::functions
