// The caller's records through the exported functions: RSA and SM2 key blobs, cipher records,
// envelopes, signatures and cipher parameters handed to the host-side operations, the key imports
// and the cipher set-up, against the emulated token of libskf-emulated (the same objects, linked
// in). The token is connected and prepared once per process: application "FUZZ" with the user
// PIN verified, container "SM2" with an SM2 signing pair and container "RSA" with an RSA one.
//
// Every output goes into a buffer of the size the caller announces with guard bytes behind it;
// an answer of SAR_OK must keep its length within the buffer, and calls that must refuse garbage
// (verifications, decryption, key imports) are checked for it.
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "skf.h"

namespace {

using fuzz::Bytes;
using fuzz::Input;

const char kAdminPin[] = "admin-pin-0";
const char kUserPin[] = "user-pin-0";
const uint8_t kDevKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                             '1', '2', '3', '4', '5', '6', '7', '8'};
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardSize = 16;
constexpr size_t kCipherHead = 164;  // ECCCIPHERBLOB before Cipher

// What the calls run against; rebuilt when a handle stops working.
struct Token {
  DEVHANDLE device = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER sm2 = nullptr;
  HCONTAINER rsa = nullptr;
};

void Sm4Ecb(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out, &n, in, 16);
  EVP_CIPHER_CTX_free(ctx);
}

void Setup(Token& token) {
  if (token.device != nullptr) SKF_DisConnectDev(token.device);
  token = Token();
  char names[256] = {};
  ULONG size = sizeof(names);
  FUZZ_CHECK(SKF_EnumDev(TRUE, names, &size) == SAR_OK && names[0] != '\0');
  FUZZ_CHECK(SKF_ConnectDev(names, &token.device) == SAR_OK);
  uint8_t block[16] = {};
  uint8_t cryptogram[16];
  FUZZ_CHECK(SKF_GenRandom(token.device, block, 8) == SAR_OK);
  std::memset(block + 8, 0, 8);
  Sm4Ecb(kDevKey, block, cryptogram);
  FUZZ_CHECK(SKF_DevAuth(token.device, cryptogram, sizeof(cryptogram)) == SAR_OK);
  char app[] = "FUZZ";
  SKF_DeleteApplication(token.device, app);  // what an earlier set-up left
  FUZZ_CHECK(SKF_CreateApplication(token.device, app, const_cast<char*>(kAdminPin), 5,
                                   const_cast<char*>(kUserPin), 3, SECURE_ANYONE_ACCOUNT,
                                   &token.app) == SAR_OK);
  ULONG retries = 0;
  FUZZ_CHECK(SKF_VerifyPIN(token.app, USER_TYPE, const_cast<char*>(kUserPin), &retries) == SAR_OK);
  char sm2[] = "SM2";
  char rsa[] = "RSA";
  ECCPUBLICKEYBLOB eccBlob;
  RSAPUBLICKEYBLOB rsaBlob;
  FUZZ_CHECK(SKF_CreateContainer(token.app, sm2, &token.sm2) == SAR_OK);
  FUZZ_CHECK(SKF_GenECCKeyPair(token.sm2, SGD_SM2_1, &eccBlob) == SAR_OK);
  FUZZ_CHECK(SKF_CreateContainer(token.app, rsa, &token.rsa) == SAR_OK);
  FUZZ_CHECK(SKF_GenRSAKeyPair(token.rsa, 1024, &rsaBlob) == SAR_OK);
}

// The container handles still answer and the PIN is still verified (a failed import may not
// change either; if something did, the next input starts from a fresh set-up).
bool Healthy(const Token& token) {
  ULONG type = 0;
  ULONG max = 0, left = 0;
  BOOL isDefault = FALSE;
  return SKF_GetContainerType(token.sm2, &type) == SAR_OK && type == 2 &&
         SKF_GetContainerType(token.rsa, &type) == SAR_OK && type == 1 &&
         SKF_GetPINInfo(token.app, USER_TYPE, &max, &left, &isDefault) == SAR_OK && left == 3;
}

// A record of the interface's size from the input (zeros past its end).
template <typename Record>
Record Take(Input& in) {
  Record record;
  const Bytes bytes = in.Take(sizeof(Record));
  std::memset(&record, 0, sizeof(record));
  if (!bytes.empty()) std::memcpy(&record, bytes.data(), bytes.size());
  return record;
}

ULONG Size(const Bytes& bytes) { return static_cast<ULONG>(bytes.size()); }
BYTE* Data(Bytes& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

// A caller's buffer of `size` bytes with guard bytes behind it.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size), bytes_(size + kGuardSize, kGuard) {}
  uint8_t* Data() { return bytes_.data(); }
  size_t Size() const { return size_; }
  void CheckGuards() const {
    for (size_t i = size_; i < bytes_.size(); ++i) FUZZ_CHECK(bytes_[i] == kGuard);
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// An output (buffer and length word) as a caller passes it: a size query (null buffer) or a
// buffer of the capacity the input gives. Checks the guards, and that an answer of SAR_OK keeps
// its length within the buffer.
ULONG Output(Input& in, const std::function<ULONG(BYTE*, ULONG*)>& call) {
  const uint16_t choice = in.BE16();
  const bool query = (choice & 0x8000) != 0;
  Guarded buffer(choice % 1200);
  ULONG length = static_cast<ULONG>(buffer.Size());
  const ULONG rc = call(query ? nullptr : buffer.Data(), &length);
  buffer.CheckGuards();
  if (rc == SAR_OK && !query) FUZZ_CHECK(length <= buffer.Size());
  return rc;
}

// An ECCCIPHERBLOB image as a caller hands it over: CipherLen either the true number of cipher
// bytes, or a word from the input that lies outside what the record may hold (0 or beyond the
// largest SM2 message), which must be refused without reading past the head.
class CipherRecord {
 public:
  explicit CipherRecord(Input& in) : image_(kCipherHead + 1, 0) {
    const uint8_t mode = in.Byte();
    const Bytes head = in.Take(kCipherHead - 4);
    if (!head.empty()) std::memcpy(image_.data(), head.data(), head.size());
    const Bytes cipher = in.Piece();
    uint32_t stated = static_cast<uint32_t>(cipher.size());
    if (mode % 4 == 1) stated = 0;
    if (mode % 4 == 2) stated = 0x80000000u | in.BE16();
    if (mode % 4 == 3) stated = 0xFFFFFFFFu;
    std::memcpy(image_.data() + kCipherHead - 4, &stated, 4);
    if (stated == cipher.size()) {
      image_.resize(kCipherHead + std::max<size_t>(cipher.size(), 1), 0);
      std::copy(cipher.begin(), cipher.end(), image_.begin() + kCipherHead);
    }
    cipherLength_ = stated;
  }
  ECCCIPHERBLOB* Blob() { return reinterpret_cast<ECCCIPHERBLOB*>(image_.data()); }
  uint32_t StatedLength() const { return cipherLength_; }
  bool Honest() const { return image_.size() >= kCipherHead + cipherLength_; }

 private:
  std::vector<uint8_t> image_;
  uint32_t cipherLength_ = 0;
};

// A verification that answered SAR_OK must fail once the data is changed: a forged signature
// accepted for any data is garbage answered with success.
void MustRefuseAltered(ULONG rc, Bytes& data, const std::function<ULONG()>& verify) {
  if (rc != SAR_OK || data.empty()) return;
  data[0] ^= 0x01;
  FUZZ_CHECK(verify() != SAR_OK);
}

// A key the cipher set-up runs on: from SKF_SetSymmKey with an algorithm picked by the input.
class SessionKey {
 public:
  SessionKey(Token& token, Input& in) {
    static const ULONG kAlgorithms[] = {SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_OFB, SGD_SM4_MAC,
                                        SGD_SM1_ECB, SGD_SM1_CBC, SGD_SSF33_ECB, SGD_SSF33_MAC};
    const uint8_t pick = in.Byte();
    const ULONG algorithm = pick < 0xF0 ? kAlgorithms[pick % 8] : 0x400u | (pick & 0x0F);
    Bytes key = in.Take(16);
    key.resize(16, 0x11);
    if (SKF_SetSymmKey(token.device, key.data(), algorithm, &handle_) != SAR_OK) handle_ = nullptr;
  }
  ~SessionKey() {
    if (handle_ != nullptr) SKF_CloseHandle(handle_);
  }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// After a cipher set-up answered SAR_OK: one whole operation on data from the input.
void RunCipher(HANDLE key, Input& in, bool encrypt) {
  Bytes data = in.Piece();
  Output(in, [&](BYTE* out, ULONG* length) {
    return encrypt ? SKF_Encrypt(key, Data(data), Size(data), out, length)
                   : SKF_Decrypt(key, Data(data), Size(data), out, length);
  });
}

// One row per export; the first input byte picks the row. Each takes its arguments from the
// input in the order they are read.
struct Call {
  const char* name;
  void (*run)(Token& token, Input& in);
};

const Call kCalls[] = {
    {"SKF_ExtRSAPubKeyOperation",
     [](Token& t, Input& in) {
       RSAPUBLICKEYBLOB blob = Take<RSAPUBLICKEYBLOB>(in);
       Bytes data = in.Piece();
       Output(in, [&](BYTE* out, ULONG* length) {
         return SKF_ExtRSAPubKeyOperation(t.device, &blob, Data(data), Size(data), out, length);
       });
     }},
    {"SKF_ExtRSAPriKeyOperation",
     [](Token& t, Input& in) {
       RSAPRIVATEKEYBLOB blob = Take<RSAPRIVATEKEYBLOB>(in);
       Bytes data = in.Piece();
       Output(in, [&](BYTE* out, ULONG* length) {
         return SKF_ExtRSAPriKeyOperation(t.device, &blob, Data(data), Size(data), out, length);
       });
     }},
    {"SKF_ExtECCEncrypt",
     [](Token& t, Input& in) {
       ECCPUBLICKEYBLOB blob = Take<ECCPUBLICKEYBLOB>(in);
       Bytes plain = in.Piece();
       Guarded record(kCipherHead + std::max<size_t>(plain.size(), 1));
       const ULONG rc = SKF_ExtECCEncrypt(t.device, &blob, Data(plain), Size(plain),
                                          reinterpret_cast<ECCCIPHERBLOB*>(record.Data()));
       record.CheckGuards();
       if (rc == SAR_OK) {
         uint32_t stated = 0;
         std::memcpy(&stated, record.Data() + kCipherHead - 4, 4);
         FUZZ_CHECK(stated == plain.size());
       }
     }},
    {"SKF_ExtECCDecrypt",
     [](Token& t, Input& in) {
       ECCPRIVATEKEYBLOB blob = Take<ECCPRIVATEKEYBLOB>(in);
       CipherRecord cipher(in);
       ULONG plainLength = 0;
       const ULONG rc = Output(in, [&](BYTE* out, ULONG* length) {
         const ULONG answer = SKF_ExtECCDecrypt(t.device, &blob, cipher.Blob(), out, length);
         plainLength = *length;
         return answer;
       });
       if (!cipher.Honest()) FUZZ_CHECK(rc != SAR_OK);
       if (rc != SAR_OK) return;
       FUZZ_CHECK(plainLength == cipher.StatedLength());
       // The record's HASH is what refuses garbage: one changed byte of it must fail.
       cipher.Blob()->HASH[0] ^= 0x01;
       std::vector<uint8_t> plain(plainLength + 1);
       ULONG length = static_cast<ULONG>(plain.size());
       FUZZ_CHECK(SKF_ExtECCDecrypt(t.device, &blob, cipher.Blob(), plain.data(), &length) != SAR_OK);
     }},
    {"SKF_ExtECCSign",
     [](Token& t, Input& in) {
       ECCPRIVATEKEYBLOB blob = Take<ECCPRIVATEKEYBLOB>(in);
       Bytes data = in.Piece();
       Guarded signature(sizeof(ECCSIGNATUREBLOB));
       SKF_ExtECCSign(t.device, &blob, Data(data), Size(data),
                      reinterpret_cast<ECCSIGNATUREBLOB*>(signature.Data()));
       signature.CheckGuards();
     }},
    {"SKF_ExtECCVerify",
     [](Token& t, Input& in) {
       ECCPUBLICKEYBLOB blob = Take<ECCPUBLICKEYBLOB>(in);
       ECCSIGNATUREBLOB signature = Take<ECCSIGNATUREBLOB>(in);
       Bytes data = in.Piece();
       auto verify = [&] { return SKF_ExtECCVerify(t.device, &blob, Data(data), Size(data), &signature); };
       MustRefuseAltered(verify(), data, verify);
     }},
    {"SKF_ECCVerify",
     [](Token& t, Input& in) {
       ECCPUBLICKEYBLOB blob = Take<ECCPUBLICKEYBLOB>(in);
       ECCSIGNATUREBLOB signature = Take<ECCSIGNATUREBLOB>(in);
       Bytes data = in.Piece();
       auto verify = [&] { return SKF_ECCVerify(t.device, &blob, Data(data), Size(data), &signature); };
       MustRefuseAltered(verify(), data, verify);
     }},
    {"SKF_RSAVerify",
     [](Token& t, Input& in) {
       RSAPUBLICKEYBLOB blob = Take<RSAPUBLICKEYBLOB>(in);
       Bytes data = in.Piece();
       Bytes signature = in.Piece();
       auto verify = [&] {
         return SKF_RSAVerify(t.device, &blob, Data(data), Size(data), Data(signature), Size(signature));
       };
       MustRefuseAltered(verify(), data, verify);
     }},
    {"SKF_ImportRSAKeyPair",
     [](Token& t, Input& in) {
       const ULONG algorithm = in.Byte() < 0xC0 ? SGD_SM4_ECB : in.BE16();
       Bytes wrapped = in.Piece();
       Bytes encrypted = in.Piece();
       // The wrapped key is under the container's fresh signing key: the input cannot hold it.
       FUZZ_CHECK(SKF_ImportRSAKeyPair(t.rsa, algorithm, Data(wrapped), Size(wrapped),
                                       Data(encrypted), Size(encrypted)) != SAR_OK);
     }},
    {"SKF_ImportECCKeyPair",
     [](Token& t, Input& in) {
       // The envelope's head, then its cipher record as a caller hands it over.
       const Bytes head = in.Take(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob));
       CipherRecord cipher(in);
       std::vector<uint8_t> image(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), 0);
       std::copy(head.begin(), head.end(), image.begin());
       const uint8_t* record = reinterpret_cast<const uint8_t*>(cipher.Blob());
       image.insert(image.end(), record, record + kCipherHead +
                    (cipher.Honest() ? std::max<size_t>(cipher.StatedLength(), 1) : 1));
       FUZZ_CHECK(SKF_ImportECCKeyPair(t.sm2, reinterpret_cast<ENVELOPEDKEYBLOB*>(image.data())) !=
                  SAR_OK);
     }},
    {"SKF_EncryptInit",
     [](Token& t, Input& in) {
       SessionKey key(t, in);
       const BLOCKCIPHERPARAM param = Take<BLOCKCIPHERPARAM>(in);
       const ULONG rc = SKF_EncryptInit(key.Handle(), param);
       if (rc == SAR_OK) FUZZ_CHECK(param.IVLen <= MAX_IV_LEN);
       if (rc == SAR_OK) RunCipher(key.Handle(), in, true);
     }},
    {"SKF_DecryptInit",
     [](Token& t, Input& in) {
       SessionKey key(t, in);
       const BLOCKCIPHERPARAM param = Take<BLOCKCIPHERPARAM>(in);
       const ULONG rc = SKF_DecryptInit(key.Handle(), param);
       if (rc == SAR_OK) FUZZ_CHECK(param.IVLen <= MAX_IV_LEN);
       if (rc == SAR_OK) RunCipher(key.Handle(), in, false);
     }},
    {"SKF_MacInit",
     [](Token& t, Input& in) {
       SessionKey key(t, in);
       BLOCKCIPHERPARAM param = Take<BLOCKCIPHERPARAM>(in);
       HANDLE mac = nullptr;
       const ULONG rc = SKF_MacInit(key.Handle(), &param, &mac);
       if (rc != SAR_OK) return;
       FUZZ_CHECK(param.IVLen <= MAX_IV_LEN && mac != nullptr);
       Bytes data = in.Piece();
       Output(in, [&](BYTE* out, ULONG* length) { return SKF_Mac(mac, Data(data), Size(data), out, length); });
       SKF_CloseHandle(mac);
     }},
    // Session-key wrapping, private-key decryption and key agreement go here, one row each.
};

}  // namespace

// Input: a byte that picks the export (modulo the rows of kCalls), then its arguments as that
// row reads them: records of their interface sizes, pieces (BE16 length, bytes) for data, and
// a BE16 per output (bit 15: size query, else the buffer's capacity modulo 1200).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Token token;
  static bool ready = false;
  static unsigned runs = 0;
  if (size > 0x4000) return 0;
  if (!ready || (++runs % 1024 == 0 && !Healthy(token))) {
    Setup(token);
    ready = true;
  }
  Input in(data, size);
  const Call& call = kCalls[in.Byte() % (sizeof(kCalls) / sizeof(kCalls[0]))];
  call.run(token, in);
  return 0;
}
