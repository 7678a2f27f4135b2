#pragma once
// Locks across fork(). The child starts with one thread, the one that forked; a lock that another
// thread of the parent held at that moment would stay held in the child for ever, and what it
// guards would be half changed. So the process's own locks are all taken just before fork() and
// let go just after it, in the parent and in the child: the child's copy of what they guard is
// the parent's at a point where no thread was inside.
//
// - A lock that is held while other locks are taken comes with its own handlers (AddForkHandlers).
//   Prepare handlers run in the order they were added; the parent and child handlers run in the
//   reverse order. Whoever adds handlers takes its own locks in one fixed order.
// - A leaf mutex (no other lock is ever taken while it is held) is only registered
//   (AddForkLeafMutex). The leaves are taken after every prepare handler ran and let go before
//   any parent or child handler runs, so they never stand in the way of the others.
// Registrations last for the life of the process.
#include <mutex>

void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());
void AddForkLeafMutex(std::mutex& mutex);
