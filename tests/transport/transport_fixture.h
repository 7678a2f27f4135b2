#pragma once
// Tokens for transport tests: an emulated device set installed below the SCSI link, fixed host
// facts, and helpers to open and connect a token through the real transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "emulator/emulated_device_set.h"
#include "platform/host_facts.h"
#include "transport/transport.h"

namespace transport_test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kFirstId = "vid_1ea8&pid_c011";
constexpr const char* kSecondId = "vid_1ea8&pid_c012";
constexpr const char* kThirdId = "vid_1ea8&pid_c013";
constexpr uint32_t kThreadId = 0x11223344;

inline ByteArray ToByteArray(const Bytes& bytes) {
  return ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
inline Bytes ToBytes(const ByteArray& array) { return Bytes(array.Data(), array.Data() + array.Length()); }
inline Bytes ToBytes(const ByteArrayBuffer& buffer) { return Bytes(buffer.Data(), buffer.Data() + buffer.Length()); }
inline Bytes Reversed(Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}
inline bool Contains(const Bytes& haystack, const Bytes& needle) {
  return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Answers a fixed reply and records the commands it was given.
class ScriptedApplet : public CardApplet {
 public:
  ScriptedApplet(Bytes reply, std::vector<Bytes>* seen) : reply_(std::move(reply)), seen_(seen) {}
  Bytes Process(const Bytes& apdu) override {
    if (seen_ != nullptr) seen_->push_back(apdu);
    return reply_;
  }

 private:
  Bytes reply_;
  std::vector<Bytes>* seen_;
};

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = EmulatedTokenKey::Generate(); }
  static void TearDownTestSuite() { key_.reset(); }

  void SetUp() override {
    ASSERT_NE(key_, nullptr);
    InstallEmulatedDeviceSet(&set_);
    InstallHostFacts(&facts_);
    ResetHostFlag();
  }
  void TearDown() override {
    InstallEmulatedDeviceSet(nullptr);
    InstallHostFacts(nullptr);
    ResetHostFlag();
  }

  EmulatedToken& AddToken(const char* usbId = kFirstId, bool channel = true, const std::string& path = std::string()) {
    EmulatedToken& token = set_.AddToken(usbId, path, key_, channel);
    token.SetLogging(true);  // Writes() reads the link log
    return token;
  }

  // The enumerated record of a token.
  EnumeratedDevice Enumerated(const EmulatedToken& token) {
    std::vector<EnumeratedDevice> devices;
    EXPECT_EQ(TransportEnumDevices(devices), 0);
    for (const EnumeratedDevice& device : devices) {
      if (device.path == ByteArray(token.DevicePath().c_str()).ToLower()) return device;
    }
    ADD_FAILURE() << "token not enumerated: " << token.DevicePath();
    return EnumeratedDevice();
  }

  // TransportOpen, then TransportConnect; the connect's result (or the open's when it fails).
  int OpenAndConnect(const EmulatedToken& token, DeviceOpenInfo& info) {
    int opened = TransportOpen(Enumerated(token), info);
    if (opened != 0) return opened;
    return TransportConnect(info);
  }

  // Sends one command; returns the status word and the answer data.
  int Exchange(const DeviceOpenInfo& info, const Bytes& command, Bytes& answer) {
    ByteArray out = ToByteArray(answer);
    int sw = TransportExchange(info, ToByteArray(command), out);
    answer = ToBytes(out);
    return sw;
  }

  // Everything the token received on its command writes, in order.
  static std::vector<Bytes> Writes(const EmulatedToken& token) {
    std::vector<Bytes> writes;
    for (const LinkRecord& record : token.LinkLog()) {
      if (record.subCommand == SCSI_SUB_WRITE_APDU) writes.push_back(record.bytes);
    }
    return writes;
  }

  static std::shared_ptr<const EmulatedTokenKey> key_;
  EmulatedDeviceSet set_;
  FixedHostFacts facts_{"transport_tests", 6, kThreadId};
};

inline std::shared_ptr<const EmulatedTokenKey> TransportTest::key_;

}  // namespace transport_test
