// Buffered and cancellable byte sinks (see cancellable_writer.hpp).
#include "writer/cancellable_writer.hpp"

#include <optional>

#include "base/stop_signal.hpp"
#include "writer/part_check.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::writer {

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
    std::optional<XmlPartChecker> checker;
    if (is_xml_part_name(name)) checker.emplace(name);
    CancellableWriter sink(buffer, cancel, checker ? &*checker : nullptr);
    if (auto st = body(sink); !st) return st;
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
