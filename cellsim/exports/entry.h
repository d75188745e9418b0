// How an export of the simulated cell is written: CELLSIM_ENTRY(name,
// parameter names...) { body } makes the klv entry point name with the
// calling form that the shared list (KLV_ENTRY_POINTS) gives it, its entry
// guard and its catch, around the body that follows. Only the parameters'
// names are written at the export; their types come from the list, and a
// count that differs from the list's fails to compile against the
// declaration made from it below.
//
// The guard: take the library's lock, bring the world up to the present,
// answer a failed write of the event log since the last call with its own
// status, count the call for fault injection (an injected failure returns
// before the body), and on the way out, still under the lock, write out the
// event log's new lines and republish the view, so that a reader sees at
// once what the call did. The catch: an exception
// in the call (memory for a text, a map or a vector ran out) ends it with a
// status of its own instead of unwinding into the host.
#pragma once

#include <cstddef>
#include <mutex>
#include <tuple>

#include "cellsim/exports/library_state.h"
#include "cellsim/status.h"
#include "robotlib/klv_api.h"

// What leaves the library. On Linux the visibility attribute marks the
// exports (the version script keeps them to klv* and cellsim*); on Windows
// the module definition file that the build generates from the same lists
// names them, undecorated.
#if defined(_WIN32)
#define CELLSIM_EXPORT
#else
#define CELLSIM_EXPORT __attribute__((visibility("default")))
#endif

// The exports, declared from the shared list so that the compiler checks
// every definition against the panel's calling forms.
extern "C" {
#define CELLSIM_DECLARE(name, params) CELLSIM_EXPORT name##_fn name;
KLV_ENTRY_POINTS(CELLSIM_DECLARE)
#undef CELLSIM_DECLARE
}

namespace cellsim {

// Writes out the event log's new lines and republishes the view when an
// entry call returns.
struct OnReturn {
  Library& g;
  ~OnReturn() { g.Returning(); }
};

}  // namespace cellsim

#define CELLSIM_CAT_(a, b) a##b
#define CELLSIM_CAT(a, b) CELLSIM_CAT_(a, b)
#define CELLSIM_COUNT_(_1, _2, _3, _4, _5, _6, n, ...) n
#define CELLSIM_COUNT(...) CELLSIM_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define CELLSIM_ARG(name, i, arg) KlvEntryArg<name##_fn, i> arg
#define CELLSIM_PARAMS_0(name)
#define CELLSIM_PARAMS_1(name, a) CELLSIM_ARG(name, 0, a)
#define CELLSIM_PARAMS_2(name, a, b) CELLSIM_PARAMS_1(name, a), CELLSIM_ARG(name, 1, b)
#define CELLSIM_PARAMS_3(name, a, b, c) CELLSIM_PARAMS_2(name, a, b), CELLSIM_ARG(name, 2, c)
#define CELLSIM_PARAMS_4(name, a, b, c, d) CELLSIM_PARAMS_3(name, a, b, c), CELLSIM_ARG(name, 3, d)
#define CELLSIM_PARAMS_5(name, a, b, c, d, e) \
  CELLSIM_PARAMS_4(name, a, b, c, d), CELLSIM_ARG(name, 4, e)
#define CELLSIM_PARAMS_6(name, a, b, c, d, e, f) \
  CELLSIM_PARAMS_5(name, a, b, c, d, e), CELLSIM_ARG(name, 5, f)
// The parameter list of entry point name, its parameters named as given.
#define CELLSIM_PARAMS(name, ...) \
  CELLSIM_CAT(CELLSIM_PARAMS_, CELLSIM_COUNT(__VA_ARGS__))(name __VA_OPT__(, ) __VA_ARGS__)

// The body that follows is name##Body(g, parameters...), g the library's
// state, called under the guard.
#define CELLSIM_ENTRY(name, ...)                                                                  \
  static StatusCode name##Body([[maybe_unused]] ::cellsim::Library& g __VA_OPT__(, )              \
                                   CELLSIM_PARAMS(name, __VA_ARGS__));                            \
  extern "C" StatusCode KLV_CALL name(CELLSIM_PARAMS(name, __VA_ARGS__)) try {                    \
    ::cellsim::Library& g = ::cellsim::L();                                                       \
    std::lock_guard<::cellsim::CallLock> lock(g.mu);                                              \
    ::cellsim::OnReturn onReturn{g};                                                              \
    g.Advance();                                                                                  \
    if (StatusCode logFailed = g.TakeLogFailure()) return logFailed;                              \
    if (StatusCode injected = g.faults.Armed() ? g.CountCall(kIndex_##name) : 0) return injected; \
    return name##Body(g __VA_OPT__(, ) __VA_ARGS__);                                              \
  } catch (...) {                                                                                 \
    return ::cellsim::Unexpected(#name);                                                          \
  }                                                                                               \
  static StatusCode name##Body([[maybe_unused]] ::cellsim::Library& g __VA_OPT__(, )              \
                                   CELLSIM_PARAMS(name, __VA_ARGS__))

// A check whose non-zero status ends the call.
#define CHECK(expr)                        \
  do {                                     \
    if (StatusCode s_ = (expr)) return s_; \
  } while (0)

// An out-argument or a text that must be there.
#define NEED(ptr)                               \
  do {                                          \
    if ((ptr) == nullptr) return kNullArgument; \
  } while (0)
