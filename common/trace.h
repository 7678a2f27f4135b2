#pragma once
// Trace hooks of the exported and dispatch functions. The system keeps no log: LogTrace does
// nothing. Never pass PINs, keys or plaintext to it; PIN records are refused at compile time.
#include <cstdint>
#include <type_traits>

class PinRecord;
struct CallResult;

template <typename... Args>
inline void LogTrace(const Args&...) {
    static_assert(!(std::is_same<std::decay_t<Args>, PinRecord>::value || ...),
                  "PIN records never go to the trace");
}

// Process-wide call depth (thread safe). Only tests read it.
int32_t TraceDepth();

// Set up at entry of every SKF_ and T_ function: adds 1 to the depth; the destructor subtracts 1,
// traces the name and, when the result is not 0, the name and the result.
class TraceScope {
public:
    explicit TraceScope(const char* name);
    TraceScope(const char* name, const uint32_t* result);
    TraceScope(const char* name, const CallResult* result);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* name_;
    const uint32_t* sarResult_ = nullptr;
    const CallResult* callResult_ = nullptr;
};

// A notice of the library about its own working that a caller never sees as a result (the token
// lock falling back to a narrower lock file, once per process). Traced like the calls; never
// pass a secret. A test may watch the notices with an observer (null removes it).
using TraceNoticeObserver = void (*)(const char* what, const char* detail);
void TraceNotice(const char* what, const char* detail);
void SetTraceNoticeObserver(TraceNoticeObserver observer);
