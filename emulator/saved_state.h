#pragma once
// The emulated card's saved state: everything of CardState that survives a power cycle (device
// key, label, applications with their PINs, counters and rights, their files, containers,
// certificates and key pairs), never the challenge, the logins, the open objects or session keys. The file (saved_state_file.h) is:
//
//   magic "ETOKSTAT" (8) | version (2) | save id (16) | body length (4) | body | SHA-256 (32)
//
// numbers big-endian, the digest over everything before it, the save id fresh for every save
// (it tells another process that the file changed). The body is a run of sections, one per
// family of state (saved_state_sections.h says how to add one).
//
// PINs are kept as salted PBKDF2 hashes: the card only compares them. Keys are kept in the clear:
// this is a test token, not a store for real keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/commands/card_state.h"

namespace saved_state {

constexpr uint16_t kVersion = 1;
constexpr size_t kSaveIdSize = 16;
constexpr size_t kHeaderSize = 8 + 2 + kSaveIdSize + 4;
constexpr size_t kDigestSize = 32;
constexpr size_t kMaxFileSize = 16u << 20;

using SaveId = std::array<uint8_t, kSaveIdSize>;

// The sections of `state`. Clear PINs are replaced by their saved form first, so an unchanged
// state encodes to the same bytes every time. False when a PIN cannot be hashed.
bool EncodeBody(CardState& state, std::vector<uint8_t>& body);
// Reads a body into `state`, a fresh state: false with the fault (the state is then partly
// filled and must be dropped).
bool DecodeBody(const std::vector<uint8_t>& body, CardState& state, std::string& fault);

// The file image of a body.
std::vector<uint8_t> FileImage(const std::vector<uint8_t>& body, const SaveId& id);
// Checks magic, version, length and digest of a file image and takes its body and save id out;
// false with the fault.
bool OpenFileImage(const std::vector<uint8_t>& image, std::vector<uint8_t>& body, SaveId& id,
                   std::string& fault);

// Carries the logins and open objects of `from` onto the same objects in `to` (a reloaded state).
void KeepVolatile(const CardState& from, CardState& to);

// PIN retries taken and not saved (CardPin::retryTaken): a PIN compares only once the retry a
// wrong one costs is saved, and a retry taken whose save failed is never given back by the
// file. So, while it waits for a save, it is taken again off the counter of every state the
// token moves to: a reloaded one (another process saved) and the file's own after a failed save.
// Carries the retries `from` has taken onto `to`, whose counters are the file's; a PIN that has
// no retry left in `to` takes none.
void KeepTakenRetries(const CardState& from, CardState& to);
// Whether any PIN of `state` has a retry taken and not saved.
bool RetriesWaiting(const CardState& state);
// `state` is saved: its counters, with the retries taken off them, are the file's now.
void RetriesSaved(CardState& state);

// Moves all of `from` (the saved and the volatile parts) into `to`, except the challenge, which
// stays `to`'s. What `to` held goes to `from`, to be wiped with it.
void Adopt(CardState& to, CardState& from);

}  // namespace saved_state
