// Buffered and cancellable byte sinks (see cancellable_writer.hpp).
#include "writer/cancellable_writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/processors.hpp"
#include "base/stop_signal.hpp"
#include "writer/part_check.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::writer {

// The check of a streamed XML part. The bytes shown to it are gathered into 64 KiB pieces,
// which an XmlPartChecker reads on a thread of its own while the part goes on being made and
// compressed (on a process held to one processor, it reads them on the writer's thread as
// they are gathered). A refusal it finds ends the next write; settle() waits until every byte
// shown so far was read and gives the refusal of any of them. The part's entry is ended, and
// the save publishes it, only after finish() found the whole part well-formed.
class PartCheckFeed {
public:
    explicit PartCheckFeed(std::string_view part_name) : checker_(part_name) {
        if (usable_processors() > 1) thread_ = std::thread([this] { run(); });
        staged_.reserve(kPiece);
    }
    ~PartCheckFeed() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        thread_.join();
    }
    PartCheckFeed(const PartCheckFeed&) = delete;
    PartCheckFeed& operator=(const PartCheckFeed&) = delete;

    Status feed(std::string_view bytes) {
        staged_.append(bytes);
        if (staged_.size() >= kPiece) return hand_over();
        return {};
    }

    // Every byte fed so far has been read; their refusal, if any.
    Status settle() {
        KV_TRY(hand_over());
        if (!thread_.joinable()) return verdict_;
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
        return verdict_;
    }

    Status finish() {
        KV_TRY(settle());
        return checker_.finish();
    }

private:
    static constexpr size_t kPiece = 65536;

    Status hand_over() {
        if (staged_.empty()) return current();
        if (!thread_.joinable()) {
            if (verdict_) verdict_ = checker_.feed(staged_);
            staged_.clear();
            return verdict_;
        }
        {
            std::unique_lock lock(mutex_);
            // At most a few pieces wait: the writer does not run far ahead of the check.
            idle_.wait(lock, [&] { return queue_.size() < 4; });
            if (!verdict_) return verdict_;
            queue_.push_back(std::move(staged_));
        }
        work_.notify_one();
        staged_ = std::string();
        staged_.reserve(kPiece);
        return {};
    }

    Status current() {
        if (!thread_.joinable()) return verdict_;
        std::lock_guard lock(mutex_);
        return verdict_;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            const bool refused = !verdict_;
            busy_ = true;
            lock.unlock();
            Status st = refused ? Status{} : checker_.feed(piece);
            lock.lock();
            busy_ = false;
            if (!st) verdict_ = std::move(st);
            idle_.notify_all();
        }
    }

    XmlPartChecker checker_;
    std::string staged_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_, idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool closing_ = false;
    Status verdict_;  // the first refusal; guarded by mutex_ while the thread runs
};

BufferedWriter::BufferedWriter(Downstream downstream, size_t capacity)
    : downstream_(std::move(downstream)), capacity_(capacity == 0 ? 1 : capacity) {
    buf_.reserve(capacity_);
}

Result<size_t> BufferedWriter::write(std::string_view bytes) {
    if (buf_.size() + bytes.size() > capacity_) {
        if (auto st = flush(); !st) return fail(st.error());
    }
    if (bytes.size() >= capacity_) {
        if (auto st = downstream_(bytes); !st) return fail(st.error());
        return bytes.size();
    }
    buf_.append(bytes);
    return bytes.size();
}

Status BufferedWriter::flush() {
    if (buf_.empty()) return {};
    auto st = downstream_(buf_);
    buf_.clear();
    return st;
}

BufferedWriter zip_entry_writer(zip::ZipWriter& zip) {
    return BufferedWriter([&zip](std::string_view bytes) { return zip.write(bytes); });
}

Status save_stop_check(const std::atomic<bool>* cancel, std::string_view canceled_text) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(FailureCode::Canceled, std::string(canceled_text));
    if (stop_requested()) return stop_status();
    return {};
}

Status CancellableWriter::write_all(std::string_view bytes) {
    if (checker_ && !bytes.empty())
        if (auto st = checker_->feed(bytes); !st) return st;
    while (!bytes.empty()) {
        KV_TRY(save_stop_check(cancel_));
        size_t taken;
        if (bytes.size() < inner_.free_space()) {
            inner_.buffer(bytes);
            taken = bytes.size();
        } else {
            auto n = inner_.write(bytes);
            if (!n) return fail(n.error());
            taken = *n;
        }
        KV_TRY(save_stop_check(cancel_));
        if (taken == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(taken);
    }
    return {};
}

Status streamed_entry(zip::ZipWriter& zip, std::string_view name, const zip::EntryOptions& options,
                      const std::atomic<bool>* cancel, const std::function<Status(CancellableWriter&)>& body) {
    if (auto st = zip.begin_entry(name, options); !st) return st;
    BufferedWriter buffer = zip_entry_writer(zip);
    std::optional<PartCheckFeed> checker;
    if (is_xml_part_name(name)) checker.emplace(name);
    CancellableWriter sink(buffer, cancel, checker ? &*checker : nullptr);
    if (auto st = body(sink); !st) {
        // A refusal of bytes the body wrote before it failed comes first, as it would have
        // stopped the body there.
        if (checker)
            if (auto check = checker->settle(); !check) return check;
        return st;
    }
    if (checker)
        if (auto st = checker->finish(); !st) return st;
    if (auto st = buffer.flush(); !st) return st;
    return zip.end_entry();
}

Status checked_entry(zip::ZipWriter& zip, std::string_view name, std::string_view bytes,
                     const zip::EntryOptions& options) {
    if (is_xml_part_name(name))
        if (auto st = check_xml_part(name, bytes); !st) return st;
    return zip.add_entry(name, bytes, options);
}

}  // namespace korvane::writer
