/*
 * Keeps a process-wide count of the scopes now alive and passes notices to an optional observer. A
 * scope stores bare pointers and reads the result in its destructor, so the name and the result
 * variable must outlive the scope.
 */
#include "common/trace.h"

#include <atomic>

#include "common/status.h"

namespace {
std::atomic<int32_t> g_traceDepth{0};
std::atomic<TraceNoticeObserver> g_noticeObserver{nullptr};
}

int32_t TraceDepth() { return g_traceDepth.load(std::memory_order_relaxed); }

TraceScope::TraceScope(const char* name) : name_(name) {
    g_traceDepth.fetch_add(1, std::memory_order_relaxed);
}

TraceScope::TraceScope(const char* name, const uint32_t* result) : name_(name), sarResult_(result) {
    g_traceDepth.fetch_add(1, std::memory_order_relaxed);
}

TraceScope::TraceScope(const char* name, const CallResult* result)
    : name_(name), callResult_(result) {
    g_traceDepth.fetch_add(1, std::memory_order_relaxed);
}

TraceScope::~TraceScope() {
    g_traceDepth.fetch_sub(1, std::memory_order_relaxed);
    LogTrace(name_);
    if (sarResult_ != nullptr && *sarResult_ != 0) LogTrace(name_, *sarResult_);
    if (callResult_ != nullptr && callResult_->status != 0) LogTrace(name_, callResult_->status);
}

void TraceNotice(const char* what, const char* detail) {
    LogTrace(what, detail);
    // Loaded once into a local, so that a concurrent removal cannot turn the pointer null between
    // the test and the call.
    const TraceNoticeObserver observer = g_noticeObserver.load();
    if (observer != nullptr) observer(what, detail != nullptr ? detail : "");
}

void SetTraceNoticeObserver(TraceNoticeObserver observer) { g_noticeObserver.store(observer); }
