#pragma once
// A software token below the SCSI link: it takes the vendor SCSI requests (write a command APDU,
// read the response, read the information block), runs the secure channel from the token's side
// with its own RSA-1024 key and two-key triple DES, answers GET RESPONSE, and hands every other
// command to its applet (card_applet.h). Its cryptography is OpenSSL EVP and mbed TLS only.
//
// Its logs hold secrets (keys, PINs, plaintext): off unless a test turns them on, then kept in
// memory up to a bound (oldest entries dropped and wiped), never printed unless a test asks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/card_applet.h"

// The token's RSA key pair; generate one per test suite and share it, generation costs time.
class EmulatedTokenKey {
 public:
  static std::shared_ptr<const EmulatedTokenKey> Generate();  // RSA-1024, exponent 65537
  ~EmulatedTokenKey();
  EmulatedTokenKey(const EmulatedTokenKey&) = delete;
  EmulatedTokenKey& operator=(const EmulatedTokenKey&) = delete;

  std::vector<uint8_t> Modulus() const;  // 128 bytes, most significant first
  // input^d mod n, big-endian 128 bytes in and out.
  bool PrivateRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const;
  // input^e mod n, big-endian 128 bytes in and out (for tests that check cryptograms).
  bool PublicRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const;

 private:
  struct Impl;
  explicit EmulatedTokenKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One request as it travelled on the link.
struct LinkRecord {
  uint8_t subCommand = 0;       // CDB byte 1: 1 write APDU, 2 read response, 3 read information
  std::vector<uint8_t> cdb;     // the CDB as received
  std::vector<uint8_t> bytes;   // bytes written to the token, or returned by it
  uint32_t timeoutSeconds = 0;  // the time-out the request carried
  bool failed = false;          // the token refused the request (fault switch, bad CDB)
};

// Vendor sub-commands of the CDB (byte 0 is 0xFF).
constexpr uint8_t SCSI_VENDOR_OPCODE = 0xFF;
constexpr uint8_t SCSI_SUB_WRITE_APDU = 0x01;
constexpr uint8_t SCSI_SUB_READ_RESPONSE = 0x02;
constexpr uint8_t SCSI_SUB_READ_INFO = 0x03;

class EmulatedToken : public AppletHost {
 public:
  // `key` may be shared between tokens; null generates a fresh one. With `secureChannel` false
  // the token offers no channel: it answers 6D 00 to read-public-key.
  EmulatedToken(std::string devicePath, std::string usbId, std::shared_ptr<const EmulatedTokenKey> key,
                bool secureChannel = true);
  ~EmulatedToken() override;
  EmulatedToken(const EmulatedToken&) = delete;
  EmulatedToken& operator=(const EmulatedToken&) = delete;

  void SetApplet(std::unique_ptr<CardApplet> applet);
  CardApplet& Applet();

  // AppletHost
  std::string DevicePath() const override;
  std::string UsbId() const override;
  uint32_t SerialNumber() const override;
  std::vector<uint8_t> PublicModulus() const override;
  bool RsaPrivateRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const override;

  // One vendor SCSI request (called by the device set). `moved` as in ScsiLink::Execute.
  bool HandleScsi(const uint8_t* cdb, size_t cdbLength, bool toDevice, uint8_t* data, size_t length,
                  uint32_t timeoutSeconds, size_t& moved);

  // Power lost and back: the channel key, a waiting answer and the applet's volatile state go.
  void PowerCycle();

  // --- state, for tests
  bool ChannelActive() const;                    // a channel key is installed
  std::vector<uint8_t> ChannelKeyForTest() const;  // the installed key (empty when none)
  void SetSecureChannel(bool offered);
  void SetInfoBlock(std::vector<uint8_t> block);   // default: a 13-byte answer-to-reset

  // --- logs (off by default)
  static constexpr size_t kDefaultLogEntries = 4096;
  // On: keeps the last `maxEntries` plain APDUs and link records. Off: wipes and drops both logs.
  void SetLogging(bool on, size_t maxEntries = kDefaultLogEntries);
  std::vector<std::vector<uint8_t>> PlainApduLog() const;  // every plain APDU, after unwrapping
  std::vector<LinkRecord> LinkLog() const;
  void ClearLogs();

  // --- fault switches
  enum class AnswerFault { None, Empty, OneByte };
  void SetAnswerFault(AnswerFault fault);              // what the response read returns
  // Where a fault applies: to every command, only to commands inside the channel (unwrapped
  // APDUs of 80 FD), or only to commands that came in the clear.
  enum class Scope { Always, InsideChannel, OutsideChannel };
  // Answer this bare status word to every command with this INS (inside the channel it is the
  // inner status word, wrapped as usual).
  void SetStatusWordFor(uint8_t ins, uint16_t sw, Scope scope = Scope::Always);
  void ClearStatusWordOverrides();
  // Cut the read-public-key answer to `length` modulus bytes (its status word stays 90 00).
  void SetPublicKeyAnswerLength(size_t length, Scope scope = Scope::Always);
  void SetExchangeFails(bool fails);                   // write and read requests fail (token pulled)
  void SetInfoReadFails(bool fails);
  // Answers with data wait behind `count` 61xx answers, each asking for a GET RESPONSE; -1: the
  // chain never ends. 0 (default): answers come at once.
  void SetGetResponseChain(int count);

  // --- faults at one chosen point of an operation (counted from the call that sets them)
  enum class TransferFault { None, Pull, ScsiError, ShortRead };
  // At the `count`-th SCSI request from now (1: the next one): Pull takes the token out before
  // the request reaches it (the request fails; the device set then removes the token as if it
  // were unplugged); ScsiError fails that one request; ShortRead, when that request reads (the
  // response or the information block), returns only the first half of what it would return.
  // 0 or None clears.
  void SetTransferFault(uint32_t count, TransferFault fault);
  // Takes the token out at the `count`-th plain APDU from now whose INS is `ins` (-1: any; GET
  // RESPONSE counts, the 80 FD wrapper does not but the command inside it does): before it runs
  // (the request carrying it fails) or after it ran (the read of its answer fails). 0 clears.
  void SetPullAtApdu(uint32_t count, int ins, bool afterRunning);
  // True once after a fault switch took the token out (the device set asks after each request).
  bool TakePulled();

  // Used only by the fork handlers (emulated_fork.h): the token's lock, then its applet's.
  void LockForFork();
  void UnlockAfterFork();

 private:
  std::vector<uint8_t> ProcessCommand(const std::vector<uint8_t>& command);
  std::vector<uint8_t> ProcessPlain(const std::vector<uint8_t>& apdu, bool wrapped);
  std::vector<uint8_t> ProcessWrapped(const std::vector<uint8_t>& command);
  std::vector<uint8_t> InstallChannelKey(const std::vector<uint8_t>& apdu);
  std::vector<uint8_t> GetResponse(const std::vector<uint8_t>& command);
  std::vector<uint8_t> Deliver(std::vector<uint8_t> answer);
  void LogPlain(const std::vector<uint8_t>& apdu);
  void LogLink(LinkRecord record);
  void ClearLogsLocked();

  mutable std::mutex mutex_;
  std::string devicePath_;
  std::string usbId_;
  uint32_t serial_;
  std::shared_ptr<const EmulatedTokenKey> key_;
  bool secureChannel_;
  std::unique_ptr<CardApplet> applet_;
  std::vector<uint8_t> channelKey_;
  std::vector<uint8_t> response_;        // what the next response read returns
  bool hasResponse_ = false;
  std::vector<uint8_t> waitingAnswer_;   // what GET RESPONSE will return
  int chainLeft_ = 0;
  std::vector<uint8_t> infoBlock_;
  bool logging_ = false;
  size_t logLimit_ = kDefaultLogEntries;
  std::deque<std::vector<uint8_t>> plainLog_;
  std::deque<LinkRecord> linkLog_;
  AnswerFault answerFault_ = AnswerFault::None;
  struct Override {
    uint16_t sw;
    Scope scope;
  };
  static bool InScope(Scope scope, bool wrapped);
  std::map<uint8_t, Override> statusOverrides_;
  size_t publicKeyLength_ = 128;
  Scope publicKeyScope_ = Scope::Always;
  bool exchangeFails_ = false;
  bool infoReadFails_ = false;
  int getResponseChain_ = 0;
  bool CountApdu(const std::vector<uint8_t>& apdu);  // false: the token is pulled before it
  uint32_t transferFaultAt_ = 0;
  TransferFault transferFault_ = TransferFault::None;
  bool shortRead_ = false;     // this request's read returns half
  uint32_t apduPullAt_ = 0;
  int apduPullIns_ = -1;
  bool apduPullAfter_ = false;
  bool pullAfterRun_ = false;  // the APDU now running pulls the token once it has run
  bool pulled_ = false;        // a switch took the token out: every request fails
  bool pullTaken_ = false;     // the device set has been told
};
