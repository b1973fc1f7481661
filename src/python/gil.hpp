// Long work without the Python interpreter lock. A run, a recalculation, a load, a save and the
// stream reader's and writer's waits hand the lock back while they work, so that other Python
// threads go on and can cancel them through a ReadCancellation; the lock is taken again before
// anything touches a Python object.
//
// Ctrl-C: while the main thread waits for such work, Python cannot run its SIGINT handler. An
// InterruptWatch puts a handler of its own in front of Python's for the call: it raises the
// watch's flag, which the work's stop signal reads (base/stop_signal.hpp), and hands the signal
// on to Python's handler, which Python runs once the call has the lock again.
#pragma once
#include <atomic>
#include <mutex>
#include <utility>

#include "python/pyref.hpp"

namespace korvane::python {

class InterruptWatch {
public:
    // With the interpreter lock. Watches only on Python's main thread, and only while SIGINT is
    // handled by a function (not ignored, not left to the default action).
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The flag Ctrl-C raises during the call, or null when nothing is watched.
    const std::atomic<bool>* flag() const noexcept;
    // With the interpreter lock, after the work: when Ctrl-C came, runs Python's signal
    // handlers; true when one raised (KeyboardInterrupt), which is then the pending exception.
    bool raised();

private:
    bool watching_ = false;
    // A KeyboardInterrupt that Python's handler raised for a Ctrl-C that came before this
    // watch's handler was in place; handed back by raised().
    PyRef early_;
};

// Runs f() without the interpreter lock and returns what it returns; the lock is taken again
// before this returns, also when f throws. f must not touch any Python object.
template <class F>
decltype(auto) without_gil(F&& f) {
    struct Retake {
        PyThreadState* state;
        ~Retake() { PyEval_RestoreThread(state); }
    } retake{PyEval_SaveThread()};
    return std::forward<F>(f)();
}

// A lock of one Python object's native state for callers in several threads (a stream reader
// or writer, whose long steps run without the interpreter lock). A thread waits for it only
// after handing the interpreter lock back, so that no thread ever waits for it while holding
// the interpreter lock; once it is held, the interpreter lock is taken again.
class NativeLock {
public:
    // With the interpreter lock, for a scope: waits for the object without the interpreter lock
    // and returns holding both.
    class Held {
    public:
        explicit Held(NativeLock& lock);
        ~Held() { lock_.mutex_.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        NativeLock& lock_;
    };

private:
    std::mutex mutex_;
};

}  // namespace korvane::python
