#include "emulator/emulated_token.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "emulator/channel_cipher.h"
#include "emulator/emulated_fork.h"

using emulator::Wipe;

namespace {

constexpr uint8_t kClassProprietary = 0x80;
constexpr uint8_t kInsModel = 0xDD;
constexpr uint8_t kInsReadPublicKey = 0xF8;
constexpr uint8_t kInsInstallKey = 0xFA;
constexpr uint8_t kInsWrapped = 0xFD;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr size_t kModulusBytes = 128;
constexpr size_t kChannelKeyBytes = 16;

std::vector<uint8_t> Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)}; }

void AppendSw(std::vector<uint8_t>& answer, uint16_t sw) {
  answer.push_back(static_cast<uint8_t>(sw >> 8));
  answer.push_back(static_cast<uint8_t>(sw & 0xFF));
}

// 61 xx for an answer of `length` bytes (data and status word) waiting.
std::vector<uint8_t> MoreData(size_t length) {
  // The status word is not counted: 130 waiting bytes give 61 80. One byte cannot express 256 or
  // more, so 258 waiting bytes give 61 00.
  size_t data = length >= 2 ? length - 2 : 0;
  return {0x61, static_cast<uint8_t>(data > 0xFF ? 0 : data)};
}

std::atomic<uint32_t> g_nextSerial{1};

}  // namespace

EmulatedToken::EmulatedToken(std::string devicePath, std::string usbId, std::shared_ptr<const EmulatedTokenKey> key,
                             bool secureChannel)
    : devicePath_(std::move(devicePath)),
      usbId_(std::move(usbId)),
      serial_(g_nextSerial.fetch_add(1)),
      key_(key ? std::move(key) : EmulatedTokenKey::Generate()),
      secureChannel_(secureChannel),
      applet_(MakeDefaultApplet()),
      infoBlock_{0x3B, 0x9D, 0x95, 0x80, 0x1F, 0xC7, 0x80, 0x31, 0xE0, 0x73, 0xFE, 0x21, 0x1B} {
  applet_->Attach(*this);
  EnterEmulatedToken(this);
}

EmulatedToken::~EmulatedToken() {
  LeaveEmulatedToken(this);
  Wipe(channelKey_);
  Wipe(response_);
  Wipe(waitingAnswer_);
  ClearLogsLocked();
}

void EmulatedToken::SetApplet(std::unique_ptr<CardApplet> applet) {
  std::lock_guard<std::mutex> lock(mutex_);
  applet_ = applet ? std::move(applet) : MakeDefaultApplet();
  applet_->Attach(*this);
}

// The lock covers only the lookup. The reference is good until the next SetApplet, which destroys
// the applet it points to.
CardApplet& EmulatedToken::Applet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return *applet_;
}

// These getters and RsaPrivateRaw take no lock: their fields are fixed at construction, and an
// applet may call them from Process while HandleScsi holds mutex_, which is not recursive.
std::string EmulatedToken::DevicePath() const { return devicePath_; }
std::string EmulatedToken::UsbId() const { return usbId_; }
uint32_t EmulatedToken::SerialNumber() const { return serial_; }
std::vector<uint8_t> EmulatedToken::PublicModulus() const { return key_ ? key_->Modulus() : std::vector<uint8_t>(); }

bool EmulatedToken::RsaPrivateRaw(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) const {
  return key_ && key_->PrivateRaw(input, output);
}

bool EmulatedToken::HandleScsi(const uint8_t* cdb, size_t cdbLength, bool toDevice, uint8_t* data, size_t length,
                               uint32_t timeoutSeconds, size_t& moved) {
  std::lock_guard<std::mutex> lock(mutex_);
  LinkRecord record;
  record.timeoutSeconds = timeoutSeconds;
  if (cdb != nullptr) record.cdb.assign(cdb, cdb + cdbLength);
  record.subCommand = cdb != nullptr && cdbLength >= 2 ? cdb[1] : 0;
  bool ok = false;
  bool reachesToken = !pulled_;
  // The counter stops at 0, so a fault fires once: with a count of 2 the first request brings it
  // to 1 and passes, the second brings it to 0 and is hit. Requests to a token already pulled are
  // not counted.
  if (reachesToken && transferFaultAt_ != 0 && --transferFaultAt_ == 0) {
    if (transferFault_ == TransferFault::Pull) pulled_ = true;
    shortRead_ = transferFault_ == TransferFault::ShortRead;
    // ShortRead lets the request through and only trims what it reads; Pull and ScsiError keep it
    // from the token, but ScsiError leaves pulled_ alone, so the next request works again.
    reachesToken = transferFault_ == TransferFault::ShortRead || transferFault_ == TransferFault::None;
  }
  if (reachesToken && cdb != nullptr && cdbLength >= 6 && cdb[0] == SCSI_VENDOR_OPCODE && (length == 0 || data != nullptr)) {
    switch (record.subCommand) {
      case SCSI_SUB_WRITE_APDU:
        if (toDevice && !exchangeFails_) {
          std::vector<uint8_t> command(data, data + length);
          record.bytes = command;
          Wipe(response_);
          response_ = ProcessCommand(command);
          hasResponse_ = true;
          Wipe(command);
          moved = length;
          ok = true;
          // CountApdu may have set pulled_ deep inside ProcessCommand. The 6F 00 it caused is only
          // a filler and is dropped here, so the host sees a failed write.
          if (pulled_) {  // pulled before the command ran: nothing of it reached the card
            Wipe(response_);
            hasResponse_ = false;
            moved = 0;
            ok = false;
          } else if (pullAfterRun_) {  // it ran; its answer is never read
            pullAfterRun_ = false;
            pulled_ = true;
          }
        }
        break;
      case SCSI_SUB_READ_RESPONSE:
        if (!toDevice && !exchangeFails_) {
          // A read with no write before it, or a second read of the same answer, gets 69 85.
          std::vector<uint8_t> answer = hasResponse_ ? response_ : Sw(0x6985);
          if (answerFault_ == AnswerFault::Empty) answer.clear();
          // Keeps the first byte of the real answer; 0x90 is used only if there was none.
          if (answerFault_ == AnswerFault::OneByte) answer.resize(1, 0x90);
          if (shortRead_) answer.resize(answer.size() / 2);
          size_t n = std::min(answer.size(), length);
          if (n != 0) std::memcpy(data, answer.data(), n);
          record.bytes.assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n));
          Wipe(answer);
          // The answer is used up even when the host's buffer was too short for it; the rest
          // cannot be read later.
          Wipe(response_);
          hasResponse_ = false;
          moved = n;
          ok = true;
        }
        break;
      case SCSI_SUB_READ_INFO:
        if (!toDevice && !infoReadFails_) {
          size_t n = std::min(shortRead_ ? infoBlock_.size() / 2 : infoBlock_.size(), length);
          if (n != 0) std::memcpy(data, infoBlock_.data(), n);
          record.bytes.assign(infoBlock_.begin(), infoBlock_.begin() + static_cast<std::ptrdiff_t>(n));
          moved = n;
          ok = true;
        }
        break;
      default:
        break;
    }
  }
  // Cleared after every request, so a ShortRead that landed on a write does not spill over to the
  // following read.
  shortRead_ = false;
  record.failed = !ok;
  LogLink(std::move(record));
  return ok;
}

std::vector<uint8_t> EmulatedToken::ProcessCommand(const std::vector<uint8_t>& command) {
  if (command.size() >= 2) {
    // Catches overrides for commands arriving in the clear, including one set on the wrapper's own
    // INS. The wrapper is left out of the log because its body is ciphertext.
    auto overridden = statusOverrides_.find(command[1]);
    if (overridden != statusOverrides_.end() && InScope(overridden->second.scope, false)) {
      if (!(command[0] == kClassProprietary && command[1] == kInsWrapped)) LogPlain(command);
      return Sw(overridden->second.sw);
    }
  }
  // GET RESPONSE must not pass through Deliver, which would park the fetched answer again and
  // never hand it out.
  if (command.size() >= 4 && command[0] == 0x00 && command[1] == kInsGetResponse) {
    LogPlain(command);
    if (!CountApdu(command)) return Sw(0x6F00);
    return GetResponse(command);
  }
  if (command.size() >= 4 && command[0] == kClassProprietary && command[1] == kInsWrapped) {
    // Deliver runs after sealing, so what waits for GET RESPONSE is the encrypted answer with its
    // outer status word.
    return Deliver(ProcessWrapped(command));
  }
  return Deliver(ProcessPlain(command, false));
}

std::vector<uint8_t> EmulatedToken::ProcessPlain(const std::vector<uint8_t>& apdu, bool wrapped) {
  LogPlain(apdu);
  if (!CountApdu(apdu)) return Sw(0x6F00);
  if (apdu.size() < 4) return Sw(0x6700);
  // Needed for commands from inside the channel, which ProcessCommand saw only as a wrapper.
  auto overridden = statusOverrides_.find(apdu[1]);
  if (overridden != statusOverrides_.end() && InScope(overridden->second.scope, wrapped)) {
    return Sw(overridden->second.sw);
  }
  if (apdu[0] == kClassProprietary) {
    // These three are answered before the check for an active channel, so a host can read the
    // public key and install a new channel key in the clear while an old one is still in place.
    switch (apdu[1]) {
      case kInsReadPublicKey: {
        if (!secureChannel_ || !key_) return Sw(0x6D00);
        std::vector<uint8_t> answer = key_->Modulus();
        std::reverse(answer.begin(), answer.end());  // least significant byte first
        // The bytes are already reversed, so a cut to 64 keeps the 64 least significant ones.
        if (InScope(publicKeyScope_, wrapped) && publicKeyLength_ < answer.size()) answer.resize(publicKeyLength_);
        AppendSw(answer, 0x9000);
        return answer;
      }
      case kInsInstallKey:
        if (!secureChannel_ || !key_) return Sw(0x6D00);
        // ProcessWrapped seals the answer with channelKey_ after the inner command ran; an install
        // from inside would change the key under its own answer.
        if (wrapped) return Sw(0x6985);
        return InstallChannelKey(apdu);
      case kInsModel:
        return Sw(0x9000);
      default:
        break;
    }
    // With a channel up, the command set is taken only inside it.
    if (!wrapped && !channelKey_.empty()) return Sw(0x6982);
  }
  std::vector<uint8_t> answer = applet_->Process(apdu);
  if (answer.size() < 2) {
    Wipe(answer);
    return Sw(0x6F00);
  }
  return answer;
}

std::vector<uint8_t> EmulatedToken::ProcessWrapped(const std::vector<uint8_t>& command) {
  if (!secureChannel_) return Sw(0x6D00);
  if (channelKey_.empty()) return Sw(0x6985);
  if (command.size() < 5) return Sw(0x6700);
  size_t offset = 5;
  // A non-zero fifth byte is the length itself: 10 means 16 bytes from offset 5. Zero announces
  // two length bytes: 00 01 08 means 264 bytes from offset 7, 271 in all. The body must end
  // exactly there, with no trailing byte.
  size_t length = command[4];
  if (length == 0) {
    if (command.size() < 7) return Sw(0x6700);
    length = (size_t{command[5]} << 8) | command[6];
    offset = 7;
  }
  if (command.size() - offset != length) return Sw(0x6700);
  std::vector<uint8_t> inner;
  if (!emulator::ChannelDecrypt(channelKey_, command.data() + offset, length, inner)) return Sw(0x6988);
  std::vector<uint8_t> answer = ProcessPlain(inner, true);
  Wipe(inner);
  std::vector<uint8_t> sealed = emulator::ChannelEncrypt(channelKey_, answer);
  Wipe(answer);
  if (sealed.empty()) return Sw(0x6F00);
  // The inner status word is inside the ciphertext; this outer 90 00 says only that the wrapping
  // worked. Failures of the wrapping itself are returned unsealed.
  AppendSw(sealed, 0x9000);
  return sealed;
}

std::vector<uint8_t> EmulatedToken::InstallChannelKey(const std::vector<uint8_t>& apdu) {
  if (apdu.size() != 5 + kModulusBytes || apdu[4] != kModulusBytes) return Sw(0x6700);
  std::vector<uint8_t> cipher(apdu.rbegin(), apdu.rbegin() + kModulusBytes);  // sent least significant first
  std::vector<uint8_t> block;
  if (!key_->PrivateRaw(cipher, block)) return Sw(0x6A80);
  // PKCS#1 v1.5 type 2: 00 02, at least 8 non-zero bytes, 00, the key (sent reversed).
  bool ok = block.size() == kModulusBytes && block[0] == 0x00 && block[1] == 0x02;
  // The first zero from index 2 on ends the padding. With a 128-byte block and a 16-byte key it
  // must sit at index 111, after 109 padding bytes; zeros within the key do no harm, as the scan
  // has stopped by then.
  size_t separator = 2;
  while (ok && separator < block.size() && block[separator] != 0x00) ++separator;
  ok = ok && separator < block.size() && separator - 2 >= 8 && block.size() - separator - 1 == kChannelKeyBytes;
  if (!ok) {
    Wipe(block);
    return Sw(0x6A80);
  }
  // The old key is given up only now, so a rejected install leaves the running channel as it was.
  Wipe(channelKey_);
  channelKey_.assign(block.rbegin(), block.rbegin() + kChannelKeyBytes);
  Wipe(block);
  return Sw(0x9000);
}

std::vector<uint8_t> EmulatedToken::GetResponse(const std::vector<uint8_t>&) {
  if (waitingAnswer_.empty()) return Sw(0x6985);
  // Negative means an endless chain: the answer stays waiting and is announced again each time.
  if (chainLeft_ < 0) return MoreData(waitingAnswer_.size());
  if (chainLeft_ > 0) {
    --chainLeft_;
    return MoreData(waitingAnswer_.size());
  }
  std::vector<uint8_t> answer;
  answer.swap(waitingAnswer_);
  return answer;
}

std::vector<uint8_t> EmulatedToken::Deliver(std::vector<uint8_t> answer) {
  if (getResponseChain_ == 0 || answer.size() <= 2) return answer;
  Wipe(waitingAnswer_);
  waitingAnswer_ = std::move(answer);
  // The 61 xx returned here is the first of the chain. With a count of 3, two GET RESPONSEs get 61
  // xx again and the third gets the data.
  chainLeft_ = getResponseChain_ < 0 ? -1 : getResponseChain_ - 1;
  return MoreData(waitingAnswer_.size());
}

// Fault settings, overrides, logs and the information block survive; only what a powered card
// would forget, and the pulled state, is reset. Wipe has to leave channelKey_ empty, since
// emptiness is what marks the channel as down.
void EmulatedToken::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  Wipe(channelKey_);
  Wipe(response_);
  hasResponse_ = false;
  Wipe(waitingAnswer_);
  chainLeft_ = 0;
  pulled_ = false;
  pullTaken_ = false;
  pullAfterRun_ = false;
  applet_->PowerCycle();
}

bool EmulatedToken::ChannelActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !channelKey_.empty();
}

std::vector<uint8_t> EmulatedToken::ChannelKeyForTest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channelKey_;
}

void EmulatedToken::SetSecureChannel(bool offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  secureChannel_ = offered;
  if (!offered) Wipe(channelKey_);
}

void EmulatedToken::SetInfoBlock(std::vector<uint8_t> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  infoBlock_ = std::move(block);
}

void EmulatedToken::SetLogging(bool on, size_t maxEntries) {
  std::lock_guard<std::mutex> lock(mutex_);
  logging_ = on;
  // A limit of at least 1 keeps LogPlain and LogLink from popping an empty queue.
  logLimit_ = maxEntries == 0 ? 1 : maxEntries;
  if (!on) ClearLogsLocked();
  while (plainLog_.size() > logLimit_) {
    Wipe(plainLog_.front());
    plainLog_.pop_front();
  }
  while (linkLog_.size() > logLimit_) {
    Wipe(linkLog_.front().bytes);
    linkLog_.pop_front();
  }
}

void EmulatedToken::LogPlain(const std::vector<uint8_t>& apdu) {
  if (!logging_) return;
  if (plainLog_.size() >= logLimit_) {
    Wipe(plainLog_.front());
    plainLog_.pop_front();
  }
  plainLog_.push_back(apdu);
}

void EmulatedToken::LogLink(LinkRecord record) {
  if (!logging_) {
    // HandleScsi fills the record whether logging is on or not, so its copy of the bytes is wiped
    // here.
    Wipe(record.bytes);
    return;
  }
  if (linkLog_.size() >= logLimit_) {
    Wipe(linkLog_.front().bytes);
    linkLog_.pop_front();
  }
  linkLog_.push_back(std::move(record));
}

std::vector<std::vector<uint8_t>> EmulatedToken::PlainApduLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::vector<uint8_t>>(plainLog_.begin(), plainLog_.end());
}

std::vector<LinkRecord> EmulatedToken::LinkLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LinkRecord>(linkLog_.begin(), linkLog_.end());
}

void EmulatedToken::ClearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLogsLocked();
}

void EmulatedToken::ClearLogsLocked() {
  for (auto& entry : plainLog_) Wipe(entry);
  for (auto& entry : linkLog_) Wipe(entry.bytes);
  plainLog_.clear();
  linkLog_.clear();
}

void EmulatedToken::SetAnswerFault(AnswerFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerFault_ = fault;
}

bool EmulatedToken::InScope(Scope scope, bool wrapped) {
  // For the two narrow scopes both sides must agree: InsideChannel with a wrapped command is true
  // == true, OutsideChannel with a clear one false == false.
  return scope == Scope::Always || (scope == Scope::InsideChannel) == wrapped;
}

void EmulatedToken::SetStatusWordFor(uint8_t ins, uint16_t sw, Scope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  statusOverrides_[ins] = Override{sw, scope};
}

void EmulatedToken::SetPublicKeyAnswerLength(size_t length, Scope scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  publicKeyLength_ = length;
  publicKeyScope_ = scope;
}

void EmulatedToken::ClearStatusWordOverrides() {
  std::lock_guard<std::mutex> lock(mutex_);
  statusOverrides_.clear();
}

void EmulatedToken::SetExchangeFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  exchangeFails_ = fails;
}

void EmulatedToken::SetInfoReadFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  infoReadFails_ = fails;
}

void EmulatedToken::SetGetResponseChain(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  getResponseChain_ = count;
}

void EmulatedToken::SetTransferFault(uint32_t count, TransferFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  transferFaultAt_ = fault == TransferFault::None ? 0 : count;
  transferFault_ = fault;
}

void EmulatedToken::SetPullAtApdu(uint32_t count, int ins, bool afterRunning) {
  std::lock_guard<std::mutex> lock(mutex_);
  apduPullAt_ = count;
  apduPullIns_ = ins;
  apduPullAfter_ = afterRunning;
  pullAfterRun_ = false;
}

void EmulatedToken::LockForFork() {
  mutex_.lock();
  applet_->LockForFork();
}

void EmulatedToken::UnlockAfterFork() {
  applet_->UnlockAfterFork();
  mutex_.unlock();
}

// Reports a pull once; only PowerCycle arms it again.
bool EmulatedToken::TakePulled() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pulled_ || pullTaken_) return false;
  pullTaken_ = true;
  return true;
}

// Commands with another INS pass uncounted. When the count runs out, a pull before running returns
// false and the caller stops; a pull after running sets pullAfterRun_, which HandleScsi turns into
// pulled_ once the answer is stored.
bool EmulatedToken::CountApdu(const std::vector<uint8_t>& apdu) {
  if (pulled_) return false;
  if (apduPullAt_ == 0 || (apduPullIns_ >= 0 && (apdu.size() < 2 || apdu[1] != apduPullIns_))) return true;
  if (--apduPullAt_ != 0) return true;
  if (apduPullAfter_) {
    pullAfterRun_ = true;
    return true;
  }
  pulled_ = true;
  return false;
}
