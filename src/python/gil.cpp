#include "python/gil.hpp"

#include <signal.h>

namespace korvane::python {

namespace {

// Set by the handler, read by the work's stop signal. Only the main thread installs the handler,
// so one watch (or nested ones of one call) is active at a time.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction g_python_action;
int g_watch_depth = 0;

// Marks the interrupt and hands the signal on to the handler it stands in front of (Python's,
// which records the signal for the interpreter to act on).
extern "C" void on_sigint(int sig, siginfo_t* info, void* context) {
    g_interrupted.store(true, std::memory_order_relaxed);
    if (g_python_action.sa_flags & SA_SIGINFO) {
        if (g_python_action.sa_sigaction) g_python_action.sa_sigaction(sig, info, context);
    } else if (g_python_action.sa_handler != SIG_DFL && g_python_action.sa_handler != SIG_IGN) {
        g_python_action.sa_handler(sig);
    }
}

// Whether the calling thread is Python's main thread (the only one Python runs signal handlers
// on), asked of the threading module once.
bool on_main_thread() {
    static unsigned long main_ident = 0;
    if (main_ident == 0) {
        PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
        PyRef main = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
        PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
        if (!ident || !PyLong_Check(ident.get())) {
            PyErr_Clear();
            return false;
        }
        main_ident = PyLong_AsUnsignedLong(ident.get());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            main_ident = 0;
            return false;
        }
    }
    return PyThread_get_thread_ident() == main_ident;
}

// The pending exception taken out as one object, and put back (PyErr_GetRaisedException and
// PyErr_SetRaisedException from Python 3.12 on).
PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

void put_raised(PyObject* value) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(value);
#else
    if (!value) return;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

}  // namespace

InterruptWatch::InterruptWatch() {
    if (!on_main_thread()) return;
    if (g_watch_depth == 0) {
        struct sigaction current;
        if (sigaction(SIGINT, nullptr, &current) != 0) return;
        const bool handled = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                             : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (!handled) return;
        g_python_action = current;
        g_interrupted.store(false, std::memory_order_relaxed);
        struct sigaction mine = {};
        mine.sa_sigaction = on_sigint;
        mine.sa_mask = current.sa_mask;
        mine.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_ONSTACK | SA_RESTART));
        if (sigaction(SIGINT, &mine, nullptr) != 0) return;
    }
    ++g_watch_depth;
    watching_ = true;
    // A Ctrl-C that came just before the handler above was in place reached Python's handler
    // alone, which only records it; the work would not see it until it ended by itself. Run
    // Python's handlers now: an interrupt found here stops the work at once.
    if (PyErr_CheckSignals() != 0) {
        early_ = PyRef::steal(take_raised());
        g_interrupted.store(true, std::memory_order_relaxed);
    }
}

InterruptWatch::~InterruptWatch() {
    if (!watching_) return;
    if (--g_watch_depth == 0) sigaction(SIGINT, &g_python_action, nullptr);
    // An early interrupt that raised() did not hand back is not dropped.
    if (early_ && !PyErr_Occurred()) put_raised(early_.release());
}

const std::atomic<bool>* InterruptWatch::flag() const noexcept { return watching_ ? &g_interrupted : nullptr; }

bool InterruptWatch::raised() {
    if (!watching_) return false;
    if (early_) {
        put_raised(early_.release());
        return true;
    }
    if (!g_interrupted.load(std::memory_order_relaxed)) return false;
    return PyErr_CheckSignals() != 0;
}

NativeLock::Held::Held(NativeLock& lock) : lock_(lock) {
    if (lock_.mutex_.try_lock()) return;
    without_gil([&] { lock_.mutex_.lock(); });
}

}  // namespace korvane::python
