// Reading one archive entry's bytes under a read budget: the entry readers of
// reader/entry_reader.hpp read through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "reader/budget.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::reader {

// An entry's decompressed-byte reader under the budget: a budget check before and after every
// read of the underlying reader (its message ends the read), and at most kMaxZipReadBytes
// bytes taken from the entry.
class BudgetedRead {
public:
    BudgetedRead(zip::EntryReader reader, const ReadBudget& budget);
    // Up to n bytes; 0 at the end (or at the cap).
    Result<size_t> read(char* buf, size_t n);
    // Everything that is left, appended to out.
    Status read_to_end(std::string& out);

private:
    zip::EntryReader reader_;
    const ReadBudget& budget_;
    uint64_t taken_ = 0;
};

}  // namespace korvane::reader
