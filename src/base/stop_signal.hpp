// Stopping long work on time. A run, a recalculation, a load or a save checks its deadline, its
// cancellation flag and an interrupt request (Ctrl-C) inside every operation that can take long,
// so that it ends soon after any of them fires, whatever single step it was in.
//
// The work's owner makes one StopSignal and installs it on the thread that does the work
// (StopScope). The owner's own loops charge it directly; code that does not know the owner (a
// cell store's walk, a formula fold, a sort, a part writer) asks the thread's signal through
// stop_requested(). A unit of work is about one statement or a few cells.
//
// A charge reads three flags: the cancellation flag, the interrupt flag and the signal's own
// deadline flag, which a watcher thread raises when the deadline comes. So a deadline is seen
// at the next charge however long the steps between charges take, and no charge reads the
// clock; the clock is read only once every kUnitsPerClockRead units, as a second guard (a
// process forked while the watcher slept has no watcher).
//
// Once a signal has tripped it stays tripped: every later charge answers true, so a stop that
// some caller dropped on the way is seen again at the next check.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// Cells one unit of work stands for in a walk over cells: a fold reads a cell in a few
// nanoseconds, a statement takes a few dozen.
inline constexpr uint64_t kCellsPerStopUnit = 16;

class StopSignal {
public:
    using Clock = std::chrono::steady_clock;
    enum class Reason : uint8_t { None, Canceled, Interrupted, Timeout };
    // Units of work between two reads of the clock.
    static constexpr uint64_t kUnitsPerClockRead = 256;

    // A signal that never stops.
    StopSignal() = default;
    // `cancel` and `interrupt` (either may be null) must outlive the signal; the texts are what
    // failure() reports, static texts that begin "CANCELED:" and "TIMEOUT:".
    StopSignal(const std::atomic<bool>* cancel, std::optional<Clock::time_point> deadline,
               const std::atomic<bool>* interrupt, std::string_view canceled_text, std::string_view timeout_text) noexcept
        : cancel_(cancel), interrupt_(interrupt), deadline_(deadline), canceled_text_(canceled_text),
          timeout_text_(timeout_text), armed_(cancel || interrupt || deadline) {
        if (deadline) watch_deadline();
    }

    // Charges `units` of work; true once the work must stop.
    bool charge(uint64_t units = 1) {
        if (reason_ != Reason::None) return true;
        if (!armed_) return false;
        if ((cancel_ && cancel_->load(std::memory_order_relaxed)) ||
            (interrupt_ && interrupt_->load(std::memory_order_relaxed)) ||
            (expired_ && expired_->load(std::memory_order_relaxed)))
            return poll();
        if (units < left_) {
            left_ -= units;
            return false;
        }
        return poll();
    }
    // Looks at the flags and the clock now; true once the work must stop.
    bool poll();
    // The charge as a status: the stop's failure once it must stop.
    Status check(uint64_t units = 1) {
        if (!charge(units)) return {};
        return fail(failure());
    }

    bool tripped() const noexcept { return reason_ != Reason::None; }
    Reason reason() const noexcept { return reason_; }
    // "CANCELED: ..." (code Canceled) for a cancellation or an interrupt, "TIMEOUT: ..." (code
    // Timeout) for the deadline; a General failure when the signal has not tripped.
    Failure failure() const;
    bool has_deadline() const noexcept { return deadline_.has_value(); }

    // Called at each read of the clock that found nothing to stop for (tools and tests count
    // polls with it).
    std::function<void()> on_poll;

private:
    // Registers expired_ with the watcher thread, which raises it at the deadline.
    void watch_deadline();

    const std::atomic<bool>* cancel_ = nullptr;
    const std::atomic<bool>* interrupt_ = nullptr;
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> expired_;  // raised by the watcher at the deadline
    std::string_view canceled_text_;
    std::string_view timeout_text_;
    uint64_t left_ = 0;  // units before the next clock read; the first charge reads it
    bool armed_ = false;
    Reason reason_ = Reason::None;
};

// The signal of the work running on this thread, or nullptr.
StopSignal* current_stop_signal() noexcept;

// Installs a signal as the thread's current one for the scope's life (nullptr: none), and puts
// back the one before.
class StopScope {
public:
    explicit StopScope(StopSignal* signal) noexcept;
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    StopSignal* previous_;
};

// Charges the thread's signal; true once the work must stop (false without a signal).
inline bool stop_requested(uint64_t units = 1) {
    StopSignal* s = current_stop_signal();
    return s && s->charge(units);
}
// The thread's stop as a status: its failure once the signal has tripped (nothing is charged).
Status stop_status();

}  // namespace korvane
