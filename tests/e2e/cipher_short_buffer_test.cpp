// An output buffer too short for what a cipher call can return: refused before anything goes to
// the token, the length to retry with reported, and the retry with that length finds the session
// as it was and gives OpenSSL's bytes. The token's session ends with its data commands, so a
// refusal after them would lose the caller's data.
#include <string>

#include "cipher_fixture.h"

namespace {

enum class Call { Encrypt, EncryptUpdate, EncryptFinal, Decrypt, DecryptUpdate, DecryptFinal };

bool Encrypting(Call call) {
    return call == Call::Encrypt || call == Call::EncryptUpdate || call == Call::EncryptFinal;
}
bool IsFinal(Call call) { return call == Call::EncryptFinal || call == Call::DecryptFinal; }
bool IsUpdate(Call call) { return call == Call::EncryptUpdate || call == Call::DecryptUpdate; }

const char* Name(Call call) {
    switch (call) {
        case Call::Encrypt: return "Encrypt";
        case Call::EncryptUpdate: return "EncryptUpdate";
        case Call::EncryptFinal: return "EncryptFinal";
        case Call::Decrypt: return "Decrypt";
        case Call::DecryptUpdate: return "DecryptUpdate";
        case Call::DecryptFinal: return "DecryptFinal";
    }
    return "?";
}

struct Row {
    Call call;
    bool pkcs7;
    size_t plainLength;   // the message; what decryption gets is its ciphertext
    ULONG buffer;         // the caller's length on the refused call
    ULONG needed;         // the length the refusal reports
};

class CipherShortBuffer : public CipherTest {
protected:
    const Bytes key_ = RandomBytes(16);
    const Bytes iv_ = RandomBytes(16);
};

// One call of the row on `input` (a final step takes none) into `*length` bytes at `out`.
ULONG RunCall(Call call, HANDLE key, const Bytes& input, BYTE* out, ULONG* length) {
    BYTE* in = const_cast<BYTE*>(input.data());
    const ULONG n = static_cast<ULONG>(input.size());
    switch (call) {
        case Call::Encrypt: return SKF_Encrypt(key, in, n, out, length);
        case Call::EncryptUpdate: return SKF_EncryptUpdate(key, in, n, out, length);
        case Call::EncryptFinal: return SKF_EncryptFinal(key, out, length);
        case Call::Decrypt: return SKF_Decrypt(key, in, n, out, length);
        case Call::DecryptUpdate: return SKF_DecryptUpdate(key, in, n, out, length);
        case Call::DecryptFinal: return SKF_DecryptFinal(key, out, length);
    }
    return SAR_FAIL;
}

TEST_F(CipherShortBuffer, RefusedBeforeAnyCommandAndTheRetrySucceeds) {
    const Row rows[] = {
        // Encryption: the exact length of the answer.
        {Call::Encrypt, true, 16, 16, 32},
        {Call::Encrypt, true, 20, 16, 32},
        {Call::Encrypt, true, 32, 31, 48},
        {Call::Encrypt, true, 1, 0, 16},
        {Call::Encrypt, true, 200, 207, 208},   // an update piece and a final piece
        {Call::Encrypt, false, 32, 31, 32},
        {Call::Encrypt, false, 400, 16, 400},
        {Call::EncryptUpdate, true, 40, 31, 32},
        {Call::EncryptUpdate, false, 48, 47, 48},
        {Call::EncryptFinal, true, 20, 4, 16},   // 4 bytes pending
        {Call::EncryptFinal, true, 32, 15, 16},  // nothing pending: the padding block
        {Call::EncryptFinal, true, 47, 15, 16},
        // Decryption: the ciphertext's length, which always holds the plaintext.
        {Call::Decrypt, true, 20, 16, 32},
        {Call::Decrypt, true, 16, 31, 32},
        {Call::Decrypt, true, 390, 16, 400},
        {Call::Decrypt, false, 32, 31, 32},
        {Call::Decrypt, false, 208, 200, 208},
        {Call::DecryptUpdate, true, 40, 31, 32},   // the last block stays for the final step
        {Call::DecryptUpdate, false, 48, 16, 32},
        {Call::DecryptFinal, true, 20, 15, 16},
        {Call::DecryptFinal, false, 48, 0, 16},
    };
    constexpr uint8_t kGuard = 0xEE;
    for (const Row& row : rows) {
        const bool encrypt = Encrypting(row.call);
        SCOPED_TRACE(std::string(Name(row.call)) + (row.pkcs7 ? " PKCS#7 " : " unpadded ") +
                     std::to_string(row.plainLength) + " into " + std::to_string(row.buffer));
        const Bytes plain = RandomBytes(row.plainLength);
        const Bytes cipher = EvpSm4(true, true, row.pkcs7, key_, iv_, plain);
        ASSERT_FALSE(cipher.empty());
        const Bytes& input = encrypt ? plain : cipher;
        const Bytes& expected = encrypt ? cipher : plain;

        HANDLE key = SetKey(key_, SGD_SM4_CBC);
        ASSERT_EQ(Init(encrypt, key, iv_, row.pkcs7 ? 1 : 0), SAR_OK);
        Bytes out;
        if (IsFinal(row.call)) {
            ASSERT_EQ(Update(encrypt, key, input, out), SAR_OK);
        }

        token_->ClearLogs();
        Bytes refused(row.buffer + 16, kGuard);
        ULONG length = row.buffer;
        EXPECT_EQ(RunCall(row.call, key, input, refused.data(), &length), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, row.needed);
        EXPECT_TRUE(token_->PlainApduLog().empty());
        EXPECT_EQ(refused, Bytes(row.buffer + 16, kGuard));

        Bytes retry(length, 0);
        const ULONG retried = RunCall(row.call, key, input, retry.data(), &length);
        EXPECT_EQ(retried, SAR_OK);
        if (retried == SAR_OK && length <= retry.size()) {
            out.insert(out.end(), retry.begin(), retry.begin() + length);
            if (IsUpdate(row.call)) {
                EXPECT_EQ(Final(encrypt, key, out), SAR_OK);
            }
            EXPECT_EQ(out, expected);
        }
        SKF_CloseHandle(key);
    }
}

}  // namespace
