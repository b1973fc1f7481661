/*
 * Turns one worksheet of a package into rows handed out one at a time, with the scan on a detached
 * thread. Opening checks the limits and resolves the sheet on the caller's thread, then gives the
 * worker a job with its own copies. The worker opens the archive again, gathers rows into batches
 * and sends them over the channel, with one closing message after them unless the receiver has
 * gone. The receiving side swaps a batch in, hands its rows out by index and ends at the first
 * outcome that is not a row. An open receiver is what marks the reader as running, so closing it
 * both ends the reader and stops the worker.
 */
#include "stream/stream_reader.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "base/numtext.hpp"
#include "reader/reader.hpp"
#include "stream/ods_scan.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::stream {

namespace {

constexpr std::string_view kOdsContentPart = "content.xml";
constexpr std::string_view kInternalPrefix = "korvane internal error while streaming worksheet rows: ";
constexpr std::string_view kWorkerVanished =
    "korvane internal error: stream worker stopped before the end of the worksheet; rows may be missing";

// The most rows, and roughly the most bytes of values, that one message carries.
constexpr size_t kBatchRows = 256;
// Rows averaging more than 1 KiB reach this bound before the row bound (256 * 1024 / 256 = 1024).
// The test follows the adding of a row, so the last row may carry a batch past it.
constexpr size_t kBatchBytes = 256 * 1024;
// A batch the receiver waits for goes once its first row is this old, so that a slow scan hands
// over the rows it has found without keeping them until the batch is full.
constexpr std::chrono::microseconds kBatchAge{500};

// A row's size for the batch bound: its values and the text they hold.
size_t row_bytes(const StreamRow& row) {
    // An estimate for batching, not a memory limit: spare vector capacity is not counted.
    size_t n = sizeof(StreamRow) + row.values.size() * sizeof(types::Variant) + row.kinds.size();
    for (const types::Variant& v : row.values)
        if (v.is_str()) n += v.as_str().size();
    return n;
}

StreamMsg final_msg(StreamMsg::Kind kind, Failure text = {}) {
    StreamMsg m;
    m.kind = kind;
    m.text = std::move(text);
    return m;
}

// The scan proper; returns the text of a failure, or nothing after the end of the part or
// when the receiving end went away.
Status scan_and_send(const WorkerJob& job, MsgChannel::Sender& sender, bool& receiver_gone) {
    // Tested before any file work. The failure code, not the text, is what lets receive() report a
    // cancellation instead of a read error.
    if (job.cancellation && job.cancellation->load(std::memory_order_relaxed)) return fail(FailureCode::ReaderCanceled, std::string(kStreamCanceled));
    auto archive = zip::ZipArchive::open_file(job.path);
    if (!archive) return fail(std::move(archive.error()));
    if (auto st = reader::validate_zip_archive(*archive); !st) return st;

    // Gathers rows into batches: one goes when it is full, when the receiver waits on an empty
    // channel and the batch has waited kBatchAge, and before the scan's end or failure (rows read
    // before a failure stay delivered).
    auto send_all = [&](auto& scanner) -> Status {
        StreamMsg msg;
        msg.kind = StreamMsg::Kind::Rows;
        size_t bytes = 0;
        std::chrono::steady_clock::time_point opened;  // when the batch's first row was read
        // False means that the receiver has gone. An empty batch counts as success and is not
        // sent, because receive() throws on a Rows message without rows. The swap leaves a fresh
        // reserved vector in msg for the next batch.
        auto flush = [&]() {
            if (msg.rows.empty()) return true;
            StreamMsg out;
            out.kind = StreamMsg::Kind::Rows;
            out.rows.reserve(kBatchRows);
            std::swap(out.rows, msg.rows);
            bytes = 0;
            if (sender.send(std::move(out))) return true;
            receiver_gone = true;
            return false;
        };
        msg.rows.reserve(kBatchRows);
        for (;;) {
            StreamRow row;
            auto got = scanner.next(row);
            if (!got) {
                // The gathered rows go first so that they arrive ahead of the Error message. If
                // the receiver has gone, the failure is dropped, as nobody is left to read it.
                if (!flush()) return {};
                return fail(std::move(got.error()));
            }
            if (!*got) {
                (void)flush();
                return {};
            }
            if (msg.rows.empty()) opened = std::chrono::steady_clock::now();
            bytes += row_bytes(row);
            msg.rows.push_back(std::move(row));
            // The clock is read here only when neither bound is met and the receiver is waiting,
            // so a busy receiver costs no clock call per row.
            if (msg.rows.size() >= kBatchRows || bytes >= kBatchBytes ||
                (sender.receiver_waiting() && std::chrono::steady_clock::now() - opened >= kBatchAge)) {
                if (!flush()) return {};
            } else if (!sender.receiver_alive()) {
                // Without this test a worker whose batch is still filling would go on scanning for
                // a closed reader until its next send.
                receiver_gone = true;
                return {};
            }
        }
    };

    if (job.ods_table) {
        auto entry = archive->open_entry(std::string_view(job.part));
        if (!entry) return fail(std::move(entry.error()));
        zip::EntryReader part = std::move(*entry);
        // Declaration order matters: scanner reads through ahead and ahead through part, both by
        // reference, and reverse destruction takes each one down before its source.
        ReadAhead ahead([&part](char* buf, size_t n) { return part.read(buf, n); });
        OdsRowScanner scanner([&ahead](char* buf, size_t n) { return ahead.read(buf, n); }, *job.ods_table,
                              job.ods_sheet_name, job.limits, job.cancellation.get());
        return send_all(scanner);
    }

    std::vector<std::string> shared;
    // Shared strings and styles are both optional; a package without them leaves the vectors
    // empty. They are loaded before the first row is scanned, because cells refer to them by
    // index.
    if (archive->index_of("xl/sharedStrings.xml")) {
        auto text = reader::zip_read_text_for_stream(*archive, "xl/sharedStrings.xml", reader::kSheetXmlLimits);
        if (!text) return fail(std::move(text.error()));
        shared = reader::xlsx_shared_strings(*text);
        if (auto st = reader::validate_shared_strings(shared); !st) return st;
    }
    // The kind of each cell format's number format: numbers under date formats read as dates.
    std::vector<reader::NumberFormatKind> xf_kinds;
    if (archive->index_of("xl/styles.xml")) {
        auto text = reader::zip_read_text_for_stream(*archive, "xl/styles.xml");
        if (!text) return fail(std::move(text.error()));
        xf_kinds = reader::number_format_kinds_by_xf(*text);
    }

    auto entry = archive->open_entry(std::string_view(job.part));
    if (!entry) return fail(std::move(entry.error()));
    zip::EntryReader part = std::move(*entry);
    // The part is inflated on a thread of its own while this one scans the rows.
    ReadAhead ahead([&part](char* buf, size_t n) { return part.read(buf, n); });
    RowScanner scanner([&ahead](char* buf, size_t n) { return ahead.read(buf, n); }, shared, job.limits,
                       job.cancellation.get(), xf_kinds);
    return send_all(scanner);
}

}  // namespace

bool sheet_name_matches(std::string_view stored, std::string_view wanted) {
    return reader::sheet_key(stored) == reader::sheet_key(wanted);
}

// Goes from name to relationship id to part, not by position: a sheet declared with rId3 gets the
// target stored under rId3, wherever it stands in the workbook's order.
Result<std::string> locate_worksheet_part(const std::string& path, const std::optional<std::string>& sheet,
                                          bool* date1904) {
    auto archive = zip::ZipArchive::open_file(path);
    if (!archive) return fail(std::move(archive.error()));
    if (auto st = reader::validate_zip_archive(*archive); !st) return fail(std::move(st.error()));

    auto workbook = reader::zip_read_text_for_stream(*archive, "xl/workbook.xml");
    if (!workbook) return fail(std::move(workbook.error()));
    if (auto st = reader::validate_workbook_sheet_elements(*workbook); !st) return fail(std::move(st.error()));
    std::vector<reader::SheetDecl> sheets = reader::xlsx_workbook_sheets(*workbook);
    if (auto st = reader::validate_workbook_sheets(sheets); !st) return fail(std::move(st.error()));
    // Set before the relationships are read, so it may have been written even when a later step
    // fails.
    if (date1904) *date1904 = reader::xlsx_workbook_date1904(*workbook);

    auto rels_text = reader::zip_read_text_for_stream(*archive, "xl/_rels/workbook.xml.rels");
    if (!rels_text) return fail(std::move(rels_text.error()));
    auto rels = reader::xlsx_worksheet_rels(*rels_text);
    if (!rels) return fail(std::move(rels.error()));

    const reader::SheetDecl* chosen = nullptr;
    if (!sheet) {
        if (sheets.empty()) return fail("Workbook has no sheets");
        chosen = &sheets.front();
    } else {
        for (const auto& s : sheets) {
            if (sheet_name_matches(s.name, *sheet)) {
                chosen = &s;
                break;
            }
        }
        if (!chosen) return fail("unknown sheet: " + *sheet);
    }
    auto target = rels->find(chosen->relationship_id);
    if (target == rels->end()) return fail("worksheet relationship is missing for " + chosen->name);
    return reader::resolve_xlsx_target(target->second);
}

// The index rests on ods_table_names ending its list at the wanted table: for tables A, B, C and
// wanted B the list is A, B, which gives index 2 - 1 = 1. A last name that does not match
// therefore means that the sheet was not found.
Result<std::pair<uint32_t, std::string>> locate_ods_table(const std::string& path,
                                                          const std::optional<std::string>& sheet) {
    auto archive = zip::ZipArchive::open_file(path);
    if (!archive) return fail(std::move(archive.error()));
    if (auto st = reader::validate_zip_archive(*archive); !st) return fail(std::move(st.error()));
    auto entry = archive->open_entry(std::string_view(kOdsContentPart));
    if (!entry) return fail(std::string(kOdsContentPart) + ": " + entry.error().text());
    zip::EntryReader part = std::move(*entry);
    auto names = ods_table_names([&part](char* buf, size_t n) { return part.read(buf, n); }, sheet);
    if (!names) return fail(std::move(names.error()));
    if (!sheet) {
        if (names->empty()) return fail("Workbook has no sheets");
        return std::pair<uint32_t, std::string>(0, std::move(names->front()));
    }
    if (names->empty() || !sheet_name_matches(names->back(), *sheet)) return fail("unknown sheet: " + *sheet);
    return std::pair<uint32_t, std::string>(static_cast<uint32_t>(names->size() - 1), std::move(names->back()));
}

// An exception leaving a thread's function would terminate the process, so both the scan and the
// final send are guarded. Job and sender are held by value and go when the function returns.
void stream_rows(WorkerJob job, MsgChannel::Sender sender) {
    StreamMsg last;
    try {
        bool receiver_gone = false;
        Status st = scan_and_send(job, sender, receiver_gone);
        // No closing message is due once the receiver has gone; an unset flag with a good status
        // means that the whole sheet was sent.
        if (receiver_gone) return;
        last = st ? final_msg(StreamMsg::Kind::Eof) : final_msg(StreamMsg::Kind::Error, std::move(st.error()));
    } catch (const std::exception& e) {
        last = final_msg(StreamMsg::Kind::Internal, Failure(std::string(kInternalPrefix) + e.what()));
    } catch (...) {
        last = final_msg(StreamMsg::Kind::Internal, Failure(std::string(kInternalPrefix) + "unknown panic payload"));
    }
    try {
        (void)sender.send(std::move(last));
    } catch (...) {
        // Nothing more can be reported; the receiver sees the sender gone.
    }
}

std::expected<std::unique_ptr<StreamReaderCore>, StreamFailure> StreamReaderCore::open(const std::string& path,
                                                                                      const ReaderOptions& o) {
    // Argument errors are of kind Value and come before the file is touched; failures to locate
    // the sheet are of kind OS. Zero is refused and not read as "no limit", which is what an unset
    // option means for max_rows and timeout_ms.
    auto refuse = [](std::string text) {
        return std::unexpected(StreamFailure{FailureKind::Value, Failure(std::move(text))});
    };
    if (o.max_rows && *o.max_rows == 0) return refuse("max_rows must be greater than zero");
    if (o.max_row_bytes && *o.max_row_bytes == 0) return refuse("max_row_bytes must be greater than zero");
    if (o.max_columns && *o.max_columns == 0) return refuse("max_columns must be greater than zero");
    if (o.timeout_ms && *o.timeout_ms == 0) return refuse("timeout_ms must be greater than zero");

    WorkerJob job;
    bool date1904 = false;
    if (reader::input_format(path) == reader::InputFormat::OpenDocument) {
        auto table = locate_ods_table(path, o.sheet);
        if (!table) return std::unexpected(StreamFailure{FailureKind::OS, std::move(table.error())});
        job.part = std::string(kOdsContentPart);
        job.ods_table = table->first;
        job.ods_sheet_name = std::move(table->second);
    } else {
        auto part = locate_worksheet_part(path, o.sheet, &date1904);
        if (!part) return std::unexpected(StreamFailure{FailureKind::OS, std::move(part.error())});
        job.part = std::move(*part);
    }
    job.path = path;
    // These two limits travel with the job to the scanner. The row count and the timeout stay with
    // the reader, which applies them in next() and receive().
    job.limits.max_row_bytes = o.max_row_bytes.value_or(kDefaultMaxRowBytes);
    job.limits.max_columns = clamp_columns(o.max_columns.value_or(kGridColumns));
    job.cancellation = o.cancellation;

    std::unique_ptr<StreamReaderCore> r(new StreamReaderCore());
    r->max_rows_ = o.max_rows;
    r->timeout_ms_ = o.timeout_ms;
    r->cancellation_ = o.cancellation;
    r->date1904_ = date1904;
    auto [sender, receiver] = MsgChannel::make();
    r->receiver_ = std::move(receiver);
    // The worker holds no pointer to the reader, only the job, the sender and the shared
    // cancellation flag, so the reader can be destroyed without a join.
    std::thread(stream_rows, std::move(job), std::move(sender)).detach();
    return r;
}

StreamReaderCore::~StreamReaderCore() = default;

// The caller holds m_ and has found the receiver open, which is why the first reason stays. Rows
// not yet handed out are dropped. Only a view of the reason is kept, so it must be a string
// literal.
void StreamReaderCore::end(std::string_view reason) {
    receiver_.close();
    batch_.clear();
    next_row_ = 0;
    reason_ = reason;
}

// The mutex stays locked during the wait in receive(), so calls from other threads that take it,
// close() included, wait as well.
StreamReaderCore::Step StreamReaderCore::next(StreamRow& row, StreamFailure& failure) {
    std::lock_guard lock(m_);
    if (!receiver_.open()) return Step::Stop;
    // Comes before the batch is looked at, so a cancellation also discards rows already received.
    if (cancellation_ && cancellation_->load(std::memory_order_relaxed)) {
        end("canceled");
        failure = {FailureKind::Interrupted, Failure("workbook stream was canceled")};
        return Step::Failed;
    }
    if (next_row_ == batch_.size()) {
        std::optional<Step> step = receive(failure);
        if (step) return *step;
    }
    // Tested once a further row is at hand. With max_rows 3, a sheet of three rows ends as "eof"
    // on the fourth call, while a sheet of four ends as "max_rows", so that reason means rows were
    // left over.
    if (max_rows_ && rows_read_ >= *max_rows_) {
        end("max_rows");
        return Step::Stop;
    }
    ++rows_read_;
    // The swap avoids a copy. The caller's former row lies in the used slot, which the advanced
    // index does not visit again.
    std::swap(row, batch_[next_row_++]);
    return Step::Row;
}

// Waits for the next message: a batch of rows goes into batch_ (nothing returned), anything
// else ends the reader with its outcome.
std::optional<StreamReaderCore::Step> StreamReaderCore::receive(StreamFailure& failure) {
    std::optional<std::chrono::milliseconds> wait;
    if (timeout_ms_) {
        // Waits beyond the clock's range are as good as unlimited.
        constexpr uint64_t kMaxMs = 1ULL << 40;
        // 2^40 ms is about 34.8 years, or 1.1e18 ns, which still fits a signed 64-bit count
        // (9.2e18). The wait applies to each message, not to the stream as a whole.
        if (*timeout_ms_ < kMaxMs) wait = std::chrono::milliseconds(static_cast<int64_t>(*timeout_ms_));
    }
    RecvStatus got = receiver_.recv(msg_, wait);
    // The dereference below relies on recv reporting Timeout only when a wait was set.
    if (got == RecvStatus::Timeout) {
        end("timeout");
        std::string text = "stream reader timed out after ";
        append_uint(text, *timeout_ms_);
        text += " ms";
        failure = {FailureKind::Timeout, Failure(std::move(text))};
        return Step::Failed;
    }
    // A normal end has its own message, so a bare disconnect is a failure; taking it for the end
    // would pass off a cut-short sheet as complete.
    if (got == RecvStatus::Disconnected) {
        end("internal_error");
        failure = {FailureKind::Internal, Failure(std::string(kWorkerVanished))};
        return Step::Failed;
    }
    switch (msg_.kind) {
        case StreamMsg::Kind::Rows:
            // next() reads batch_[0] right after this call, so an empty batch must not get
            // through.
            if (msg_.rows.empty()) throw InternalFailure("stream batch without rows");
            std::swap(batch_, msg_.rows);
            next_row_ = 0;
            return std::nullopt;
        case StreamMsg::Kind::Eof:
            end("eof");
            return Step::Stop;
        case StreamMsg::Kind::Error:
            // The worker may notice the flag before next() does; both paths give the same reason
            // and failure kind.
            if (msg_.text.is(FailureCode::ReaderCanceled)) {
                end("canceled");
                failure = {FailureKind::Interrupted, std::move(msg_.text)};
            } else {
                end("read_error");
                failure = {FailureKind::OS, std::move(msg_.text)};
            }
            return Step::Failed;
        case StreamMsg::Kind::Internal:
            end("internal_error");
            failure = {FailureKind::Internal, std::move(msg_.text)};
            return Step::Failed;
    }
    throw InternalFailure("unknown stream message kind");
}

bool StreamReaderCore::ready() const {
    std::lock_guard lock(m_);
    return !receiver_.open() || next_row_ < batch_.size();
}

void StreamReaderCore::close() {
    std::lock_guard lock(m_);
    if (receiver_.open()) end("closed");
}

bool StreamReaderCore::closed() const {
    std::lock_guard lock(m_);
    return !receiver_.open();
}

// The view points at a literal, so it stays valid after the lock is released and after the reader
// is destroyed.
std::optional<std::string_view> StreamReaderCore::termination_reason() const {
    std::lock_guard lock(m_);
    return reason_;
}

// An unset reason compares unequal to the text, so a running reader gives false.
bool StreamReaderCore::limit_reached() const {
    std::lock_guard lock(m_);
    return reason_ == "max_rows";
}

// Counts rows handed out, not received: after one next() on a batch of 256 it is 1.
uint64_t StreamReaderCore::rows_read() const {
    std::lock_guard lock(m_);
    return rows_read_;
}

}  // namespace korvane::stream
