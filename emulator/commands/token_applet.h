#pragma once
// The emulated token's command set (class 0x80) with real state: device information, label,
// random bytes, device authentication and device-key change, applications, PIN information,
// VERIFY / CHANGE / UNBLOCK PIN with retry counters, and clearing the security state. PIN and
// device-key cryptograms are checked strictly (RSA private operation of the token's own key,
// 00 02 / 0x80 filler / 00 layout, the challenge just issued, the lengths; 6988 otherwise).
//
// Access rules: CREATE APPLICATION, DELETE APPLICATION and CHANGE DEVICE AUTHENTICATION KEY need a
// successful DEVICE AUTH since the last power cycle (6982 otherwise). A wrong PIN
// answers 63Cx with the retries left (63C0 for the last one); a PIN with no retries left answers
// 6983. A PIN is compared only once the retry it may cost is saved (6581 when it cannot be,
// pin_commands.cpp).
// GET RANDOM remembers its first 8 bytes as the challenge of the next DEVICE AUTH or PIN
// command, which uses it up whatever its outcome. DEVICE AUTH expects SM4-ECB(device key,
// challenge || 8 zero bytes): 6300 for another value, 6985 without a challenge. The PIN commands,
// GET PIN INFO and CLEAR SECURE STATE need the application open (6A88 otherwise). Other answers:
// 6A89 the application exists, 6A8B no such application, 6A80 bad record or PIN (1 to 16 bytes,
// retry counts 1 to 15), 6A84 no room for another application (or its name in the list of
// applications, which must fit one answer), 6A86 bad PIN type, 6700 bad
// length. ENUM APPLICATION answers the names, each followed by 00, then 00 (00 00 when empty).
//
// Files and containers with their certificates and key pairs are kept too (file_commands.cpp,
// container_commands.cpp, key_pair_commands.cpp say their rules), and so are session keys and
// the cipher commands on them (session_key_commands.cpp, cipher_commands.cpp), session-key
// wrapping and private-key decryption (session_key_wrap_commands.cpp), and the SM2 key
// agreement (agreement_commands.cpp). A script table answers too: an exact command mapped to an
// answer (data and SW1 SW2); an unscripted command no family takes answers 6D 00. Scripts come
// first: an exact script or an INS answer also overrides a command the card knows.
//
// Cryptography: OpenSSL EVP (SM4, RSA, SM2) and the token's own RSA key through its host.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/card_applet.h"
#include "emulator/commands/card_state.h"

class EmulatedDeviceSet;
class EmulatedToken;

class TokenApplet : public CardApplet {
  public:
    explicit TokenApplet(const CardDefaults& defaults = CardDefaults());
    ~TokenApplet() override;

    void Attach(AppletHost& host) override;
    void PowerCycle() override;
    std::vector<uint8_t> Process(const std::vector<uint8_t>& plainApdu) override;
    void LockForFork() override { mutex_.lock(); }
    void UnlockAfterFork() override { mutex_.unlock(); }

    // --- scripted commands
    // `command` exactly as it arrives -> `answer` (data then SW1 SW2). Later entries for the same
    // command replace earlier ones. `once`: the entry goes after its first use.
    void AddScript(const std::vector<uint8_t>& command, const std::vector<uint8_t>& answer,
                   bool once = false);
    // Every unscripted command with this INS answers `answer`.
    void SetInsAnswer(uint8_t ins, const std::vector<uint8_t>& answer);
    void ClearScripts();

    // --- saved state (saved_state_file.h): from now on the card's state lives in `path`,
    // reloaded and saved around every command. False with the fault when the file is refused.
    bool UseSavedState(const std::string& path, std::string& fault);

    // --- state, for tests (the lock is taken inside; do not hold the reference across commands)
    template <typename F>
    auto WithState(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }
    // The PIN counters of an application (by name): false when there is no such application.
    bool PinCounters(const std::string& appName, uint8_t pinType, uint8_t& maxRetries,
                     uint8_t& remaining);
    bool DeviceAuthenticated();
    std::vector<uint8_t> DevAuthKeyForTest();
    std::string Label();

  private:
    struct Impl;
    std::mutex mutex_;
    CardState state_;
    std::unique_ptr<Impl> impl_;
};

// A fresh card applet with the defaults (device key "1234567812345678", label "Emulated Token",
// no applications).
std::unique_ptr<CardApplet> MakeCardApplet(const CardDefaults& defaults = CardDefaults());
// The token's applet as a TokenApplet, or null when it carries another applet.
TokenApplet* FindTokenApplet(EmulatedToken& token);
// Adds a token (see EmulatedDeviceSet::AddToken) carrying a fresh card applet.
EmulatedToken& AddCardToken(EmulatedDeviceSet& set, const std::string& usbId = "vid_1ea8&pid_c011",
                            const std::string& path = std::string(), bool secureChannel = true,
                            const CardDefaults& defaults = CardDefaults());
// Gives every token of the set that has no card applet yet a fresh one.
void InstallCardApplets(EmulatedDeviceSet& set, const CardDefaults& defaults = CardDefaults());
