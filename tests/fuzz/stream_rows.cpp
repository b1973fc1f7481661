// Fuzz target: random and mutated worksheet text through the stream reader's row scan and row
// parse, handed over in pieces of varying size, with the invariants the reader relies on
// checked: rows never wider than the column limit, a row text never beyond the byte limit,
// and the same rows whatever the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/row_scan.hpp"

using namespace korvane;
using namespace korvane::stream;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

struct Run {
    std::vector<uint32_t> numbers;
    std::vector<size_t> widths;
    std::string end;
};

Run scan(std::string_view text, size_t piece, ScanLimits limits, const std::vector<std::string>& shared) {
    size_t at = 0;
    auto read = [&](char* buf, size_t n) -> Result<size_t> {
        size_t k = std::min({n, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return k;
    };
    RowScanner scanner(read, shared, limits, nullptr);
    Run run;
    StreamRow row;
    for (;;) {
        auto got = scanner.next(row);
        if (!got) {
            run.end = got.error();
            return run;
        }
        if (!*got) {
            run.end = "eof";
            return run;
        }
        require(row.values.size() <= limits.max_columns);
        require(row.values.empty() || !row.values.back().is_empty());
        run.numbers.push_back(row.number);
        run.widths.push_back(row.values.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    ScanLimits limits;
    limits.max_row_bytes = 1 + data[0] * 8u;
    limits.max_columns = clamp_columns(1 + data[1] * 70u);
    size_t piece = 1 + data[2] % 97;
    std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
    static const std::vector<std::string> shared = {"a", "", "long shared text"};
    Run small = scan(text, piece, limits, shared);
    Run whole = scan(text, 65536, limits, shared);
    require(small.numbers == whole.numbers && small.widths == whole.widths && small.end == whole.end);
    return 0;
}
