#include "base/stop_signal.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace korvane {

namespace {

thread_local StopSignal* t_current = nullptr;

// One thread for the whole process that sleeps until the earliest registered deadline and raises
// its flag. It holds the flags weakly: a signal dropped before its deadline costs nothing more
// than its entry, and entries of dropped signals are swept out as new ones come. The watcher is
// never destroyed (its thread may still wait on it while the process exits); a forked child
// starts a thread of its own when it first needs one.
class DeadlineWatcher {
public:
    static DeadlineWatcher& get() {
        static DeadlineWatcher* watcher = [] {
            auto* w = new DeadlineWatcher();
            pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); },
                           [] {
                               DeadlineWatcher& self = get();
                               self.running_ = false;
                               self.mutex_.unlock();
                           });
            return w;
        }();
        return *watcher;
    }

    void add(StopSignal::Clock::time_point when, const std::shared_ptr<std::atomic<bool>>& flag) {
        std::lock_guard held(mutex_);
        if (due_.size() >= sweep_at_) {
            std::erase_if(due_, [](const auto& entry) { return entry.second.expired(); });
            sweep_at_ = std::max<size_t>(kFirstSweep, 2 * due_.size());
        }
        const bool earliest = due_.empty() || when < due_.begin()->first;
        due_.emplace(when, flag);
        if (!running_) {
            // Without a thread (none can be started) the signals' own clock reads still stop
            // the work, later.
            try {
                std::thread([this] { run(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
            }
        } else if (earliest) {
            wake_.notify_one();
        }
    }

private:
    static constexpr size_t kFirstSweep = 1024;

    void run() {
        std::unique_lock held(mutex_);
        for (;;) {
            if (due_.empty()) {
                wake_.wait(held);
                continue;
            }
            auto first = due_.begin();
            if (StopSignal::Clock::now() < first->first) {
                wake_.wait_until(held, first->first);
                continue;
            }
            if (auto flag = first->second.lock()) flag->store(true, std::memory_order_relaxed);
            due_.erase(first);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<StopSignal::Clock::time_point, std::weak_ptr<std::atomic<bool>>> due_;
    size_t sweep_at_ = kFirstSweep;
    bool running_ = false;
};

}  // namespace

void StopSignal::watch_deadline() {
    expired_ = std::make_shared<std::atomic<bool>>(false);
    DeadlineWatcher::get().add(*deadline_, expired_);
}

bool StopSignal::poll() {
    if (reason_ != Reason::None) return true;
    left_ = kUnitsPerClockRead;
    // A cancellation is reported before an interrupt, and both before a deadline that passed
    // at the same time.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) reason_ = Reason::Canceled;
    else if (interrupt_ && interrupt_->load(std::memory_order_relaxed)) reason_ = Reason::Interrupted;
    else if (deadline_ && ((expired_ && expired_->load(std::memory_order_relaxed)) || Clock::now() >= *deadline_))
        reason_ = Reason::Timeout;
    if (reason_ != Reason::None) return true;
    if (on_poll) on_poll();
    return false;
}

Failure StopSignal::failure() const {
    switch (reason_) {
        case Reason::Canceled:
        case Reason::Interrupted: return Failure(std::string(canceled_text_), FailureCode::Canceled);
        case Reason::Timeout: return Failure(std::string(timeout_text_), FailureCode::Timeout);
        case Reason::None: break;
    }
    return Failure("work was not stopped");
}

StopSignal* current_stop_signal() noexcept { return t_current; }

StopScope::StopScope(StopSignal* signal) noexcept : previous_(t_current) { t_current = signal; }
StopScope::~StopScope() { t_current = previous_; }

Status stop_status() {
    StopSignal* s = t_current;
    if (!s || !s->tripped()) return {};
    return fail(s->failure());
}

}  // namespace korvane
