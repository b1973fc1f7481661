// The stream reader's core: locating the worksheet part of a package (or the table of an .ods
// content part), the background worker that scans it and sends its rows over a channel of
// capacity 2, and the receiving side that turns each message into rows, a stop or a failure
// and keeps the termination reason. The Python class StreamReader is a thin layer over
// StreamReaderCore.
//
// The worker sends rows in small batches (a few hundred rows or a few hundred KiB at most), so
// that the hand-over between the threads is paid once per batch rather than once per row. While
// the receiver waits on an empty channel, a batch goes once its first row is half a millisecond
// old, so a caller does not wait long for rows that the worker already holds.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "reader/reader.hpp"
#include "stream/channel.hpp"
#include "stream/failure.hpp"
#include "stream/row_scan.hpp"

namespace korvane::stream {

// One message from the worker: zero or more Rows messages (each with at least one row, in
// sheet order), then one Error, Internal or Eof (unless the receiving end went away first).
struct StreamMsg {
    enum class Kind : uint8_t { Rows, Error, Internal, Eof };
    Kind kind = Kind::Eof;
    std::vector<StreamRow> rows;  // Rows
    Failure text;                 // Error, Internal
};

using MsgChannel = Channel<StreamMsg, 2>;

// Finds the archive entry name of the chosen worksheet: the first sheet when no name is
// given, else the first whose name matches with ASCII letters compared without regard to
// case. Failures carry the reader's texts, "Workbook has no sheets", "unknown sheet: {}" and
// "worksheet relationship is missing for {}". `date1904`, when given, receives the workbook's
// date system (true for the 1904 system).
Result<std::string> locate_worksheet_part(const std::string& path, const std::optional<std::string>& sheet,
                                          bool* date1904 = nullptr);

// For an .ods package: the position of the chosen table among the table elements of its
// content part and its sheet name, with the same choice and failure texts as
// locate_worksheet_part.
Result<std::pair<uint32_t, std::string>> locate_ods_table(const std::string& path,
                                                          const std::optional<std::string>& sheet);

// Sheet-name matching of the stream reader: the names' sheet keys (full lower-casing) are equal,
// as a sheet argument of the workbook API finds its sheet.
bool sheet_name_matches(std::string_view stored, std::string_view wanted);

// What the worker needs; it owns its copies.
struct WorkerJob {
    std::string path;
    std::string part;
    std::optional<uint32_t> ods_table;  // set for an .ods package: the table to scan in part
    std::string ods_sheet_name;         // and its sheet name
    ScanLimits limits;
    reader::CancelFlag cancellation;
};

// The worker body: sets up (cancellation check, archive, guard, shared strings, the part's
// reader), scans and sends. Catches every exception and sends it as an Internal message.
void stream_rows(WorkerJob job, MsgChannel::Sender sender);

struct ReaderOptions {
    std::optional<std::string> sheet;
    std::optional<uint64_t> max_rows;
    std::optional<uint64_t> max_row_bytes;
    std::optional<uint64_t> max_columns;
    std::optional<uint64_t> timeout_ms;
    reader::CancelFlag cancellation;
};

class StreamReaderCore {
public:
    // Checks the limits (ValueError texts), locates the worksheet part (OSError with the
    // failure's text) and starts the detached worker.
    static std::expected<std::unique_ptr<StreamReaderCore>, StreamFailure> open(const std::string& path,
                                                                                 const ReaderOptions& options);
    ~StreamReaderCore();

    enum class Step : uint8_t { Row, Stop, Failed };
    // The next row into row (Row), the end of iteration (Stop), or a failure into failure
    // (Failed). Every outcome but a row ends the reader.
    Step next(StreamRow& row, StreamFailure& failure);
    // Whether next() returns at once, without waiting for the worker: a received row is still
    // to be handed out, or the reader has ended.
    bool ready() const;
    // Ends a running reader with the reason "closed"; an ended reader keeps its reason.
    void close();

    bool closed() const;
    std::optional<std::string_view> termination_reason() const;
    bool limit_reached() const;
    uint64_t rows_read() const;
    // Whether the workbook counts dates in the 1904 system (an .ods never does).
    bool date1904() const { return date1904_; }

private:
    StreamReaderCore() = default;
    void end(std::string_view reason);
    std::optional<Step> receive(StreamFailure& failure);

    mutable std::mutex m_;
    MsgChannel::Receiver receiver_;
    std::optional<uint64_t> max_rows_;
    std::optional<uint64_t> timeout_ms_;
    std::optional<std::string_view> reason_;
    uint64_t rows_read_ = 0;
    bool date1904_ = false;
    reader::CancelFlag cancellation_;
    StreamMsg msg_;  // receive slot, reused
    // The rows of the last batch received, handed out from `next_row_` on.
    std::vector<StreamRow> batch_;
    size_t next_row_ = 0;
};

}  // namespace korvane::stream
