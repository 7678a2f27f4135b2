#pragma once
// Internal to the saved state (saved_state.h): the writer and the bounds-checked reader the
// sections use, and one encode / decode pair per family of card state.
//
// A section is written as tag (2 bytes), length (4 bytes), content; all numbers big-endian.
// Sections come in ascending tag order, each at most once; an absent section reads as an empty
// family, so that files written before a family was saved still load. A decoder must read its
// content whole and check every value (the reader refuses short input on its own); anything it
// cannot take makes the whole file refused.
//
// Adding a family (key pairs, ...):
//  1. In a file saved_state_<family>.cpp, write Encode<Family>Section and Decode<Family>Section
//     (and Keep<Family>Volatile when the family has state that does not survive a power cycle,
//     e.g. which containers are open). Objects hanging on an application are written in one
//     group per application, led by its AppId, and found again with CardState::FindById: the
//     applications section comes first, so it is already read (saved_state_files.cpp is the
//     model). Key pairs, which hang on containers, go in groups led by AppId and ContainerId,
//     after the containers section.
//  2. Declare them below and add one row to kSections (saved_state.cpp) with the next free tag,
//     not required (files saved before the family existed then still load).
//  3. Add a case to the round-trip test (tests/emulator/saved_state_test.cpp).
// A change to the layout of an existing section needs a new file version instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "emulator/commands/card_state.h"

namespace saved_state {

// Wipes the whole storage of `bytes` and empties it.
void WipeBytes(std::vector<uint8_t>& bytes);

class StateWriter {
  public:
    ~StateWriter();  // wipes: the bytes hold keys
    void U8(uint8_t value) { bytes_.push_back(value); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void Bytes(const uint8_t* data, size_t size);
    void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }
    // One length byte, then the bytes (at most 255).
    void Short(const std::vector<uint8_t>& data);
    void Text(const std::string& text);  // as Short
    // Four length bytes, then the bytes.
    void Long(const std::vector<uint8_t>& data);
    std::vector<uint8_t>& Out() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Every read fails, records the first fault and changes nothing when the input is short or a
// value lies outside what the card could have written.
class StateReader {
  public:
    StateReader(const uint8_t* data, size_t size) : in_(data, size) {}
    bool U8(uint8_t& value) { return in_.ReadU8(value) || Truncated(); }
    bool U16(uint16_t& value) { return in_.ReadU16BE(value) || Truncated(); }
    bool U32(uint32_t& value) { return in_.ReadU32BE(value) || Truncated(); }
    bool Bytes(size_t size, std::vector<uint8_t>& out);
    // A length byte within [minSize, maxSize], then that many bytes.
    bool Short(size_t minSize, size_t maxSize, std::vector<uint8_t>& out, const char* what);
    // As Short, the bytes a text without zero bytes.
    bool Text(size_t minSize, size_t maxSize, std::string& out, const char* what);
    // Four length bytes at most `maxSize`, then that many bytes.
    bool Long(size_t maxSize, std::vector<uint8_t>& out, const char* what);
    bool Flag(bool& value, const char* what);  // 0 or 1
    // A value read before, checked against its range.
    bool InRange(uint32_t value, uint32_t low, uint32_t high, const char* what);
    bool AtEnd(const char* what);  // nothing left over
    bool Fail(const std::string& fault);  // records the fault, returns false
    size_t Remaining() const { return in_.remaining(); }
    const uint8_t* Next() const { return in_.data(); }
    bool Skip(size_t size) { return in_.Skip(size) || Truncated(); }
    const std::string& Fault() const { return fault_; }

  private:
    bool Truncated() { return Fail("truncated"); }
    ByteReader in_;
    std::string fault_;
};

// One family of saved state.
struct StateSection {
    uint16_t tag;
    const char* name;
    bool required;  // present in every file (the families saved since the first version)
    // May turn secrets into their saved form first (PINs become salted hashes); false when the
    // state cannot be saved.
    bool (*encode)(CardState& state, StateWriter& out);
    // Reads the content into a fresh state; false with the reader's fault.
    bool (*decode)(StateReader& in, CardState& state);
    // Carries what does not survive a power cycle onto the same objects of the reloaded state;
    // null when the family has none.
    void (*keepVolatile)(const CardState& from, CardState& to);
};

// --- device: device authentication key, label, next AppId (saved_state_device.cpp)
bool EncodeDeviceSection(CardState& state, StateWriter& out);
bool DecodeDeviceSection(StateReader& in, CardState& state);
void KeepDeviceVolatile(const CardState& from, CardState& to);

// --- applications with their PINs, counters and rights (saved_state_applications.cpp)
bool EncodeApplicationsSection(CardState& state, StateWriter& out);
bool DecodeApplicationsSection(StateReader& in, CardState& state);
void KeepApplicationsVolatile(const CardState& from, CardState& to);

// --- files with their rights and contents, per application (saved_state_files.cpp)
bool EncodeFilesSection(CardState& state, StateWriter& out);
bool DecodeFilesSection(StateReader& in, CardState& state);

// --- containers with their certificates, per application (saved_state_containers.cpp)
bool EncodeContainersSection(CardState& state, StateWriter& out);
bool DecodeContainersSection(StateReader& in, CardState& state);
void KeepContainersVolatile(const CardState& from, CardState& to);

// --- key pairs of the containers (saved_state_key_pairs.cpp)
bool EncodeKeyPairsSection(CardState& state, StateWriter& out);
bool DecodeKeyPairsSection(StateReader& in, CardState& state);

}  // namespace saved_state
