#include "emulator/commands/rsa_key_pool.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

class RsaKeyPool {
public:
    static RsaKeyPool& Instance() {
        static RsaKeyPool pool;
        return pool;
    }

    void Prepare(uint32_t bits, size_t count) {
        std::lock_guard<std::mutex> hold(mutex_);
        size_t& wanted = wanted_[bits];
        if (count > wanted) wanted = count;
        if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
        wake_.notify_all();
    }

    CardKey Take(uint32_t bits) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            std::deque<CardKey>& ready = ready_[bits];
            if (!ready.empty()) {
                CardKey key = std::move(ready.front());
                ready.pop_front();
                wake_.notify_all();   // the worker tops the pool up again
                return key;
            }
        }
        return MakeRsaKeyPair(bits);
    }

    ~RsaKeyPool() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    // OpenSSL is set up first (its configuration and its random generator, which register their
    // clean-up at exit), so that the clean-up runs after this pool is gone: the worker joined,
    // the pairs freed.
    RsaKeyPool() {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        unsigned char warm[8];
        RAND_bytes(warm, sizeof(warm));
        OPENSSL_cleanse(warm, sizeof(warm));
    }

    // The size whose ready pairs fall short of what was asked for, or 0.
    uint32_t Wanting() {
        for (const auto& entry : wanted_) {
            if (ready_[entry.first].size() < entry.second) return entry.first;
        }
        return 0;
    }

    void Run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return stop_ || Wanting() != 0; });
            if (stop_) return;
            const uint32_t bits = Wanting();
            hold.unlock();
            CardKey key = MakeRsaKeyPair(bits);
            hold.lock();
            if (key) ready_[bits].push_back(std::move(key));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint32_t, std::deque<CardKey>> ready_;
    std::map<uint32_t, size_t> wanted_;
    std::thread worker_;
    bool stop_ = false;
};

}  // namespace

CardKey MakeRsaKeyPair(uint32_t bits) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    return CardKey(key, EVP_PKEY_free);
}

void PrepareRsaKeyPairs(uint32_t bits, size_t count) {
    RsaKeyPool::Instance().Prepare(bits, count);
}

CardKey TakeRsaKeyPair(uint32_t bits) {
    return RsaKeyPool::Instance().Take(bits);
}
