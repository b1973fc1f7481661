/*
 * Writes rows into a temporary package and moves it to the destination only once it is complete.
 * Creation checks the limits before it makes the file, then starts the package in it. Each row
 * passes admission, is written under the next row number and is counted only after that. Closing
 * runs its steps in a fixed order, and a failed step skips the rest and removes the file.
 */
#include "stream/stream_writer.hpp"

#include "stream/sheet_package.hpp"
#include "writer/atomic_output.hpp"

namespace korvane::stream {

// Members are destroyed in reverse, so the package writer goes before the file whose descriptor it
// uses. It is optional so that it can be dropped while the file is still needed.
struct StreamWriterCore::Output {
    writer::TemporaryOutput temp;
    std::optional<SheetPackageWriter> zip;
};

namespace {

StreamFailure value_error(std::string text) { return StreamFailure{FailureKind::Value, Failure(std::move(text))}; }
StreamFailure os_error(Failure text) { return StreamFailure{FailureKind::OS, Failure(std::move(text))}; }

}  // namespace

StreamWriterCore::StreamWriterCore(std::string path, WriterLimits limits)
    : path_(std::move(path)), admission_(limits) {}

StreamWriterCore::~StreamWriterCore() { abort(); }

std::expected<std::unique_ptr<StreamWriterCore>, StreamFailure> StreamWriterCore::create(
    const std::string& path, std::optional<uint64_t> max_pending_bytes, std::optional<uint64_t> max_rows,
    std::optional<uint64_t> max_columns) {
    if (max_pending_bytes && *max_pending_bytes == 0)
        return std::unexpected(value_error("max_pending_bytes must be greater than zero"));
    if (max_rows && *max_rows == 0) return std::unexpected(value_error("max_rows must be greater than zero"));
    if (max_columns && *max_columns == 0) return std::unexpected(value_error("max_columns must be greater than zero"));

    WriterLimits limits;
    limits.max_pending_bytes = max_pending_bytes.value_or(kDefaultMaxPendingBytes);
    limits.max_rows = max_rows;
    limits.max_columns = max_columns;

    auto temp = writer::create_atomic_output_temp(path);
    if (!temp) return std::unexpected(os_error(std::move(temp.error())));
    auto zip = SheetPackageWriter::start(temp->fd());
    if (!zip) {
        // No writer object exists yet whose destructor would remove the file.
        temp->remove();
        return std::unexpected(os_error(std::move(zip.error())));
    }
    std::unique_ptr<StreamWriterCore> w(new StreamWriterCore(path, limits));
    w->out_.reset(new Output{std::move(*temp), std::move(*zip)});
    w->open_ = true;
    return w;
}

std::expected<std::unique_ptr<StreamWriterCore>, StreamFailure> StreamWriterCore::create_bounded(
    const std::string& path, uint64_t max_row_bytes, uint64_t max_work_bytes, uint64_t max_rows,
    uint64_t max_columns) {
    if (max_row_bytes == 0 || max_work_bytes == 0)
        return std::unexpected(value_error("max_row_bytes and max_work_bytes must be greater than zero"));
    if (max_columns < 1 || max_columns > 16'384 || max_rows < 1 || max_rows > kGridRows)
        return std::unexpected(value_error("bounded writer requires 1..1048576 rows and 1..16384 columns"));
    auto w = create(path, max_work_bytes, max_rows, max_columns);
    if (!w) return w;
    // create() takes the cumulative limit but not the per-row one, so admission is rebuilt with
    // both. No row has been admitted yet, so no count is lost.
    WriterLimits limits = (*w)->admission_.limits();
    limits.max_row_bytes = max_row_bytes;
    (*w)->admission_ = RowAdmission(limits);
    return w;
}

std::optional<StreamFailure> StreamWriterCore::begin_row() const {
    if (!open_) return value_error("stream writer is closed");
    return admission_.check_row();
}

std::optional<StreamFailure> StreamWriterCore::write_row(const PendingRow& row) {
    if (!open_) return value_error("stream writer is closed");
    if (auto f = admission_.check_complete(row)) return f;
    // Row numbers start at 1: with two rows committed, this one is written as 3. A refusal by
    // check_complete leaves the writer open, but a failed write ends it, since part of the row may
    // already be in the archive.
    if (auto st = out_->zip->write_row(admission_.row_count() + 1, row.values, row.styles); !st) {
        abort();
        return os_error(std::move(st.error()));
    }
    admission_.commit(row);
    return std::nullopt;
}

std::optional<StreamFailure> StreamWriterCore::append(std::span<const types::Variant> values) {
    if (auto f = begin_row()) return f;
    PendingRow row;
    for (const auto& v : values) {
        uint64_t est = estimated_item_bytes(v.is_str(), v.is_str() ? v.as_str().size() : 0);
        // The estimate is checked before the value is put into the row. The row is local, so a
        // refused item drops the whole row and nothing reaches the package.
        if (auto f = admission_.check_item(row, est)) return f;
        if (auto f = admission_.accept(row, v)) return f;
    }
    return write_row(row);
}

std::optional<StreamFailure> StreamWriterCore::close() {
    if (!open_) return std::nullopt;
    // Cleared first, so a second close() returns nothing even after a failed one.
    open_ = false;
    admission_.reset_pending();
    Output& o = *out_;
    Status st = o.zip->finish();
    // Dropped while the descriptor is still open. The sync comes before publishing so that the
    // destination name does not point at data not yet flushed.
    o.zip.reset();
    if (st) st = o.temp.sync();
    if (st) st = o.temp.close_file();
    if (st) st = writer::publish_atomic_output(path_, o.temp);
    if (!st) {
        o.temp.remove();
        return os_error(std::move(st.error()));
    }
    return std::nullopt;
}

void StreamWriterCore::abort() {
    open_ = false;
    admission_.reset_pending();
    if (!out_) return;
    out_->zip.reset();
    // A published file is the caller's result and stays. The destructor also comes through here
    // after a failure, so remove() can be called twice.
    if (!out_->temp.published()) out_->temp.remove();
}

}  // namespace korvane::stream
