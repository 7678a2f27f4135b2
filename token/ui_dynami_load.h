#pragma once
// The optional PIN-entry module: its table of entry points and one request's scope object.
// This library never loads such a module, so the table stays empty and every request ends with
// ST_UI_UNAVAILABLE.
#include <cstdint>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "common/status.h"
#include "token/singleton.h"

// Entry points of the module. 0: ask for two PINs (first buffer, second buffer, 0);
// 2: ask for one PIN (buffer, null, 0); 11: release a request (handle, null, 0). Non-zero return
// means the PINs were entered and left encoded in the buffers.
using UiEntryPoint = intptr_t (*)(void* first, void* second, intptr_t third);

constexpr int UI_ENTRY_PIN_PAIR = 0;
constexpr int UI_ENTRY_PIN = 2;
constexpr int UI_ENTRY_RELEASE = 11;
constexpr int UI_ENTRY_COUNT = 16;

class UIDynamiLoad : public Singleton<UIDynamiLoad> {
public:
    ~UIDynamiLoad() override;
    UiEntryPoint Entry(int index) const;

private:
    friend class Singleton<UIDynamiLoad>;
    UIDynamiLoad() = default;

    UiEntryPoint entries_[UI_ENTRY_COUNT] = {};
    void* module_ = nullptr;   // never set: no module is loaded
};

// One PIN-entry request.
class UtilForUI {
public:
    UtilForUI() = default;
    virtual ~UtilForUI();
    UtilForUI(const UtilForUI&) = delete;
    UtilForUI& operator=(const UtilForUI&) = delete;

    // Wipes the buffer and fills it with the 24-byte PIN key: MD5 of the modulus bytes, then the
    // first 8 digest bytes again.
    void DerivePinKey(const ByteArray& tokenModulus, ByteArrayBuffer& buffer);
    // One PIN into the buffer (encoded under the PIN key).
    InternalStatus InputPin(const ByteArray& tokenModulus, ByteArrayBuffer& buffer);
    // Two PINs: the first into `first`, the second into `second`.
    InternalStatus InputPinPair(const ByteArray& tokenModulus, ByteArrayBuffer& first,
                                ByteArrayBuffer& second);
    // Calls the release entry for a request handle that is set (never, here).
    void Release();

private:
    uintptr_t request_ = 0;
};
