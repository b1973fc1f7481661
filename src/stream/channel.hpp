// A bounded single-producer, single-consumer channel between a stream reader and its worker
// thread. The sending end blocks while the channel is full; a send fails once the receiving
// end is gone, and dropping the receiving end wakes a sender blocked on a full channel. The
// receiving end waits with or without a time limit and tells a timeout from a sender that went
// away without leaving a message.
//
// Both sides spin briefly on an atomic count before they sleep on a condition variable, and a
// side notifies the other only when that side is asleep. The spin is short: the stream reader
// sends rows in batches, so a wait is usually long, and on a busy machine a long spin takes the
// processor from the thread that would end it.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane::stream {

namespace detail {
inline void cpu_relax() {
#if defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
// Spin rounds before a side sleeps: a few microseconds.
inline constexpr int kSpinRounds = 200;
}  // namespace detail

enum class RecvStatus { Message, Timeout, Disconnected };

template <class T, size_t Capacity>
class Channel {
    struct State {
        std::mutex m;
        std::condition_variable can_send;
        std::condition_variable can_recv;
        std::array<std::optional<T>, Capacity> slots;
        size_t head = 0;
        size_t count = 0;                   // under m
        std::atomic<size_t> count_hint{0};  // mirror of count for spinning
        std::atomic<bool> receiver_alive{true};
        std::atomic<bool> sender_alive{true};
        // Raised while the receiver waits on an empty channel, so that a sender that gathers
        // several items into one message can hand over what it holds instead of making it wait.
        std::atomic<bool> receiver_waiting{false};
        int send_sleepers = 0;
        int recv_sleepers = 0;
    };

public:
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }

    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                close();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        ~Sender() { close(); }

        // Blocks while the channel is full. False (the value dropped) when the receiving end
        // is gone.
        bool send(T value) {
            State& s = *s_;
            for (int i = 0; i < detail::kSpinRounds; ++i) {
                if (s.count_hint.load(std::memory_order_acquire) < Capacity) break;
                if (!s.receiver_alive.load(std::memory_order_acquire)) return false;
                detail::cpu_relax();
            }
            std::unique_lock lock(s.m);
            while (s.count == Capacity && s.receiver_alive.load(std::memory_order_relaxed)) {
                ++s.send_sleepers;
                s.can_send.wait(lock);
                --s.send_sleepers;
            }
            if (!s.receiver_alive.load(std::memory_order_relaxed)) return false;
            s.slots[(s.head + s.count) % Capacity].emplace(std::move(value));
            ++s.count;
            s.count_hint.store(s.count, std::memory_order_release);
            if (s.recv_sleepers > 0) s.can_recv.notify_one();
            return true;
        }

        bool receiver_alive() const { return s_ && s_->receiver_alive.load(std::memory_order_acquire); }
        // Whether the receiver is waiting on an empty channel (a hint, read without the lock).
        bool receiver_waiting() const { return s_ && s_->receiver_waiting.load(std::memory_order_relaxed); }

        // Drops the sending end; a receiver waiting on an empty channel sees Disconnected.
        void close() {
            if (!s_) return;
            {
                std::lock_guard lock(s_->m);
                s_->sender_alive.store(false, std::memory_order_release);
                if (s_->recv_sleepers > 0) s_->can_recv.notify_one();
            }
            s_.reset();
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                close();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // Takes one message into out. Without a timeout it waits until a message arrives or
        // the sender is gone; queued messages are delivered before Disconnected.
        RecvStatus recv(T& out, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
            State& s = *s_;
            if (s.count_hint.load(std::memory_order_acquire) == 0)
                s.receiver_waiting.store(true, std::memory_order_relaxed);
            for (int i = 0; i < detail::kSpinRounds; ++i) {
                if (s.count_hint.load(std::memory_order_acquire) > 0) break;
                if (!s.sender_alive.load(std::memory_order_acquire)) break;
                detail::cpu_relax();
            }
            std::unique_lock lock(s.m);
            if (s.count == 0 && s.sender_alive.load(std::memory_order_relaxed)) {
                ++s.recv_sleepers;
                auto ready = [&] { return s.count > 0 || !s.sender_alive.load(std::memory_order_relaxed); };
                if (timeout) s.can_recv.wait_for(lock, *timeout, ready);
                else s.can_recv.wait(lock, ready);
                --s.recv_sleepers;
            }
            s.receiver_waiting.store(false, std::memory_order_relaxed);
            if (s.count > 0) {
                std::optional<T>& slot = s.slots[s.head];
                out = std::move(*slot);
                slot.reset();
                s.head = (s.head + 1) % Capacity;
                --s.count;
                s.count_hint.store(s.count, std::memory_order_release);
                if (s.send_sleepers > 0) s.can_send.notify_one();
                return RecvStatus::Message;
            }
            if (!s.sender_alive.load(std::memory_order_relaxed)) return RecvStatus::Disconnected;
            return RecvStatus::Timeout;
        }

        bool open() const { return s_ != nullptr; }

        // Drops the receiving end: queued messages are discarded and a sender blocked on a full
        // channel returns false.
        void close() {
            if (!s_) return;
            std::array<std::optional<T>, Capacity> discarded;
            {
                std::lock_guard lock(s_->m);
                s_->receiver_alive.store(false, std::memory_order_release);
                for (size_t i = 0; i < Capacity; ++i) discarded[i] = std::move(s_->slots[i]);
                for (auto& slot : s_->slots) slot.reset();
                s_->count = 0;
                s_->count_hint.store(0, std::memory_order_release);
                if (s_->send_sleepers > 0) s_->can_send.notify_one();
            }
            s_.reset();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };
};

}  // namespace korvane::stream
