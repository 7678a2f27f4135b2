// The token-answer target's second half: device and application operations, which copy what
// the token answered into buffers of the caller's size.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_token_answer.h"
#include "token/application.h"
#include "token/container.h"
#include "token/device.h"
#include "token/index_file.h"

namespace fuzz {
namespace {

// Supplies the table entries that drive the device, application and container operations with
// scripted answers. Each entry builds its object afresh from the call's device info, lets the
// variant choose sizes and flags, runs the operation and checks the reported length or the state
// left behind. Where a size can be asked for, a first call with a null buffer gets it and a second
// fills a buffer of that size or one byte less. Every read moves the script on, so the second call
// may be answered differently from the first and must still keep to its room.
Application MakeApplication(const Call& c) {
  Application application;
  application.SetDeviceOpenInfo(c.info);
  application.SetAppId(c.appId);
  // Set directly instead of through a PIN check, so no scripted answer is spent on logging in.
  application.loginState = LOGIN_USER;
  return application;
}

// The container belongs to no application and was never opened on the token. Its type and name
// keep their initial values, so entries that depend on them set them first.
Container MakeContainer(const Call& c) {
  Container container;
  container.SetDeviceOpenInfo(c.info);
  container.AppId = c.appId;
  container.ContainerId = c.containerId;
  return container;
}

}  // namespace

// Builds a new vector at each call; the card command table appends it once and keeps the copies.
// The order here fixes which input byte reaches which entry.
std::vector<std::function<void(Call&)>> TokenOperationCalls() {
  return {
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        // Exactly the record's size, so an answer copied past the record would leave the
        // allocation.
        std::unique_ptr<uint8_t[]> record(new uint8_t[DEVINFO_SIZE]);
        device.GetDevInfo(record.get());
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        // Gives 1 to 300 bytes, never 0: variant 3 asks for 292 and variant 4 for 89.
        const uint32_t count = c.Count() % 300 + 1;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[count]);
        // The fill is a marker: if all count bytes still hold it after a failure, nothing else was
        // copied in.
        std::fill(buffer.get(), buffer.get() + count, 0xEE);
        if (device.GenRandom(buffer.get(), count) != ST_OK) {
          // Untouched on failure, a short answer included.
          FUZZ_CHECK(std::count(buffer.get(), buffer.get() + count, 0xEE) == static_cast<long>(count));
        }
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        const uint8_t command[] = {0x00, 0x00, 0x00, 0x00, 0x08};
        uint32_t length = 0;
        // A null output asks for the length alone. That length includes the two status bytes, so
        // it is at least 2, and the smaller room below is still at least 1.
        if (device.Transmit(command, sizeof(command), nullptr, &length) == ST_OK) {
          FUZZ_CHECK(length >= 2);
          // The answer again, into exactly the size the query gave, or one byte less.
          const uint32_t room = c.Bit(0) ? length - 1 : length;
          std::unique_ptr<uint8_t[]> output(new uint8_t[room]);
          uint32_t given = room;
          const InternalStatus status = device.Transmit(command, sizeof(command), output.get(), &given);
          // The bound is tested first because the next two terms use given as an index. Success
          // also means that the answer ends in 90 00.
          if (status == ST_OK) FUZZ_CHECK(given <= room && output[given - 2] == 0x90 && output[given - 1] == 0x00);
        }
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        // The capacity is 0 to 63 bytes, for instance 33 for variant 1. The spare byte keeps the
        // allocation from being empty when it is 0.
        uint32_t length = c.Count() % 64;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[length + 1]);
        const InternalStatus status = device.EnumApplication(buffer.get(), &length);
        // The call overwrote length, so the capacity is worked out again from the variant.
        if (status == ST_OK) FUZZ_CHECK(length <= c.Count() % 64);
      },
      [](Call& c) {
        Device device;
        device.openInfo = c.info;
        uint32_t handle = 0;
        device.OpenApplication(ByteArray("APP"), &handle);
      },
      [](Call& c) {
        // Built by hand, not with MakeApplication, so the login state keeps its initial value for
        // the PIN operations.
        Application application;
        application.SetDeviceOpenInfo(c.info);
        application.SetAppId(c.appId);
        uint32_t maxRetries = 0, remaining = 0, isDefault = 0;
        application.GetPINInfo(c.variant & 1, &maxRetries, &remaining, &isDefault);
      },
      [](Call& c) {
        Application application;
        application.SetDeviceOpenInfo(c.info);
        application.SetAppId(c.appId);
        uint32_t retries = 0;
        application.VerifyPIN(Pin(c), c.variant & 1, &retries);
      },
      // files
      [](Call& c) {
        Application application = MakeApplication(c);
        uint32_t size = 0;
        if (application.EnumFiles(nullptr, &size) == ST_OK) {
          // The test for 0 matters: 0 - 1 would wrap to 4294967295 and be used as the buffer size.
          const uint32_t room = c.Bit(0) && size != 0 ? size - 1 : size;
          std::unique_ptr<uint8_t[]> buffer(new uint8_t[room + 1]);
          uint32_t given = room;
          if (application.EnumFiles(buffer.get(), &given) == ST_OK) FUZZ_CHECK(given <= room);
        }
      },
      [](Call& c) {
        Application application = MakeApplication(c);
        // The attribute record has a fixed size, whatever length the token answers with.
        std::unique_ptr<uint8_t[]> record(new uint8_t[FILE_ATTRIBUTE_SIZE]);
        application.GetFileInfo(c.name, record.get());
      },
      [](Call& c) {
        Application application = MakeApplication(c);
        // Room and requested length are reduced differently so that either can be the larger:
        // variant 8 has room for 76 bytes and asks for 776, while variant 10 has room for 270 and
        // asks for 70.
        const uint32_t room = c.Count() % 700;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[room + 1]);
        uint32_t length = room;
        if (application.ReadFile(c.name, c.Bit(7) ? 300 : 0, c.Count() % 900, buffer.get(), &length) == ST_OK) {
          FUZZ_CHECK(length <= room);
        }
      },
      // containers and certificates
      [](Call& c) {
        Application application = MakeApplication(c);
        uint32_t handle = 0;
        if (application.OpenContainer(c.name, &handle) == ST_OK) {
          // A handle given out on success must lead back to a container held by the same
          // application.
          FUZZ_CHECK(application.FindContainer(handle) != nullptr);
          application.DeleteContainer(c.name);  // an open one: its index records are wiped too
        }
      },
      [](Call& c) {
        Application application = MakeApplication(c);
        uint32_t size = 0;
        if (application.EnumContainer(nullptr, &size) == ST_OK) {
          // The same guard as for the file list: an empty list is asked for again with room 0, not
          // one less.
          const uint32_t room = c.Bit(0) && size != 0 ? size - 1 : size;
          std::unique_ptr<uint8_t[]> buffer(new uint8_t[room + 1]);
          uint32_t given = room;
          if (application.EnumContainer(buffer.get(), &given) == ST_OK) FUZZ_CHECK(given <= room);
        }
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        uint32_t length = 0;
        // Both calls must name the same certificate, so the low bit goes unchanged into each. Bit
        // 1 shortens the room, which lets either certificate meet either room.
        if (container.ExportCertificate(c.variant & 1, nullptr, &length) == ST_OK) {
          const uint32_t room = c.Bit(1) && length != 0 ? length - 1 : length;
          std::unique_ptr<uint8_t[]> buffer(new uint8_t[room + 1]);
          uint32_t given = room;
          if (container.ExportCertificate(c.variant & 1, buffer.get(), &given) == ST_OK) FUZZ_CHECK(given <= room);
        }
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        std::unique_ptr<uint8_t[]> record(new uint8_t[CONTAINER_INFO_SIZE]);
        container.GetContainerInfo(record.get());
      },
      // the hidden index file
      [](Call& c) {
        // The variant modulo 4 is an index into this list, not the value itself: variant 7 gives
        // 5.
        static const uint32_t kTypes[] = {1, 2, 3, 5};
        FindIndexRecord(c.info, kTypes[c.variant % 4], c.appId, c.containerId, ByteArray("\x00\x01", 2));
      },
      [](Call& c) { FindIndexRecordByName(c.info, c.appId, c.containerId, ByteArray("key")); },
      [](Call& c) {
        Container container = MakeContainer(c);
        // The number runs from 1 to 5 while bit 4 sets the flag: variant 11 gives 2 without it,
        // variant 16 gives 2 with it.
        container.RemoveIndexEntry(1 + c.variant % 5, c.variant & 0x10);
      },
      // key pairs and signatures: records of exactly their sizes, signatures into the room asked
      [](Call& c) {
        Container container = MakeContainer(c);
        // One record size serves both key lengths, so the 1024-bit case must fit the same 268
        // bytes.
        std::unique_ptr<uint8_t[]> blob(new uint8_t[268]);
        container.GenRSAKeyPair(c.Bit(0) ? 2048 : 1024, blob.get());
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        std::unique_ptr<uint8_t[]> blob(new uint8_t[132]);
        container.GenECCKeyPair(blob.get());
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        container.type = 1 + (c.variant & 1);
        uint32_t length = 0;
        // The size query must succeed for any script, an empty one included, so it cannot depend
        // on a token answer.
        FUZZ_CHECK(container.ExportPublicKey(nullptr, c.Bit(1), &length) == ST_OK);
        // There is no test for 0 here: the subtraction relies on the query giving at least 1.
        const uint32_t room = c.Bit(2) ? length - 1 : length;
        std::unique_ptr<uint8_t[]> blob(new uint8_t[room]);
        uint32_t given = room;
        if (container.ExportPublicKey(blob.get(), c.Bit(1), &given) == ST_OK) FUZZ_CHECK(given <= room);
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        container.name = c.name;
        static const uint32_t kLengths[] = {16, 20, 32, 48};
        // As long as the largest length in the list, so each of the four can be read from it.
        const ByteArray data(48, 0x3C);
        const uint32_t dataLength = kLengths[c.variant % 4];
        uint32_t length = 0;
        if (container.RSASignData(data.Data(), dataLength, nullptr, &length) == ST_OK) {
          // Bits 0 and 1 already choose the data length, so bit 3 shortens the room and all the
          // combinations occur.
          const uint32_t room = c.Bit(3) ? length - 1 : length;
          std::unique_ptr<uint8_t[]> signature(new uint8_t[room]);
          uint32_t given = room;
          if (container.RSASignData(data.Data(), dataLength, signature.get(), &given) == ST_OK) {
            FUZZ_CHECK(given <= room);
          }
        }
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        const ByteArray digest(32, 0x4D);
        // Exactly the 128 bytes of a signature record; the operation is given no length for it.
        std::unique_ptr<uint8_t[]> signature(new uint8_t[128]);
        container.ECCSignData(digest.Data(), 32, signature.get());
      },
      [](Call& c) {
        // An envelope whose CipherLen may claim more than it holds: at most 256 is ever read.
        Container container = MakeContainer(c);
        const uint32_t claimed = c.Count() % 400;
        // Above 256 nothing is placed behind the fixed 372 bytes, so following the claim would
        // read outside the allocation. Variant 1 claims 97 and holds 97, 469 bytes in all; variant
        // 3 claims 291 and holds none.
        const uint32_t held = claimed > 256 ? 0 : claimed;
        std::unique_ptr<uint8_t[]> envelope(new uint8_t[372 + held]());
        std::memcpy(envelope.get() + 368, &claimed, sizeof(claimed));
        const InternalStatus status = container.ImportECCKeyPair(envelope.get());
        // These two cases must be refused for any script. Between 1 and 256 the status depends on
        // the token's answers, so it is not checked.
        if (claimed == 0 || claimed > 256) FUZZ_CHECK(status == ST_INVALID_PARAM);
      },
      // session-key wrapping and private-key decryption: records of exactly the room they have
      [](Call& c) {
        Container container = MakeContainer(c);
        const uint32_t bits = c.Bit(0) ? 2048 : 1024;
        // The parentheses zero the blob. After the bit length, byte 263 is then the one byte that
        // is not 0.
        std::unique_ptr<uint8_t[]> blob(new uint8_t[268]());
        std::memcpy(blob.get(), "\x00\x00\x01\x00", 4);
        std::memcpy(blob.get() + 4, &bits, sizeof(bits));
        blob[263] = 0x01;
        // The wrapped key is as long as the modulus, 256 or 128 bytes; bit 1 takes one byte away.
        const uint32_t room = bits / 8 - (c.Bit(1) ? 1 : 0);
        std::unique_ptr<uint8_t[]> wrapped(new uint8_t[room]);
        uint32_t given = room, handle = 0;
        const InternalStatus status =
            container.RSAExportSessionKey(0x401, blob.get(), wrapped.get(), &given, &handle);
        // Success must fill the room exactly and record one session key, since the container began
        // with none.
        if (status == ST_OK) FUZZ_CHECK(given == room && container.sessionKeys.size() == 1);
        // Must hold even when the script is empty, so the room has to be judged before a failed
        // read can decide the status.
        if (c.Bit(1)) FUZZ_CHECK(status == ST_BUFFER_TOO_SMALL);
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        std::unique_ptr<uint8_t[]> blob(new uint8_t[132]());
        // A head of 164 bytes and room for 32 bytes of cipher text. The operation gets no size for
        // it, so the length it stores at 160 must not exceed 32.
        std::unique_ptr<uint8_t[]> cipher(new uint8_t[164 + 32]);
        uint32_t handle = 0;
        if (container.ECCExportSessionKey(0x401, blob.get(), cipher.get(), &handle) == ST_OK) {
          uint32_t cipherLength = 0;
          std::memcpy(&cipherLength, cipher.get() + 160, sizeof(cipherLength));
          FUZZ_CHECK(cipherLength <= 32);
        }
      },
      [](Call& c) {
        // An image whose CipherLen may claim more than the caller hands in.
        Container container = MakeContainer(c);
        container.type = 1 + (c.variant & 1);
        // The image is 128 to 327 bytes long: 225 for variant 1, 322 for variant 2.
        const uint32_t held = 128 + c.Count() % 200;
        std::unique_ptr<uint8_t[]> wrapped(new uint8_t[held]());
        const uint32_t claimed = c.Count() % 97;
        // The field occupies bytes 160 to 163, so images shorter than 164 bytes cannot take it.
        if (held >= 164) std::memcpy(wrapped.get() + 160, &claimed, sizeof(claimed));
        uint32_t handle = 0;
        container.ImportSessionKey(0x402, wrapped.get(), held, &handle);
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        container.type = CONTAINER_TYPE_RSA;
        const ByteArray block(c.Bit(0) ? 256 : 128, 0x21);
        // The room is not tied to the block size, so the plaintext may be longer than what the
        // caller can take.
        const uint32_t room = c.Count() % 300;
        std::unique_ptr<uint8_t[]> plaintext(new uint8_t[room + 1]);
        uint32_t given = room;
        if (container.RsaPriKeyDecrypt(c.Bit(1), block.Data(), block.Length(), plaintext.get(),
                                       &given) == ST_OK) {
          FUZZ_CHECK(given <= room);
        }
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        container.type = CONTAINER_TYPE_SM2;
        const uint32_t cipherLength = c.Count() % 64;
        std::unique_ptr<uint8_t[]> blob(new uint8_t[164 + cipherLength]());
        std::memcpy(blob.get() + 160, &cipherLength, sizeof(cipherLength));
        // Either exactly the cipher text's length or 8 bytes more, so both a tight and a roomy
        // buffer are tried.
        const uint32_t room = cipherLength + (c.Bit(2) ? 8 : 0);
        std::unique_ptr<uint8_t[]> plaintext(new uint8_t[room + 1]);
        uint32_t given = room;
        // The total covers the head and the cipher text. The braces widen the length to 64 bits
        // before the addition.
        if (container.EccPriKeyDecrypt(blob.get(), c.Bit(1), 164 + uint64_t{cipherLength},
                                       plaintext.get(), &given) == ST_OK) {
          FUZZ_CHECK(given <= room);
        }
      },
      // the SM2 key agreement: the caller's blob untouched and no key recorded on failure
      [](Call& c) {
        Container container = MakeContainer(c);
        const ByteArray key(132, 0x21);
        const ByteArray id("alice");
        std::unique_ptr<uint8_t[]> temporary(new uint8_t[132]);
        std::fill(temporary.get(), temporary.get() + 132, 0xEE);
        uint32_t handle = 0;
        // Bit 0 chooses which side of the agreement runs; both write their temporary key into the
        // same marked buffer.
        const InternalStatus status =
            c.Bit(0) ? container.GenerateAgreementDataWithECC(0x401, id.Data(), id.Length(),
                                                              temporary.get(), &handle)
                     : container.GenerateAgreementDataAndKeyWithECC(
                           0x402, key.Data(), key.Data(), temporary.get(), id.Data(), id.Length(),
                           id.Data(), id.Length(), &handle);
        // A failure must leave nothing behind: the 132 marker bytes intact, no session key and the
        // handle still 0.
        if (status != ST_OK) {
          FUZZ_CHECK(std::count(temporary.get(), temporary.get() + 132, 0xEE) == 132);
          FUZZ_CHECK(container.sessionKeys.empty() && handle == 0);
        } else {
          // On success the handle must be found in this container, whichever side ran.
          FUZZ_CHECK(container.FindSessionKey(handle) != nullptr);
        }
      },
      [](Call& c) {
        Container container = MakeContainer(c);
        // The step that starts an agreement has not run on this container, so the algorithm is set
        // by hand to the value the entry above passes.
        container.agreementAlgorithm = 0x401;
        const ByteArray key(132, 0x21);
        const ByteArray id("bob");
        uint32_t handle = 0;
        if (container.GenerateKeyWithECC(key.Data(), key.Data(), id.Data(), id.Length(), &handle) == ST_OK) {
          const SessionKeyRecord* record = container.FindSessionKey(handle);
          // A record alone is not enough: later commands name the key by its reference, so an
          // empty one must not count as success.
          FUZZ_CHECK(record != nullptr && !record->KeyReference.IsEmpty());
        } else {
          FUZZ_CHECK(container.sessionKeys.empty());
        }
      },
  };
}

}  // namespace fuzz
