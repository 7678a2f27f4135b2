#pragma once
// One lazily built process-wide instance of a class, destroyed at process exit.
// The class derives from Singleton<itself> and makes Singleton<itself> a friend.
template <typename T>
class Singleton {
public:
    static T& GetInstance() {
        static T instance;   // built on first use (thread safe), destroyed at exit
        return instance;
    }
    virtual ~Singleton() = default;

protected:
    Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};
