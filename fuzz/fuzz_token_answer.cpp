// What a token answers to the command set: every Apdu… send function of the card commands, and
// the device operations that copy an answer into the caller's buffers, fed scripted answers
// through the SCSI link (no channel, so each answer reaches the reader as the token sent it).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apdu/cipher_commands.h"
#include "apdu/device_commands.h"
#include "apdu/file_container_commands.h"
#include "apdu/framing.h"
#include "apdu/key_commands.h"
#include "apdu/pin_cryptogram.h"
#include "common/pin_record.h"
#include "fuzz/fuzz_support.h"
#include "platform/scsi_link.h"
#include "fuzz/fuzz_token_answer.h"
#include "transport/device_records.h"

namespace {

using fuzz::Bytes;
using fuzz::Call;
using fuzz::Pin;


// Runs one card command or token-layer operation per input against a scripted token. The first
// input byte picks an entry from a joined table, the second shapes the arguments through a Call
// record, and the rest becomes the answers that the SCSI link hands out, one for each read. The
// link lives as long as the process, so it is reset before the entry runs and the checks see just
// this input's writes. Entries with a check state what must hold whatever the token answers; the
// others just have to return.
fuzz::ScriptedLink& Link() { return fuzz::InstalledLink(); }

// Both tables are static, so they are built on the first call and the returned reference stays
// valid. An entry's position is part of the input format: inserting one changes what byte 0
// selects in inputs already collected.
const std::vector<std::function<void(Call&)>>& Commands() {
  static const std::vector<std::function<void(Call&)>> table = {
      // device, PIN information, random, applications
      [](Call& c) { ApduGetDevInfo(c.info, c.out); },
      [](Call& c) { ApduSetLabel(c.info, c.name); },
      [](Call& c) { ApduDevAuth(c.info, ByteArray(16, 1)); },
      [](Call& c) { ApduGetPinInfo(c.info, c.variant & 1, c.appId, c.out); },
      [](Call& c) { ApduClearSecureState(c.info, c.appId); },
      [](Call& c) {
        ByteArray record;
        BuildApplicationRecord(ByteArray("APP"), ByteArray("admin"), 5, ByteArray("user"), 3, 0xFF, record);
        ApduCreateApplication(c.info, record);
      },
      [](Call& c) { ApduEnumApplication(c.info, c.out); },
      [](Call& c) { ApduDeleteApplication(c.info, c.name); },
      [](Call& c) {
        // Holds for success and failure alike: out is either the untouched "kept" or exactly two
        // bytes, the size of an application id.
        ApduOpenApplication(c.info, c.name, c.out);
        FUZZ_CHECK(c.out == "kept" || c.out.Length() == 2);
      },
      [](Call& c) { ApduCloseApplication(c.info, c.appId); },
      [](Call& c) { ApduGetRandom(c.info, c.Count(), c.out); },
      // secrets
      [](Call& c) { ApduVerifyPin(Pin(c), c.info, c.appId, c.variant & 1); },
      [](Call& c) { ApduChangePin(Pin(c), Pin(c), c.info, c.appId, c.variant & 1); },
      [](Call& c) { ApduUnblockPin(Pin(c), Pin(c), c.info, c.appId); },
      [](Call& c) { ApduChangeDevAuthKey(c.info, ByteArray(16, 7)); },
      // files and containers
      [](Call& c) { ApduCreateFile(c.info, c.appId, c.name, c.Count(), 0xFF, 0x11); },
      [](Call& c) { ApduDeleteFile(c.info, c.appId, c.name); },
      [](Call& c) { ApduEnumFiles(c.info, c.appId, c.out); },
      [](Call& c) { ApduGetFileInfo(c.info, c.appId, c.name, c.out); },
      [](Call& c) {
        // With bit 7 set the variant is at least 128, so Count() is at least 12416 and the range
        // ends at 77416 or later. With it clear the range starts at 0 and ends at 12319 at most.
        const uint32_t offset = c.Bit(7) ? 65000 : 0;
        ByteArray read;
        const int sw = ApduReadFile(c.info, c.appId, c.name, offset, c.Count(), read);
        // A range past the limit must be refused before anything goes to the token. The written
        // list proves that only because it was cleared before this call.
        if (offset + c.Count() > FILE_OFFSET_LIMIT) FUZZ_CHECK(sw == SW_WRONG_PARAMETERS && Link().written.empty());
      },
      [](Call& c) {
        // With bit 7 set the data is 0 bytes (variant 240) to 595 bytes (variant 239) long, so the
        // write ends between 65400 and 65995, on both sides of what 16 bits can hold.
        const uint32_t offset = c.Bit(7) ? 65400 : 0;
        const int sw = ApduWriteFile(c.info, c.appId, c.name, offset, c.data);
        if (offset + c.data.Length() > FILE_OFFSET_LIMIT) FUZZ_CHECK(sw == SW_WRONG_PARAMETERS && Link().written.empty());
      },
      [](Call& c) { ApduCreateContainer(c.info, c.appId, c.name, c.out); },
      [](Call& c) { ApduOpenContainer(c.info, c.appId, c.name, c.out); },
      [](Call& c) { ApduCloseContainer(c.info, c.appId, c.containerId); },
      [](Call& c) { ApduEnumContainer(c.info, c.appId, c.out); },
      [](Call& c) { ApduDeleteContainer(c.info, c.appId, c.name); },
      [](Call& c) { ApduGetContainerInfo(c.info, c.appId, c.name, c.out); },
      [](Call& c) { ApduImportCertificate(c.info, c.appId, c.containerId, c.variant & 1, c.data); },
      [](Call& c) {
        // out starts as "kept", so an empty one on failure means the function cleared it; leaving
        // it alone is not enough here.
        if (ApduExportCertificate(c.out, c.info, c.appId, c.containerId, c.variant & 1) != SW_SUCCESS) {
          FUZZ_CHECK(c.out.IsEmpty());
        }
      },
      // keys
      [](Call& c) { ApduGenRsaKeyPair(c.info, c.appId, c.containerId, c.Bit(0) ? 2048 : 1024); },
      [](Call& c) { ApduImportRsaKeyPair(c.info, c.appId, c.containerId, c.data); },
      [](Call& c) {
        if (ApduRsaSignData(c.info, c.appId, c.containerId, RSA_SIGN_INPUT_HASH20, ByteArray(20, 3), c.out) !=
            SW_SUCCESS) {
          FUZZ_CHECK(c.out.IsEmpty());
        }
      },
      [](Call& c) {
        // A failed decryption must leave no partial plaintext behind, even when the script fails
        // after some answers were already read.
        if (ApduRsaPriKeyDecrypt(c.info, c.Bit(0) ? 2 : 1, c.appId, c.containerId, c.data, c.out) != SW_SUCCESS) {
          FUZZ_CHECK(c.out.IsEmpty());
        }
      },
      [](Call& c) {
        // The explicit length 3 counts the zero byte in the middle of the exponent.
        ApduRsaExportSessionKey(c.info, c.appId, c.containerId, 0x401, ByteArray(128, 0xC1), ByteArray("\x01\x00\x01", 3),
                                c.out);
      },
      [](Call& c) { ApduGenEccKeyPair(c.info, c.appId, c.containerId); },
      [](Call& c) { ApduImportEccKeyPair(c.info, c.appId, c.containerId, c.data); },
      [](Call& c) { ApduEccSignData(c.info, c.appId, c.containerId, ByteArray(32, 9), c.out); },
      [](Call& c) { ApduEccExportSessionKey(c.info, c.appId, c.containerId, 0x401, c.Ecc(), c.Ecc(), c.out); },
      [](Call& c) {
        if (ApduEccPriKeyDecrypt(c.info, c.Bit(0) ? 2 : 1, c.appId, c.containerId, c.data, c.out) != SW_SUCCESS) {
          FUZZ_CHECK(c.out.IsEmpty());
        }
      },
      [](Call& c) { ApduGenAgreementData(c.info, c.appId, c.containerId, 0x401, ByteArray("id"), c.out); },
      [](Call& c) {
        ApduGenAgreementDataAndKey(c.info, c.appId, c.containerId, 0x401, ByteArray(128, 2), ByteArray(128, 3),
                                   ByteArray("sponsor"), ByteArray("own"), c.out);
      },
      [](Call& c) {
        ApduGenKeyWithEcc(c.info, c.appId, c.containerId, 0x401, ByteArray(128, 2), ByteArray(128, 3), ByteArray("id"),
                          c.out);
      },
      [](Call& c) {
        // Success gives one of two fixed sizes, one for each key type. Failure must leave out as
        // it was, the opposite of the certificate export, which empties it.
        const int sw = ApduExportPublicKey(c.info, c.appId, c.containerId, c.variant & 1, c.out);
        if (sw == SW_SUCCESS) {
          FUZZ_CHECK(c.out.Length() == 132 || c.out.Length() == 4 + RSA_PUBLIC_KEY_BLOB_LENGTH);
        } else {
          FUZZ_CHECK(c.out == "kept");
        }
      },
      [](Call& c) {
        // Bit 1 decides whether the length field is made to agree with the image. Without it the
        // field keeps the 0x5A fill, a length far beyond the data. Images shorter than the head
        // are passed as they are, since they have no room for the field.
        ByteArray wrapped(c.data);
        if (c.Bit(1) && wrapped.Length() >= ECC_CIPHER_BLOB_HEAD) {
          // CipherLen (little-endian at 160..163) agreeing with the image, so that it is sent.
          const uint32_t cipherLength = wrapped.Length() - ECC_CIPHER_BLOB_HEAD;
          // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
          for (int i = 0; i < 4; ++i) wrapped.Data()[160 + i] = static_cast<uint8_t>(cipherLength >> (8 * i));
        }
        // Bit 0 picks the container type independently of bit 1, so an image with a corrected SM2
        // length can also reach the RSA side.
        ApduImportSessionKey(c.info, c.appId, c.containerId, c.Bit(0) ? CONTAINER_TYPE_SM2 : CONTAINER_TYPE_RSA,
                             0x401, wrapped, c.out);
      },
      [](Call& c) { ApduSetSymmKey(c.info, c.appId, c.containerId, 0x401, ByteArray(16, 4), c.out); },
      // ciphers
      [](Call& c) { ApduEncryptInit(c.info, c.appId, c.containerId, c.keyRef, 0x401, ByteArray(16, 0), c.variant & 1); },
      [](Call& c) { ApduEncrypt(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduEncryptUpdate(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduEncryptFinal(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduDecryptInit(c.info, c.appId, c.containerId, c.keyRef, ByteArray(16, 0), c.variant & 1, 0); },
      [](Call& c) { ApduDecrypt(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduDecryptUpdate(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduDecryptFinal(c.info, c.appId, c.containerId, c.keyRef, c.data, c.out); },
      [](Call& c) { ApduTransmit(c.info, ByteArray("\x80\x50\x00\x00\x08", 5), c.out); },
  };
  // The operations come after the card commands, so a new card command also shifts every
  // operation's index. One byte selects the entry, so entries past the 256th could not be reached.
  static const std::vector<std::function<void(Call&)>> all = [] {
    std::vector<std::function<void(Call&)>> joined = table;
    for (const auto& call : fuzz::TokenOperationCalls()) joined.push_back(call);
    return joined;
  }();
  return all;
}

}  // namespace

// Input: the command (byte 0, modulo the table), the argument variant (byte 1), then the token's
// answers as pieces (BE16 length, bytes), one per response read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Leaves room for one piece of the full 65535 bytes and most of a second.
  if (size > 0x20000) return 0;
  fuzz::Input input(data, size);
  const auto& commands = Commands();
  // An empty input still runs: both bytes read as 0, which gives the first entry, variant 0 and no
  // answers.
  const size_t which = input.Byte() % commands.size();
  const uint8_t variant = input.Byte();
  // The bytes 00 02 90 00 make one answer, 90 00. A piece of length 0 is a valid empty answer, and
  // each turn uses up at least one byte, so the loop ends.
  std::vector<Bytes> answers;
  while (!input.Empty() && answers.size() < 300) answers.push_back(input.Piece());
  // The first use of Link() also installs it, so this has to come before any command runs.
  Link().Reset(answers);

  // Built anew for each input, so whatever a command changes in it does not reach the next one.
  DeviceOpenInfo info;
  info.deviceHandle = 1;
  info.device.kind = DEVICE_KIND_SCSI;
  info.device.path = "/dev/sg1";
  ByteArray modulus(TOKEN_MODULUS_LENGTH, 0);
  // A fixed pattern (C5, C2, CB and so on) keeps runs repeatable; the cast keeps the low eight
  // bits of the product.
  for (uint32_t i = 0; i < TOKEN_MODULUS_LENGTH; ++i) modulus.Data()[i] = static_cast<uint8_t>(0xC5 ^ (i * 7));
  info.tokenPublicModulus.Assign(modulus);

  // The record holds info by reference, so info must outlive it.
  Call call(info, variant);
  commands[which](call);
  return 0;
}
