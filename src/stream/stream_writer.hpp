// The stream writer's core: a one-sheet .xlsx package written row by row into a temporary file
// beside the destination and published over it in one rename at close. Abort, a failed write
// and destruction of an open writer remove the temporary file. The Python class StreamWriter
// is a thin layer over StreamWriterCore: it admits each row item by item through admission()
// (see row_admission.hpp) and hands the admitted row to write_row.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "stream/failure.hpp"
#include "stream/row_admission.hpp"
#include "types/variant.hpp"

namespace korvane::stream {

class StreamWriterCore {
public:
    // Legacy mode: max_pending_bytes defaults to 64 MiB; a limit given as 0 is refused
    // (ValueError); then the temporary file and the fixed parts (OSError).
    static std::expected<std::unique_ptr<StreamWriterCore>, StreamFailure> create(
        const std::string& path, std::optional<uint64_t> max_pending_bytes, std::optional<uint64_t> max_rows,
        std::optional<uint64_t> max_columns);
    // Bounded mode: separate per-row and cumulative limits, rows and columns within the grid.
    static std::expected<std::unique_ptr<StreamWriterCore>, StreamFailure> create_bounded(
        const std::string& path, uint64_t max_row_bytes, uint64_t max_work_bytes, uint64_t max_rows,
        uint64_t max_columns);
    ~StreamWriterCore();  // an open writer is aborted

    // Before the items of a row: a closed writer (ValueError), then the row limit.
    std::optional<StreamFailure> begin_row() const;
    const RowAdmission& admission() const { return admission_; }
    // After the items: the empty-row check, then the row is written and counted. A write
    // failure aborts the writer (OSError).
    std::optional<StreamFailure> write_row(const PendingRow& row);
    // The whole append for callers that already hold converted values.
    std::optional<StreamFailure> append(std::span<const types::Variant> values);

    // Finishes, syncs and publishes; nothing when already closed. A failure removes the
    // temporary file (OSError); the writer is closed either way.
    std::optional<StreamFailure> close();
    // Drops the archive and removes the temporary file; safe after close or failure.
    void abort();

    bool closed() const { return !open_; }
    uint64_t row_count() const { return admission_.row_count(); }
    uint64_t pending_bytes() const { return admission_.pending_bytes(); }
    const WriterLimits& limits() const { return admission_.limits(); }

private:
    struct Output;
    StreamWriterCore(std::string path, WriterLimits limits);

    std::string path_;
    RowAdmission admission_;
    std::unique_ptr<Output> out_;
    bool open_ = false;
};

}  // namespace korvane::stream
