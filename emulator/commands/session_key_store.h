#pragma once
// The emulated card's session keys. A key lives at a location: token-wide (AppId 00 00,
// ContainerId 00 00, the keys of SET SYMM KEY for a whole device) or one container's (its AppId
// and ContainerId, for the keys of later key commands). Its 2-byte KeyReference is unique on the
// card and not given out again for 65535 keys, so a reference the host still holds never names
// another key. Each key carries the cipher session running on it.
//
// Session keys are volatile: a power cycle forgets them, and they are never saved. The host
// cannot tell the card that it has released a key, so a location holds at most 1024 keys: the
// least recently used gives way to a new one, and its reference then answers 6A88.
#include <cstddef>
#include <cstdint>
#include <vector>

struct CardSessionKey {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    uint16_t reference = 0;
    uint32_t algorithm = 0;        // ECB or CBC of SM1, SSF33 or SM4 (all three run as SM4)
    std::vector<uint8_t> key;      // 16 bytes, wiped
    uint64_t lastUse = 0;

    // The running session, from ENCRYPT INIT or DECRYPT INIT to the one-shot or final command.
    enum class Session : uint8_t { None, Encrypt, Decrypt };
    Session session = Session::None;
    bool cbc = false;
    uint32_t paddingCode = 0;      // 0 none, 2 CBC-MAC (zero-filled last block), 3 PKCS#7
    std::vector<uint8_t> chain;    // CBC: the block the next one chains to (wiped)

    CardSessionKey() = default;
    CardSessionKey(const CardSessionKey&) = delete;
    CardSessionKey& operator=(const CardSessionKey&) = delete;
    CardSessionKey(CardSessionKey&& other) noexcept = default;
    CardSessionKey& operator=(CardSessionKey&& other) noexcept;   // wipes its own key first
    ~CardSessionKey();
    void EndSession();
};

class CardSessionKeys {
public:
    static constexpr size_t kKeysPerLocation = 1024;

    // Installs a key and returns its reference.
    uint16_t Add(uint16_t appId, uint16_t containerId, uint32_t algorithm,
                 const std::vector<uint8_t>& key);
    // The key of that location and reference, marked as used; null when there is none.
    CardSessionKey* Find(uint16_t appId, uint16_t containerId, uint16_t reference);
    // For the families that delete or close what keys belong to.
    void ForgetContainer(uint16_t appId, uint16_t containerId);
    void ForgetApplication(uint16_t appId);
    void Clear();
    size_t Count() const { return keys_.size(); }
    // A reference from the same numbering that names no key (of an agreement's first step).
    uint16_t ReserveReference() { return NextReference(); }

    // Test switch: decryption leaves PKCS#7 padding in place, for the host to remove.
    bool keepDecryptPadding = false;

private:
    uint16_t NextReference();

    std::vector<CardSessionKey> keys_;
    uint64_t clock_ = 0;
    uint16_t lastReference_ = 0;
};
