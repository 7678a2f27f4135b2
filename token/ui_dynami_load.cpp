/*
 * Looks up entry points in a shared table and wraps each PIN request around them: derive the PIN
 * key into the buffer, call the entry, and translate its result. A null entry means no module, and
 * the derived key is then cleared from the buffer.
 */
#include "token/ui_dynami_load.h"

#include "crypto/crypto_helpers.h"

UIDynamiLoad::~UIDynamiLoad() {
    // A module would be freed here; none is ever loaded.
    module_ = nullptr;
    for (auto& entry : entries_) entry = nullptr;
}

UiEntryPoint UIDynamiLoad::Entry(int index) const {
    if (index < 0 || index >= UI_ENTRY_COUNT) return nullptr;
    return entries_[index];
}

UtilForUI::~UtilForUI() { Release(); }

void UtilForUI::Release() {
    UiEntryPoint release = UIDynamiLoad::GetInstance().Entry(UI_ENTRY_RELEASE);
    if (release != nullptr && request_ != 0) {
        release(reinterpret_cast<void*>(request_), nullptr, 0);
    }
    // Zeroing the handle keeps the destructor from releasing it again after an explicit Release().
    request_ = 0;
}

void UtilForUI::DerivePinKey(const ByteArray& tokenModulus, ByteArrayBuffer& buffer) {
    buffer.Clear();
    ByteArray digest;
    if (Md5Digest(tokenModulus, tokenModulus.Length(), digest) != 0 || digest.Length() < 8) {
        return;
    }
    buffer.Append(digest);
    // 16 digest bytes plus the first 8 again make 24.
    buffer.Append(digest.Data(), 8);
}

InternalStatus UtilForUI::InputPin(const ByteArray& tokenModulus, ByteArrayBuffer& buffer) {
    DerivePinKey(tokenModulus, buffer);
    UiEntryPoint entry = UIDynamiLoad::GetInstance().Entry(UI_ENTRY_PIN);
    if (entry == nullptr) {
        buffer.Clear();
        return ST_UI_UNAVAILABLE;
    }
    return entry(&buffer, nullptr, 0) != 0 ? ST_OK : ST_UI_CANCELLED;
}

InternalStatus UtilForUI::InputPinPair(const ByteArray& tokenModulus, ByteArrayBuffer& first,
                                       ByteArrayBuffer& second) {
    DerivePinKey(tokenModulus, first);
    // Only the first buffer carries the PIN key in; the second starts empty and needs no clearing
    // on failure.
    second.Clear();
    UiEntryPoint entry = UIDynamiLoad::GetInstance().Entry(UI_ENTRY_PIN_PAIR);
    if (entry == nullptr) {
        first.Clear();
        return ST_UI_UNAVAILABLE;
    }
    return entry(&first, &second, 0) != 0 ? ST_OK : ST_UI_CANCELLED;
}
