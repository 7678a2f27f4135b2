#pragma once
// What the fuzz targets share: a cursor over the fuzzer's input, a check that stops the run with
// a message, and a SCSI link that answers every response read with the next scripted answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_array.h"
#include "platform/scsi_link.h"

// A property the code under test promises; a broken one is a finding like a crash.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz {

using Bytes = std::vector<uint8_t>;

inline ByteArray ToArray(const Bytes& bytes) {
  return ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
inline Bytes ToBytes(const ByteArray& array) { return Bytes(array.Data(), array.Data() + array.Length()); }

// Reads the fuzzer's input front to back; past the end every read gives zeros or nothing.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  size_t Remaining() const { return size_ - position_; }

  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  uint16_t BE16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>((high << 8) | Byte());
  }
  // Up to n bytes (fewer at the end).
  Bytes Take(size_t n) {
    n = std::min(n, Remaining());
    Bytes out(data_ + position_, data_ + position_ + n);
    position_ += n;
    return out;
  }
  // One piece: a BE16 length, then that many bytes (fewer at the end).
  Bytes Piece() { return Take(BE16()); }
  Bytes Rest() { return Take(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A token behind the SCSI link that answers each response or information read with the next
// scripted answer; when they run out the read fails, as with a token pulled out.
class ScriptedLink : public ScsiLink {
 public:
  std::vector<Bytes> answers;
  size_t next = 0;
  std::vector<Bytes> written;  // the commands the library wrote, in order

  void Reset(std::vector<Bytes> script) {
    answers = std::move(script);
    next = 0;
    written.clear();
  }

  bool Open(const std::string&, uint32_t& handle) override {
    handle = 1;
    return true;
  }
  void Close(uint32_t) override {}
  bool Execute(uint32_t, const uint8_t*, size_t cdbLength, ScsiDirection direction, uint8_t* data,
               size_t length, uint32_t, size_t& moved) override {
    if (cdbLength < 2) return false;
    if (direction == ScsiDirection::ToDevice) {
      written.emplace_back(data, data + length);
      moved = length;
      return true;
    }
    if (next >= answers.size()) return false;
    const Bytes& answer = answers[next++];
    moved = std::min(answer.size(), length);
    if (moved != 0) std::memcpy(data, answer.data(), moved);
    return true;
  }
};

// The scripted link, installed below the library on first use and kept for the process.
inline ScriptedLink& InstalledLink() {
  static ScriptedLink* link = [] {
    auto* made = new ScriptedLink();
    InstallScsiLink(made);
    return made;
  }();
  return *link;
}

}  // namespace fuzz
