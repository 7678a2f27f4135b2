#pragma once
// The state an emulated token's card keeps: what survives a power cycle (device key, label,
// applications with their PINs and counters) and what does not (the challenge, device
// authentication, which applications are open and which PINs are verified).
//
// Later families (files, containers, keys, ciphers) hang their state on CardApplication.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulator/commands/card_key_exchange.h"
#include "emulator/commands/card_key_pairs.h"
#include "emulator/commands/session_key_store.h"

// Values of a fresh token. The device key is a setting, not a constant buried in the code.
struct CardDefaults {
    std::vector<uint8_t> devAuthKey{'1', '2', '3', '4', '5', '6', '7', '8',
                                    '1', '2', '3', '4', '5', '6', '7', '8'};
    std::string label = "Emulated Token";
    std::string manufacturer = "Emulated Token Works";
    std::string issuer = "Emulated Token Works";
    uint32_t totalSpace = 65536;
    uint32_t maxApplications = 16;
};

// PIN types as the commands carry them.
constexpr uint8_t CARD_PIN_ADMIN = 0;
constexpr uint8_t CARD_PIN_USER = 1;
constexpr size_t CARD_PIN_MAX = 16;
constexpr size_t CARD_NAME_MAX = 32;

struct CardPin {
    std::vector<uint8_t> value;  // the clear PIN; empty once the PIN is kept in its saved form
    // The saved form (pin_hash.h): salt and hash, both empty while the clear value is kept.
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
    uint8_t maxRetries = 0;
    uint8_t remaining = 0;
    bool isDefault = true;  // still the PIN the application was created with
    // Volatile: one retry is taken off `remaining` for a comparison not made, because the lowered
    // counter could not be saved (pin_commands.cpp). While it waits for a save, further attempts
    // take no other; once saved it counts.
    bool retryTaken = false;

    // Moved, never copied, so that no copy of a PIN is left behind unwiped when the list of
    // applications shifts or grows.
    CardPin() = default;
    CardPin(const CardPin&) = delete;
    CardPin& operator=(const CardPin&) = delete;
    CardPin(CardPin&& other) noexcept = default;
    CardPin& operator=(CardPin&& other) noexcept;  // wipes its own value first
    ~CardPin();                                    // wipes the value

    // Compares a presented PIN with the clear value or, once saved, with the salted hash.
    bool Matches(const std::vector<uint8_t>& candidate) const;
    // A new clear value; the saved form of the old one goes.
    void Set(const std::vector<uint8_t>& newValue);
};

// ---- files, containers and certificates ----
// Access rights of a file, and the file-creation right of an application: 0x00 nobody, 0x01 the
// administrator, 0x10 the user, 0xFF anyone; other values are read as masks of the login state.
constexpr uint32_t CARD_RIGHT_ADMIN = 0x01;
constexpr uint32_t CARD_RIGHT_USER = 0x10;
constexpr uint32_t CARD_RIGHT_ANYONE = 0xFF;
constexpr size_t CARD_FILE_SIZE_MAX = 65536;   // offsets travel as 16 bits
constexpr size_t CARD_CERTIFICATE_MAX = 8192;
constexpr uint8_t CARD_CERT_SIGNING = 1;       // index into CardContainer::certificates
constexpr uint8_t CARD_CERT_ENCRYPTION = 0;

struct CardFile {
    std::string name;               // survives
    std::vector<uint8_t> content;   // survives; its length is the file's size
    uint32_t readRights = 0;        // survives
    uint32_t writeRights = 0;       // survives
};

struct CardContainer {
    uint16_t id = 0;                            // survives; never 00 00, never reused
    std::string name;                           // survives
    uint8_t type = 0;                           // survives: 0 no key pair, 1 RSA, 2 SM2
    uint32_t keyBits = 0;                       // survives
    std::vector<uint8_t> certificates[2];       // survive: [CARD_CERT_ENCRYPTION], [.._SIGNING]
    CardKeyPairs keyPairs;                      // survive: the signing and encryption pairs
    bool open = false;                          // volatile
};

struct CardApplication {
    std::string name;  // without its zero padding
    uint16_t appId = 0;
    CardPin pins[2];  // [CARD_PIN_ADMIN], [CARD_PIN_USER]
    uint32_t fileRights = 0;
    // volatile
    bool open = false;
    bool verified[2] = {false, false};

    // ---- files, containers and certificates ----
    std::vector<CardFile> files;             // survive
    std::vector<CardContainer> containers;   // survive (but their open flags)
    uint16_t nextContainerId = 1;            // survives: container identifiers are never reused

    CardFile* FindFile(const std::string& fileName);
    CardContainer* FindContainer(uint16_t containerId);
    CardContainer* FindContainerByName(const std::string& containerName);
    // Rights bits the verified PINs give (CARD_RIGHT_ADMIN, CARD_RIGHT_USER).
    uint32_t LoginMask() const;
    // Whether the verified PINs meet `rights`.
    bool RightsMet(uint32_t rights) const;
};

struct CardState {
    CardDefaults defaults;
    std::vector<uint8_t> devAuthKey;  // wiped on destruction
    std::string label;
    std::vector<CardApplication> applications;
    uint16_t nextAppId = 1;
    // volatile
    std::vector<uint8_t> challenge;  // the last GET RANDOM's first 8 bytes, for one use
    bool deviceAuthenticated = false;
    CardSessionKeys sessionKeys;   // volatile: session keys and the cipher sessions on them
    CardAgreements agreements;     // volatile: each container's pending first agreement step

    explicit CardState(const CardDefaults& d = CardDefaults());
    ~CardState();
    void PowerCycle();  // forgets the volatile state
    CardApplication* FindByName(const std::string& name);
    CardApplication* FindById(uint16_t appId);
    // Bytes of file content held by all applications.
    size_t UsedFileSpace() const;
    // Takes the remembered challenge (empty when none); it cannot be used twice.
    std::vector<uint8_t> TakeChallenge();
};
