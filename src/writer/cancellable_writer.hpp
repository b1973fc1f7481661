// Byte sinks of the package writer: a 64 KiB buffered writer over a downstream (the ZIP
// entry being written), and CancellableWriter, which tests the save's cancellation flag
// before and after every write so that a long worksheet or shared-string part stops at the
// next write once a cancellation was asked for.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::zip {
class ZipWriter;
struct EntryOptions;
}

namespace korvane::writer {

inline constexpr std::string_view kSaveCanceled = "CANCELED: workbook save was canceled";
inline constexpr std::string_view kSaveTimeout = "TIMEOUT: workbook save exceeded its deadline";
inline constexpr size_t kWriterBufferSize = 65536;

// Whether a save must stop: its cancellation flag (failing with `canceled_text`), then the stop
// signal of the work on this thread (base/stop_signal.hpp: a save's deadline, or the interrupt
// of the call that saves), with that signal's failure.
Status save_stop_check(const std::atomic<bool>* cancel, std::string_view canceled_text = kSaveCanceled);

// A byte-stream writer: write() takes what it can and says how many bytes it took.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Result<size_t> write(std::string_view bytes) = 0;
    // Free space of the sink's buffer (0 for an unbuffered sink).
    virtual size_t free_space() const { return 0; }
    // Copies bytes that fit (fewer than free_space()) into the buffer.
    virtual void buffer(std::string_view bytes) { (void)bytes; }
};

// Buffers writes and hands them downstream in pieces of up to the capacity. A write that
// does not fit flushes the buffer first; a write at least as large as the capacity goes
// downstream directly.
class BufferedWriter final : public ByteSink {
public:
    using Downstream = std::function<Status(std::string_view)>;
    explicit BufferedWriter(Downstream downstream, size_t capacity = kWriterBufferSize);

    Result<size_t> write(std::string_view bytes) override;
    size_t free_space() const override { return capacity_ - buf_.size(); }
    void buffer(std::string_view bytes) override { buf_.append(bytes); }
    // Hands the buffered bytes downstream.
    Status flush();

private:
    Downstream downstream_;
    size_t capacity_;
    std::string buf_;
};

// A BufferedWriter into the open entry of a ZIP writer.
BufferedWriter zip_entry_writer(zip::ZipWriter& zip);

class PartCheckFeed;

// Writes through an inner sink, testing the flag (when there is one) before and after every
// write. The flag is read with relaxed loads and never written. With a checker, every byte
// is shown to it before it is written, and its refusal ends the write.
class CancellableWriter {
public:
    CancellableWriter(ByteSink& inner, const std::atomic<bool>* cancel, PartCheckFeed* checker = nullptr)
        : inner_(inner), cancel_(cancel), checker_(checker) {}

    // Writes every byte or fails: kSaveCanceled once the flag is set (the stop signal's failure
    // once the thread's signal trips, base/stop_signal.hpp), the inner sink's error,
    // "failed to write whole buffer" when the inner sink takes nothing, or the checker's
    // refusal. An empty write succeeds without looking at the flag.
    Status write_all(std::string_view bytes);
    ByteSink& inner() { return inner_; }

private:
    ByteSink& inner_;
    const std::atomic<bool>* cancel_;
    PartCheckFeed* checker_;
};

// Writes one part into a new entry of `zip`: `body` writes through a 64 KiB buffer and a
// cancellable writer testing `cancel`; the entry is closed once the buffer is flushed. A part
// named as XML (is_xml_part_name) is checked as it is written (see part_check.hpp).
Status streamed_entry(zip::ZipWriter& zip, std::string_view name, const zip::EntryOptions& options,
                      const std::atomic<bool>* cancel, const std::function<Status(CancellableWriter&)>& body);

// Writes one part held in memory; a part named as XML is checked first.
Status checked_entry(zip::ZipWriter& zip, std::string_view name, std::string_view bytes,
                     const zip::EntryOptions& options);

}  // namespace korvane::writer
