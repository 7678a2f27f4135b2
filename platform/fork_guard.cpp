#include "platform/fork_guard.h"

#include <pthread.h>

#include <vector>

namespace {

struct Handlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};

// Created once and never destroyed: a fork may come while static objects are being destroyed.
struct Registry {
    std::mutex mutex;   // taken first at a fork, let go last
    std::vector<Handlers> handlers;
    std::vector<std::mutex*> leaves;
};

void Prepare();
void Parent();
void Child();

Registry& TheRegistry() {
    static Registry* registry = [] {
        auto* created = new Registry;
        pthread_atfork(Prepare, Parent, Child);
        return created;
    }();
    return *registry;
}

void Prepare() {
    Registry& r = TheRegistry();
    r.mutex.lock();
    for (const Handlers& h : r.handlers) {
        if (h.prepare != nullptr) h.prepare();
    }
    for (std::mutex* leaf : r.leaves) leaf->lock();
}

void After(bool inChild) {
    Registry& r = TheRegistry();
    for (auto leaf = r.leaves.rbegin(); leaf != r.leaves.rend(); ++leaf) (*leaf)->unlock();
    for (auto h = r.handlers.rbegin(); h != r.handlers.rend(); ++h) {
        void (*handler)() = inChild ? h->child : h->parent;
        if (handler != nullptr) handler();
    }
    r.mutex.unlock();
}

void Parent() { After(false); }
void Child() { After(true); }

}  // namespace

void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handlers.push_back(Handlers{prepare, parent, child});
}

void AddForkLeafMutex(std::mutex& mutex) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.leaves.push_back(&mutex);
}
