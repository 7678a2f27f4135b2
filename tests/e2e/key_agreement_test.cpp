// The SM2 key agreement through the exported functions: the token's three steps against the
// exchange computed here on its own (OpenSSL EC_POINT arithmetic on the SM2 group, an SM3 KDF),
// two containers agreeing, a peer played by the test, the algorithm the final step sends, the
// checks and codes, and token answers too short to use.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>

#include "key_pair_fixture.h"

namespace {

// ---- the exchange, written for the test: sponsor A, responder B, klen 128, no confirmation ----
namespace exchange {

// Each helper that needs the curve builds its own Ctx and the destructor frees both objects, so no
// group outlives its call. It holds raw owning pointers: pass it by reference, since a copy would
// free them twice.
struct Ctx {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* bn = BN_CTX_new();
    ~Ctx() {
        BN_CTX_free(bn);
        EC_GROUP_free(group);
    }
};

// Reads the bytes as a big-endian number. The caller owns the result and must free it.
BIGNUM* Num(const Bytes& bytes) {
    return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}
// Pads with zeros on the left, so a coordinate that starts with zero bytes still fills 32: the
// number 5 becomes 31 zero bytes and 05. Without the fixed width the hashes over coordinates would
// sometimes differ from the token's.
Bytes Fixed32(const BIGNUM* n) {
    Bytes out(32);
    BN_bn2binpad(n, out.data(), 32);
    return out;
}
Bytes Sm3(const Bytes& data) { return ossl::Digest(EVP_sm3(), data); }
void Add(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP), the point as 04 || X || Y.
Bytes Z(const std::string& id, const Bytes& point) {
    Ctx c;
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    // p is fetched together with a and b but takes no part in the hash.
    EC_GROUP_get_curve(c.group, p, a, b, c.bn);
    EC_POINT_get_affine_coordinates(c.group, EC_GROUP_get0_generator(c.group), gx, gy, c.bn);
    // ENTL is the ID's length in bits, two bytes, high byte first. "alice@example" has 13 bytes,
    // so 104 bits and 00 68; a 32-byte ID gives 256 bits and 01 00.
    Bytes data{static_cast<uint8_t>((id.size() * 8) >> 8), static_cast<uint8_t>(id.size() * 8)};
    data.insert(data.end(), id.begin(), id.end());
    for (const BIGNUM* n : {a, b, gx, gy}) Add(data, Fixed32(n));
    // Skips the leading 04, because only the two coordinates are hashed.
    data.insert(data.end(), point.begin() + 1, point.end());
    for (BIGNUM* n : {p, a, b, gx, gy}) BN_free(n);
    return Sm3(data);
}

// 2^127 + (x mod 2^127).
BIGNUM* XBar(const Bytes& point) {
    // The 32 bytes after the 04 are the X coordinate. The caller frees the result.
    BIGNUM* x = BN_bin2bn(point.data() + 1, 32, nullptr);
    // Masking keeps bits 0 to 126 and the next line sets bit 127, so the result lies between 2^127
    // and 2^128 - 1 and is never zero, whatever x was.
    BN_mask_bits(x, 127);
    BN_set_bit(x, 127);
    return x;
}

// Decoding fails for a point that is not on the curve, so wrong input shows up as a test failure
// here rather than as an unexplained key mismatch. The caller frees the point.
EC_POINT* PointOf(const Ctx& c, const Bytes& point) {
    EC_POINT* out = EC_POINT_new(c.group);
    EXPECT_EQ(EC_POINT_oct2point(c.group, out, point.data(), point.size(), c.bn), 1);
    return out;
}

// r·G as 04 || X || Y.
Bytes Temporary(const Bytes& r) {
    Ctx c;
    BIGNUM* n = Num(r);
    EC_POINT* point = EC_POINT_new(c.group);
    // A scalar without a point multiplies the group's generator.
    EC_POINT_mul(c.group, point, n, nullptr, nullptr, c.bn);
    Bytes out(65);
    EC_POINT_point2oct(c.group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), 65, c.bn);
    EC_POINT_free(point);
    BN_free(n);
    return out;
}

// One side's key: [(d + x̄(R)·r) mod n](P' + x̄(R')·R'), then SM3(x || y || ZA || ZB || 1)
// cut to 16 bytes.
Bytes Key(const Bytes& d, const Bytes& r, const Bytes& R, const Bytes& peer, const Bytes& peerR,
          const Bytes& za, const Bytes& zb) {
    // Both sides reach the same point because the formula is symmetric: the sponsor computes (dA +
    // x̄A·rA)·(PB + x̄B·RB), the responder the same with A and B swapped, and both equal (dA +
    // x̄A·rA)(dB + x̄B·rB)·G. The curve's cofactor is 1, so no further factor appears.
    Ctx c;
    BIGNUM *t = BN_new(), *dn = Num(d), *rn = Num(r), *own = XBar(R), *other = XBar(peerR);
    const BIGNUM* order = EC_GROUP_get0_order(c.group);
    // These two lines make the private factor t = d + x̄(R)·r modulo the group order, from this
    // side's own long-term and temporary keys.
    BN_mod_mul(t, own, rn, order, c.bn);
    BN_mod_add(t, t, dn, order, c.bn);
    EC_POINT *p = PointOf(c, peer), *q = PointOf(c, peerR), *v = EC_POINT_new(c.group);
    // Here the generator's scalar is null, so q becomes x̄(R')·R' alone. The peer's long-term
    // point is added next, and the sum is multiplied by t.
    EC_POINT_mul(c.group, q, nullptr, q, other, c.bn);
    EC_POINT_add(c.group, q, q, p, c.bn);
    EC_POINT_mul(c.group, v, nullptr, q, t, c.bn);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(c.group, v, x, y, c.bn);
    Bytes data = Fixed32(x);
    Add(data, Fixed32(y));
    // The sponsor's Z comes first on both sides, whichever of them is computing. A responder that
    // put its own Z first would get another key.
    Add(data, za);
    Add(data, zb);
    // This is the KDF's counter, starting at 1 as four big-endian bytes. One SM3 block has 32
    // bytes and the key needs 16, so no second round with counter 2 is required.
    Add(data, Bytes{0, 0, 0, 1});
    for (BIGNUM* n : {t, dn, rn, own, other, x, y}) BN_clear_free(n);
    for (EC_POINT* e : {p, q, v}) EC_POINT_free(e);
    const Bytes block = Sm3(data);
    return Bytes(block.begin(), block.begin() + 16);
}

}  // namespace exchange

// Makes a handle from a plain number. The tests use it for handles the library does not hold and
// as a marker that shows whether an output was written.
HANDLE HandlePointerForTest(uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The blob's coordinate fields are 64 bytes wide and a 256-bit value sits at their right end, so
// the bytes that count are 32 to 63.
Bytes PointOfBlob(const ECCPUBLICKEYBLOB& blob) {
    Bytes point{0x04};
    point.insert(point.end(), blob.XCoordinate + 32, blob.XCoordinate + 64);
    point.insert(point.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    return point;
}
// The reverse of PointOfBlob. Zero initialisation leaves the first 32 bytes of each coordinate
// field at zero, and the 04 in front of the point is dropped.
ECCPUBLICKEYBLOB BlobOfPoint(const Bytes& point) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + 32, point.data() + 1, 32);
    std::memcpy(blob.YCoordinate + 32, point.data() + 33, 32);
    return blob;
}

// An ENVELOPEDKEYBLOB bringing `pair` in as the encryption pair of a container whose signing
// public key is `signing`.
Bytes Envelope(const ECCPUBLICKEYBLOB& signing, const ossl::Key& pair) {
    // The private key travels in two layers: this symmetric key encrypts it, and the symmetric key
    // itself is encrypted to the container's signing key. An envelope therefore fits just the
    // container whose signing key it was built with.
    const Bytes symmetric(16, 0x5A);
    // The private key field is 64 bytes wide like the coordinates, so 32 zero bytes go before the
    // 32 bytes of d.
    Bytes value(32, 0);
    const Bytes d = ossl::Sm2Private(pair);
    value.insert(value.end(), d.begin(), d.end());
    const Bytes encrypted = ossl::Sm4Ecb(symmetric, value, false);
    const ossl::Sm2Cipher cipher = ossl::Sm2Encrypt(OpenSslKey(signing), symmetric);
    // Layout by offset: 0 version, 4 algorithm, 8 key bits, 12 encrypted private key (64), 76
    // public key blob (4 + 64 + 64), 208 cipher X (64), 272 cipher Y (64), 336 hash (32), 368
    // cipher length (4), and 372 the cipher itself.
    Bytes blob(372 + cipher.cipher.size(), 0);
    ossl::PutWord(blob, 0, 1);
    ossl::PutWord(blob, 4, SGD_SM4_ECB);
    ossl::PutWord(blob, 8, 256);
    std::copy(encrypted.begin(), encrypted.end(), blob.begin() + 12);
    const Bytes publicBlob = ossl::Sm2PublicBlob(pair);
    std::copy(publicBlob.begin(), publicBlob.end(), blob.begin() + 76);
    // The extra 32 skips the zero half of the 64-byte field, here and for Y below.
    std::copy(cipher.x.begin(), cipher.x.end(), blob.begin() + 208 + 32);
    std::copy(cipher.y.begin(), cipher.y.end(), blob.begin() + 272 + 32);
    std::copy(cipher.hash.begin(), cipher.hash.end(), blob.begin() + 336);
    ossl::PutWord(blob, 368, static_cast<uint32_t>(cipher.cipher.size()));
    std::copy(cipher.cipher.begin(), cipher.cipher.end(), blob.begin() + 372);
    return blob;
}

// One participant in the exchange. The container stays null when the test itself plays the peer;
// such a party can be handed over as the other side but cannot run a step of its own.
struct Party {
    HCONTAINER container = nullptr;
    ossl::Key encryption;          // the pair the test brought in
    ECCPUBLICKEYBLOB publicKey{};  // its public key as the token exports it
    std::string id;
    // Points into the string's own storage, so the pointer holds only while id is neither changed
    // nor destroyed.
    BYTE* Id() { return reinterpret_cast<BYTE*>(&id[0]); }
    ULONG IdLength() const { return static_cast<ULONG>(id.size()); }
};

class KeyAgreement : public KeyPairTest {
protected:
    // The base set-up has to come first, because MakeParty already creates containers on the
    // token. Clearing the logs last lets a test count its own commands from zero.
    void SetUp() override {
        KeyPairTest::SetUp();
        a_ = MakeParty("SPONSOR", "alice@example");
        b_ = MakeParty("RESPONDER", "bob@example");
        token_->ClearLogs();
    }

    // The order matters: the container's signing key must exist before the envelope can be
    // encrypted to it, and the encryption pair must be imported before its public key can be
    // exported. The checks are EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    Party MakeParty(const char* name, const char* id) {
        Party party;
        ECCPUBLICKEYBLOB signing{};
        party.container = Sm2Container(name, signing);
        party.encryption = ossl::Sm2Key();
        Bytes envelope = Envelope(signing, party.encryption);
        EXPECT_EQ(SKF_ImportECCKeyPair(party.container,
                                       reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data())),
                  SAR_OK);
        // The length goes in as the size of the buffer.
        ULONG length = sizeof(party.publicKey);
        // FALSE asks for the encryption key, the one the agreement uses, not the signing key. The
        // first test below checks it against the imported pair.
        EXPECT_EQ(SKF_ExportPublicKey(party.container, FALSE,
                                      reinterpret_cast<BYTE*>(&party.publicKey), &length),
                  SAR_OK);
        party.id = id;
        return party;
    }

    // Sets the card's next temporary private key.
    void NextTemporary(const Bytes& r) {
        // Call it directly before the step that should use the key. A fixed r lets the test
        // recompute the temporary point and the agreed key; a step without it uses a random r from
        // the card.
        Card().WithState([&](CardState& state) { state.agreements.nextTemporaryKeyForTest = r; });
    }

    // The three steps: sponsor's first, responder's, sponsor's final.
    ULONG First(Party& sponsor, ULONG algorithm, ECCPUBLICKEYBLOB& temporary, HANDLE& agreement) {
        return SKF_GenerateAgreementDataWithECC(sponsor.container, algorithm, &temporary,
                                                sponsor.Id(), sponsor.IdLength(), &agreement);
    }
    ULONG Respond(Party& responder, ULONG algorithm, Party& sponsor,
                  ECCPUBLICKEYBLOB& sponsorTemporary, ECCPUBLICKEYBLOB& temporary, HANDLE& key) {
        // The responder's own ID goes before the sponsor's here, although the key derivation
        // hashes the sponsor's Z first. The responder needs just this one call, so it gets its key
        // handle at once.
        return SKF_GenerateAgreementDataAndKeyWithECC(
            responder.container, algorithm, &sponsor.publicKey, &sponsorTemporary, &temporary,
            responder.Id(), responder.IdLength(), sponsor.Id(), sponsor.IdLength(), &key);
    }
    ULONG Final(HANDLE agreement, Party& responder, ECCPUBLICKEYBLOB& responderTemporary,
                HANDLE& key) {
        // The sponsor's own ID is not passed again: it went in with the first step, and the
        // agreement handle leads back to that step.
        return SKF_GenerateKeyWithECC(agreement, &responder.publicKey, &responderTemporary,
                                      responder.Id(), responder.IdLength(), &key);
    }

    // Both keys of one agreement, ECB or CBC per `algorithm`.
    void Agree(ULONG algorithm, HANDLE& sponsorKey, HANDLE& responderKey) {
        // The temporary keys cross over: ra from the first step goes to the responder, and rb from
        // the responder goes to the final step.
        ECCPUBLICKEYBLOB ra{}, rb{};
        HANDLE agreement = nullptr;
        ASSERT_EQ(First(a_, algorithm, ra, agreement), SAR_OK);
        ASSERT_EQ(Respond(b_, algorithm, a_, ra, rb, responderKey), SAR_OK);
        ASSERT_EQ(Final(agreement, b_, rb, sponsorKey), SAR_OK);
    }

    // One block through SKF_Encrypt under an ECB key.
    static Bytes EncryptBlock(HANDLE key, const Bytes& block) {
        // Keys are visible to the test just as handles, so two keys are compared by what they
        // encrypt. Each call starts with a new init, which lets one handle be used repeatedly, and
        // the empty parameter asks for neither IV nor padding: 16 bytes in, 16 bytes out.
        EXPECT_EQ(SKF_EncryptInit(key, BLOCKCIPHERPARAM{}), SAR_OK);
        Bytes out(16, 0);
        ULONG length = 16;
        EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(block.data()), 16, out.data(), &length),
                  SAR_OK);
        return out;
    }

    Party a_, b_;
};

// Any fixed 16-byte block would do, since both sides of each comparison encrypt the same one.
const Bytes kBlock{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// Gives a repeatable private key for each seed; the sums wrap at 256. Seed 0x42 starts 42 49 50
// and ends in 1B, because 66 + 7 * 31 = 283 and 283 - 256 = 27.
Bytes Scalar(uint8_t seed) {
    Bytes r(32);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + 7 * i);
    // With the top bit clear the number is below 2^255, while the order of the SM2 group lies just
    // under 2^256.
    r[0] &= 0x7F;   // below the order
    return r;
}

}  // namespace

TEST_F(KeyAgreement, TheTokenDerivesTheKeyOfTheExchange) {
    // Both temporary keys are fixed, so each value the token returns can be checked: first the two
    // temporary points, then the key both handles stand for.
    const Bytes ra = Scalar(0x11), rb = Scalar(0x42);
    ECCPUBLICKEYBLOB temporaryA{}, temporaryB{};
    HANDLE agreement = nullptr, keyA = nullptr, keyB = nullptr;
    NextTemporary(ra);
    ASSERT_EQ(First(a_, SGD_SM4_ECB, temporaryA, agreement), SAR_OK);
    EXPECT_EQ(PointOfBlob(temporaryA), exchange::Temporary(ra));
    EXPECT_EQ(temporaryA.BitLen, 256u);
    NextTemporary(rb);
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, a_, temporaryA, temporaryB, keyB), SAR_OK);
    EXPECT_EQ(PointOfBlob(temporaryB), exchange::Temporary(rb));
    ASSERT_EQ(Final(agreement, b_, temporaryB, keyA), SAR_OK);

    const Bytes pa = ossl::Sm2Point(a_.encryption), pb = ossl::Sm2Point(b_.encryption);
    // Z and the reference key are built from the imported pair, so this makes sure the container
    // really exports that pair before the keys are compared.
    EXPECT_EQ(PointOfBlob(a_.publicKey), pa);
    const Bytes za = exchange::Z(a_.id, pa), zb = exchange::Z(b_.id, pb);
    // Each side is computed from its own private keys and the other side's public points, with za
    // and zb in the same order in both calls.
    const Bytes sponsorKey = exchange::Key(ossl::Sm2Private(a_.encryption), ra,
                                           exchange::Temporary(ra), pb, exchange::Temporary(rb),
                                           za, zb);
    const Bytes responderKey = exchange::Key(ossl::Sm2Private(b_.encryption), rb,
                                             exchange::Temporary(rb), pa, exchange::Temporary(ra),
                                             za, zb);
    ASSERT_EQ(sponsorKey, responderKey);   // the reference agrees with itself
    const Bytes expected = ossl::Sm4Ecb(sponsorKey, kBlock, false);
    EXPECT_EQ(EncryptBlock(keyA, kBlock), expected);
    EXPECT_EQ(EncryptBlock(keyB, kBlock), expected);
}

TEST_F(KeyAgreement, TheTokenAgreesWithAPeerPlayedByTheTest) {
    // The test as responder: its own long-term and temporary keys, the token as sponsor.
    const ossl::Key peer = ossl::Sm2Key();
    // This party has no container. The steps read its public key and ID, and the test does its
    // computation with exchange::Key.
    Party self;
    self.encryption = peer;
    self.id = "carol";
    const Bytes peerPoint = ossl::Sm2Point(peer);
    self.publicKey = BlobOfPoint(peerPoint);
    const Bytes rb = Scalar(0x33);
    const Bytes peerTemporary = exchange::Temporary(rb);
    ECCPUBLICKEYBLOB temporaryA{}, temporaryB = BlobOfPoint(peerTemporary);
    HANDLE agreement = nullptr, keyA = nullptr;
    ASSERT_EQ(First(a_, SGD_SM4_ECB, temporaryA, agreement), SAR_OK);   // random r on the card
    ASSERT_EQ(Final(agreement, self, temporaryB, keyA), SAR_OK);
    const Bytes pa = PointOfBlob(a_.publicKey);
    // The token is the sponsor here, so its Z goes first and the test's second, although the test
    // computes the responder's side.
    const Bytes key = exchange::Key(ossl::Sm2Private(peer), rb, peerTemporary, pa,
                                    PointOfBlob(temporaryA), exchange::Z(a_.id, pa),
                                    exchange::Z(self.id, peerPoint));
    EXPECT_EQ(EncryptBlock(keyA, kBlock), ossl::Sm4Ecb(key, kBlock, false));

    // The test as sponsor, the token responding.
    const Bytes ra = Scalar(0x55);
    const Bytes sponsorTemporary = exchange::Temporary(ra);
    ECCPUBLICKEYBLOB temporarySponsor = BlobOfPoint(sponsorTemporary), temporaryResponder{};
    HANDLE keyB = nullptr;
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, self, temporarySponsor, temporaryResponder, keyB), SAR_OK);
    const Bytes pb = PointOfBlob(b_.publicKey);
    // The roles have changed, so the test's own Z now goes first and the token's second.
    const Bytes sponsorKey =
        exchange::Key(ossl::Sm2Private(peer), ra, sponsorTemporary, pb,
                      PointOfBlob(temporaryResponder), exchange::Z(self.id, peerPoint),
                      exchange::Z(b_.id, pb));
    EXPECT_EQ(EncryptBlock(keyB, kBlock), ossl::Sm4Ecb(sponsorKey, kBlock, false));
}

TEST_F(KeyAgreement, TwoContainersAgreeOnAKey) {
    HANDLE keyA = nullptr, keyB = nullptr;
    Agree(SGD_SM4_CBC, keyA, keyB);
    const Bytes iv(16, 0x3C);
    // 100 is not a multiple of the 16-byte block, so the padding is used too. The 128-byte buffers
    // leave room for it, and the returned length gives the real size.
    Bytes message(100);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 3);
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, iv.data(), 16);
    param.IVLen = 16;
    param.PaddingType = 1;
    ASSERT_EQ(SKF_EncryptInit(keyA, param), SAR_OK);
    Bytes cipher(128, 0);
    ULONG length = 128;
    ASSERT_EQ(SKF_Encrypt(keyA, message.data(), 100, cipher.data(), &length), SAR_OK);
    cipher.resize(length);
    // The sponsor's key encrypted and the responder's key decrypts, so getting the message back
    // proves that both handles hold the same key.
    ASSERT_EQ(SKF_DecryptInit(keyB, param), SAR_OK);
    Bytes plain(128, 0);
    length = 128;
    ASSERT_EQ(SKF_Decrypt(keyB, cipher.data(), static_cast<ULONG>(cipher.size()), plain.data(),
                          &length),
              SAR_OK);
    plain.resize(length);
    EXPECT_EQ(plain, message);

    // Another responder ID on the sponsor's side is another key.
    HANDLE keyC = nullptr, keyD = nullptr, agreement = nullptr;
    ECCPUBLICKEYBLOB ra{}, rb{};
    ASSERT_EQ(First(a_, SGD_SM4_ECB, ra, agreement), SAR_OK);
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, a_, ra, rb, keyD), SAR_OK);
    // The copy keeps the responder's real public key and changes just the ID. That changes the
    // responder's Z on the sponsor's side and so the KDF input.
    Party wrongId = b_;
    wrongId.id = "mallory";
    // The step still succeeds: without key confirmation neither side notices the mismatch, and it
    // shows only when the keys are used.
    ASSERT_EQ(Final(agreement, wrongId, rb, keyC), SAR_OK);
    EXPECT_NE(EncryptBlock(keyC, kBlock), EncryptBlock(keyD, kBlock));
}

TEST_F(KeyAgreement, TheFinalStepTakesTheLastFirstStepsAlgorithm) {
    ECCPUBLICKEYBLOB first{}, second{}, rb{};
    HANDLE agreement1 = nullptr, agreement2 = nullptr, keyB = nullptr, keyA = nullptr;
    ASSERT_EQ(First(a_, SGD_SM4_ECB, first, agreement1), SAR_OK);
    ASSERT_EQ(First(a_, SGD_SM4_MAC, second, agreement2), SAR_OK);   // sent and kept as CBC
    EXPECT_NE(agreement1, agreement2);
    // The responder must get the second temporary key, because the second first step replaced the
    // one pending on the card.
    ASSERT_EQ(Respond(b_, SGD_SM4_CBC, a_, second, rb, keyB), SAR_OK);
    token_->ClearLogs();
    ASSERT_EQ(Final(agreement1, b_, rb, keyA), SAR_OK);   // the older handle: same container
    const auto finals = Commands(0x86);
    ASSERT_EQ(finals.size(), 1u);
    // 80 86 00 00, a 3-byte Lc, AppId, ContainerId, then the BE32 algorithm.
    EXPECT_EQ(Bytes(finals[0].begin() + 11, finals[0].begin() + 15), (Bytes{0, 0, 4, 2}));
    // The card's pending step is the second one: both sides hold one CBC key.
    const Bytes iv(16, 0);
    // The IV bytes are zero from the initialisation; only the length has to be set.
    BLOCKCIPHERPARAM param{};
    param.IVLen = 16;
    Bytes outA(32, 0), outB(32, 0), data(32, 0x77);
    ULONG lengthA = 32, lengthB = 32;
    ASSERT_EQ(SKF_EncryptInit(keyA, param), SAR_OK);
    ASSERT_EQ(SKF_Encrypt(keyA, data.data(), 32, outA.data(), &lengthA), SAR_OK);
    ASSERT_EQ(SKF_EncryptInit(keyB, param), SAR_OK);
    ASSERT_EQ(SKF_Encrypt(keyB, data.data(), 32, outB.data(), &lengthB), SAR_OK);
    EXPECT_EQ(outA, outB);
    // The two plaintext blocks are equal, so ECB would give two equal cipher blocks. Different
    // ones show that the key chains its blocks.
    EXPECT_NE(Bytes(outA.begin(), outA.begin() + 16), Bytes(outA.begin() + 16, outA.end()));   // CBC

    // A refused first step keeps the algorithm of the last one that succeeded.
    ECCPUBLICKEYBLOB third{};
    HANDLE agreement3 = nullptr;
    ASSERT_EQ(First(a_, SGD_SM4_ECB, third, agreement3), SAR_OK);
    // The scripted 6A 80 makes the host see a refusal, while the card still holds the pending step
    // from the line before, which the rest of the test completes.
    Card().SetInsAnswer(0x82, {0x6A, 0x80});
    // The blob and the handle of the good step are passed in again, so the steps below also depend
    // on a refused call leaving both as they were.
    EXPECT_EQ(First(a_, SGD_SM4_CBC, third, agreement3), SAR_UNKNOWNERR);
    Card().ClearScripts();
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, a_, third, rb, keyB), SAR_OK);
    token_->ClearLogs();
    ASSERT_EQ(Final(agreement3, b_, rb, keyA), SAR_OK);
    const auto later = Commands(0x86);
    ASSERT_EQ(later.size(), 1u);
    // ECB again: the refused CBC request did not replace the container's stored algorithm.
    EXPECT_EQ(Bytes(later[0].begin() + 11, later[0].begin() + 15), (Bytes{0, 0, 4, 1}));
    EXPECT_EQ(EncryptBlock(keyA, kBlock), EncryptBlock(keyB, kBlock));
}

TEST_F(KeyAgreement, WireOfTheFirstStepAndTheAlgorithmRule) {
    ECCPUBLICKEYBLOB temporary{};
    HANDLE agreement = nullptr;
    ASSERT_EQ(First(a_, SGD_SM4_MAC, temporary, agreement), SAR_OK);
    const auto sent = Commands(0x82);
    ASSERT_EQ(sent.size(), 1u);
    // 80 82 00 00 Lc AppId ContainerId, BE32 algorithm, BE32 ID length, ID.
    EXPECT_EQ(sent[0][4], 4 + 8 + a_.id.size());
    // The data starts at offset 5, so the algorithm is at 9 and the ID length at 13. The MAC
    // identifier given above goes out as CBC, 00 00 04 02.
    EXPECT_EQ(Bytes(sent[0].begin() + 9, sent[0].begin() + 17), (Bytes{0, 0, 4, 2, 0, 0, 0, 13}));
    EXPECT_EQ(std::string(sent[0].begin() + 17, sent[0].end()), a_.id);
    for (ULONG refused : {0x404u, 0x408u, 0x104u, 0x208u}) {
        token_->ClearLogs();
        HANDLE key = nullptr;
        ECCPUBLICKEYBLOB rb{};
        EXPECT_EQ(First(a_, refused, temporary, agreement), SAR_UNKNOWNERR);
        EXPECT_EQ(Respond(b_, refused, a_, temporary, rb, key), SAR_UNKNOWNERR);
        // The log is empty after both calls, so the host refuses these algorithms itself, in the
        // first step and in the responder's.
        EXPECT_TRUE(token_->PlainApduLog().empty()) << refused;
    }
}

TEST_F(KeyAgreement, ChecksAndCodes) {
    ECCPUBLICKEYBLOB blob{}, sponsorTemp{}, own{};
    HANDLE out = nullptr;
    // The buffer is longer than the longest length tried, 33, so even a call that read the whole
    // ID would stay inside it.
    BYTE id[40] = {'x'};
    // A real first step supplies a valid agreement handle, so each "final" case fails for the one
    // argument it changes and not for the handle.
    ASSERT_EQ(First(a_, SGD_SM4_ECB, sponsorTemp, out), SAR_OK);
    // Kept apart from out, which the cases below pass as their output.
    HANDLE agreement = out;
    token_->ClearLogs();
    // These three wrappers take raw pointers, because the fixture's own helpers always pass valid
    // ones and could not leave out an argument.
    auto first = [&](HCONTAINER h, ECCPUBLICKEYBLOB* t, BYTE* i, ULONG n, HANDLE* o) {
        return SKF_GenerateAgreementDataWithECC(h, SGD_SM4_ECB, t, i, n, o);
    };
    auto respond = [&](HCONTAINER h, ECCPUBLICKEYBLOB* sk, ECCPUBLICKEYBLOB* st,
                       ECCPUBLICKEYBLOB* t, BYTE* i, ULONG n, BYTE* si, ULONG sn, HANDLE* o) {
        return SKF_GenerateAgreementDataAndKeyWithECC(h, SGD_SM4_ECB, sk, st, t, i, n, si, sn, o);
    };
    auto final = [&](HANDLE h, ECCPUBLICKEYBLOB* pk, ECCPUBLICKEYBLOB* pt, BYTE* i, ULONG n,
                     HANDLE* o) { return SKF_GenerateKeyWithECC(h, pk, pt, i, n, o); };
    HCONTAINER ca = a_.container, cb = b_.container;
    ECCPUBLICKEYBLOB* pa = &a_.publicKey;
    ECCPUBLICKEYBLOB* pb = &b_.publicKey;
    // The calls run while the array is being filled, in the order written, and the loop afterwards
    // just compares. A null handle has its own code; a handle that is not null but not held counts
    // as a bad parameter, like a missing pointer or an ID outside 1 to 32 bytes.
    const struct {
        const char* what;
        ULONG result;
        ULONG expected;
    } cases[] = {
        {"first: no container", first(nullptr, &blob, id, 1, &out), SAR_INVALIDHANDLEERR},
        {"first: no blob", first(ca, nullptr, id, 1, &out), SAR_INVALIDPARAMERR},
        {"first: no ID", first(ca, &blob, nullptr, 1, &out), SAR_INVALIDPARAMERR},
        {"first: no handle", first(ca, &blob, id, 1, nullptr), SAR_INVALIDPARAMERR},
        {"first: ID 0", first(ca, &blob, id, 0, &out), SAR_INVALIDPARAMERR},
        {"first: ID 33", first(ca, &blob, id, 33, &out), SAR_INVALIDPARAMERR},
        {"first: not held", first(HandlePointerForTest(0x7F7F7F00u), &blob, id, 1, &out),
         SAR_INVALIDPARAMERR},
        {"respond: no container",
         respond(nullptr, pa, &sponsorTemp, &own, id, 1, id, 1, &out), SAR_INVALIDHANDLEERR},
        {"respond: no sponsor key",
         respond(cb, nullptr, &sponsorTemp, &own, id, 1, id, 1, &out), SAR_INVALIDPARAMERR},
        {"respond: no sponsor temporary", respond(cb, pa, nullptr, &own, id, 1, id, 1, &out),
         SAR_INVALIDPARAMERR},
        {"respond: no own temporary",
         respond(cb, pa, &sponsorTemp, nullptr, id, 1, id, 1, &out), SAR_INVALIDPARAMERR},
        {"respond: no own ID",
         respond(cb, pa, &sponsorTemp, &own, nullptr, 1, id, 1, &out), SAR_INVALIDPARAMERR},
        {"respond: no sponsor ID",
         respond(cb, pa, &sponsorTemp, &own, id, 1, nullptr, 1, &out), SAR_INVALIDPARAMERR},
        {"respond: no handle",
         respond(cb, pa, &sponsorTemp, &own, id, 1, id, 1, nullptr), SAR_INVALIDPARAMERR},
        {"respond: own ID 0", respond(cb, pa, &sponsorTemp, &own, id, 0, id, 1, &out),
         SAR_INVALIDPARAMERR},
        {"respond: sponsor ID 33", respond(cb, pa, &sponsorTemp, &own, id, 32, id, 33, &out),
         SAR_INVALIDPARAMERR},
        {"final: no handle", final(nullptr, pb, &own, id, 1, &out), SAR_INVALIDHANDLEERR},
        {"final: no key", final(agreement, nullptr, &own, id, 1, &out), SAR_INVALIDPARAMERR},
        {"final: no temporary", final(agreement, pb, nullptr, id, 1, &out), SAR_INVALIDPARAMERR},
        {"final: no ID", final(agreement, pb, &own, nullptr, 1, &out), SAR_INVALIDPARAMERR},
        {"final: no out", final(agreement, pb, &own, id, 1, nullptr), SAR_INVALIDPARAMERR},
        {"final: ID 0", final(agreement, pb, &own, id, 0, &out), SAR_INVALIDPARAMERR},
        {"final: ID 33", final(agreement, pb, &own, id, 33, &out), SAR_INVALIDPARAMERR},
        {"final: not held", final(HandlePointerForTest(0x7F7F7F01u), pb, &own, id, 1, &out),
         SAR_INVALIDPARAMERR},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Not one of these calls sent anything, so the checks are made before any command goes out.
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // IDs of 1 and 32 bytes are taken.
    ECCPUBLICKEYBLOB rb{};
    HANDLE key = nullptr;
    EXPECT_EQ(first(ca, &blob, id, 32, &out), SAR_OK);
    // The sponsor ID is the same 32 bytes the first step was given.
    EXPECT_EQ(respond(cb, pa, &blob, &rb, id, 1, id, 32, &key), SAR_OK);
    EXPECT_EQ(final(out, pb, &rb, id, 1, &key), SAR_OK);
}

TEST_F(KeyAgreement, TheTokenRefusesWhatItCannotUse) {
    ECCPUBLICKEYBLOB temporary{}, rb{};
    HANDLE agreement = nullptr, key = nullptr;
    // An RSA container is refused on the host.
    RSAPUBLICKEYBLOB rsa{};
    Party rsaParty;
    rsaParty.container = RsaContainer("RSA", 1024, rsa);
    rsaParty.id = "rsa";
    token_->ClearLogs();
    EXPECT_EQ(First(rsaParty, SGD_SM4_ECB, temporary, agreement), SAR_UNKNOWNERR);
    EXPECT_EQ(Respond(rsaParty, SGD_SM4_ECB, a_, temporary, rb, key), SAR_UNKNOWNERR);
    // The first step was refused, so there is no agreement handle to use. The container's own
    // handle is passed instead to bring the final step to an RSA container.
    EXPECT_EQ(Final(rsaParty.container, rsaParty, rb, key), SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // A container without its encryption pair: the card answers 6A95.
    ECCPUBLICKEYBLOB signing{};
    Party bare;
    bare.container = Sm2Container("BARE", signing);
    bare.id = "bare";
    EXPECT_EQ(First(bare, SGD_SM4_ECB, temporary, agreement), SAR_UNKNOWNERR);

    // A sponsor key off the curve.
    ASSERT_EQ(First(a_, SGD_SM4_ECB, temporary, agreement), SAR_OK);
    ECCPUBLICKEYBLOB offCurve = temporary;
    // Byte 63 is the lowest byte of Y. For one X only y and p - y lie on the curve, so changing a
    // single bit takes the point off it.
    offCurve.YCoordinate[63] ^= 1;
    EXPECT_EQ(Respond(b_, SGD_SM4_ECB, a_, offCurve, rb, key), SAR_UNKNOWNERR);

    // The final step without a pending first step on the card (used up by the last one).
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, a_, temporary, rb, key), SAR_OK);
    ASSERT_EQ(Final(agreement, b_, rb, key), SAR_OK);
    EXPECT_EQ(Final(agreement, b_, rb, key), SAR_UNKNOWNERR);

    // Without the user PIN the card refuses all three steps.
    ASSERT_EQ(First(a_, SGD_SM4_ECB, temporary, agreement), SAR_OK);
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    token_->ClearLogs();
    EXPECT_EQ(First(a_, SGD_SM4_ECB, temporary, agreement), SAR_UNKNOWNERR);
    EXPECT_EQ(Respond(b_, SGD_SM4_ECB, a_, temporary, rb, key), SAR_UNKNOWNERR);
    EXPECT_EQ(Final(agreement, b_, rb, key), SAR_UNKNOWNERR);
    // One command of each kind was logged, so these refusals come from the card; the host let all
    // three through.
    EXPECT_EQ(Commands(0x82).size() + Commands(0x84).size() + Commands(0x86).size(), 3u);
}

TEST_F(KeyAgreement, ShortAnswersReachNoCaller) {
    // 134 bytes are the shortest agreement answer: 4, X 64, Y 64, KeyReference 2.
    Bytes answer(134, 0);
    answer[2] = 0x01;   // BE32 256
    // Each byte holds its own offset: X is 04 to 43 and Y is 44 to 83 in hex. A copy that is
    // shifted or swaps the two fields would show.
    for (size_t i = 4; i < 132; ++i) answer[i] = static_cast<uint8_t>(i);
    answer[132] = 0x12;
    answer[133] = 0x34;
    const Bytes ok = [&] { Bytes a = answer; a.push_back(0x90); a.push_back(0x00); return a; }();
    // Drops the last data byte but keeps 90 00, so the card reports success and the length, 133
    // instead of 134, is all that is wrong.
    const Bytes shortAnswer = [&] {
        Bytes a(answer.begin(), answer.end() - 1);
        a.push_back(0x90);
        a.push_back(0x00);
        return a;
    }();

    for (uint8_t ins : {uint8_t{0x82}, uint8_t{0x84}}) {
        ECCPUBLICKEYBLOB guard;
        // A filled pattern shows any write to the caller's blob, even one of zeros.
        std::memset(&guard, 0xEE, sizeof(guard));
        // The answer is scripted, so no key is computed and any well-formed public key will do
        // here.
        ECCPUBLICKEYBLOB sponsorTemp = a_.publicKey;
        HANDLE out = HandlePointerForTest(0xABCD);
        auto call = [&] {
            return ins == 0x82 ? First(a_, SGD_SM4_ECB, guard, out)
                               : Respond(b_, SGD_SM4_ECB, a_, sponsorTemp, guard, out);
        };
        Card().SetInsAnswer(ins, shortAnswer);
        EXPECT_EQ(call(), SAR_UNKNOWNERR) << int(ins);
        ECCPUBLICKEYBLOB untouched;
        std::memset(&untouched, 0xEE, sizeof(untouched));
        // After the short answer neither the blob nor the handle has been touched.
        EXPECT_EQ(std::memcmp(&guard, &untouched, sizeof(guard)), 0) << int(ins);
        EXPECT_EQ(out, HandlePointerForTest(0xABCD));
        // The same call with the full answer succeeds, so the missing byte was the reason for the
        // refusal.
        Card().SetInsAnswer(ins, ok);
        ASSERT_EQ(call(), SAR_OK) << int(ins);
        EXPECT_EQ(guard.BitLen, 256u);
        EXPECT_EQ(Bytes(guard.XCoordinate, guard.XCoordinate + 64),
                  Bytes(answer.begin() + 4, answer.begin() + 68));
        EXPECT_EQ(Bytes(guard.YCoordinate, guard.YCoordinate + 64),
                  Bytes(answer.begin() + 68, answer.begin() + 132));
        Card().ClearScripts();
    }

    // GEN KEY WITH ECC: an empty answer is no key.
    ECCPUBLICKEYBLOB temporary{}, rb{};
    HANDLE agreement = nullptr, key = HandlePointerForTest(0xABCD);
    ASSERT_EQ(First(a_, SGD_SM4_ECB, temporary, agreement), SAR_OK);
    ASSERT_EQ(Respond(b_, SGD_SM4_ECB, a_, temporary, rb, key), SAR_OK);
    // The responder's step has just stored a real handle in key, so the marker must be set again
    // before the final step.
    key = HandlePointerForTest(0xABCD);
    Card().SetInsAnswer(0x86, {0x90, 0x00});
    EXPECT_EQ(Final(agreement, b_, rb, key), SAR_UNKNOWNERR);
    EXPECT_EQ(key, HandlePointerForTest(0xABCD));
    Card().ClearScripts();
}

TEST_F(KeyAgreement, AFullContainerSendsNothing) {
    // The handle comes first: with every session-key index taken nothing reaches the token.
    const Bytes key(16, 0x21);
    ULONG made = 0;
    // Fills the container until a key is refused. The limit of 300 ends the test if that refusal
    // never comes.
    for (;; ++made) {
        HANDLE handle = nullptr;
        if (SKF_SetSymmKeyInContainer(a_.container, const_cast<BYTE*>(key.data()), 16, SGD_SM4_ECB,
                                      &handle) != SAR_OK) {
            break;
        }
        ASSERT_LT(made, 300u);
    }
    // A container takes 255 session keys. In the full container First fails too, so no agreement
    // handle exists and the container's own handle goes into the final step below.
    EXPECT_EQ(made, 255u);
    ECCPUBLICKEYBLOB temporary{}, rb{};
    HANDLE agreement = nullptr, out = nullptr;
    token_->ClearLogs();
    EXPECT_EQ(First(a_, SGD_SM4_ECB, temporary, agreement), SAR_UNKNOWNERR);
    EXPECT_EQ(Final(a_.container, b_, rb, out), SAR_UNKNOWNERR);
    EXPECT_TRUE(Commands(0x82).empty());
    EXPECT_TRUE(Commands(0x86).empty());
}

// These commands bypass the exported functions, so they show that the card makes its own checks
// and does not rely on the host's.
TEST_F(KeyAgreement, TheCardChecksTheCommandsFields) {
    // Commands the host never builds, straight to the card applet.
    const uint16_t appId = WithApp([](CardApplication& app) { return app.appId; });
    const uint16_t sponsorId =
        WithApp([](CardApplication& app) { return app.FindContainerByName("SPONSOR")->id; });
    auto be32 = [](uint32_t v) {
        return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    // Builds the 8 bytes these commands share: AppId, ContainerId and the algorithm.
    auto head = [&](uint32_t algorithm) {
        Bytes data{uint8_t(appId >> 8), uint8_t(appId), uint8_t(sponsorId >> 8), uint8_t(sponsorId)};
        const Bytes alg = be32(algorithm);
        data.insert(data.end(), alg.begin(), alg.end());
        return data;
    };
    auto first = [&](const Bytes& data) {
        Bytes apdu{0x80, 0x82, 0x00, 0x00, uint8_t(data.size())};
        apdu.insert(apdu.end(), data.begin(), data.end());
        const Bytes answer = Card().Process(apdu);
        // The status word is the last two bytes of the answer, so 90 00 becomes 0x9000.
        return (answer[answer.size() - 2] << 8) | answer.back();
    };
    // The declared length is separate from the ID, so the two can be made to disagree.
    auto withId = [&](uint32_t algorithm, uint32_t declared, const Bytes& id) {
        Bytes data = head(algorithm);
        const Bytes length = be32(declared);
        data.insert(data.end(), length.begin(), length.end());
        data.insert(data.end(), id.begin(), id.end());
        return data;
    };
    const Bytes id{'a', 'b', 'c'};
    EXPECT_EQ(first(withId(SGD_SM4_ECB, 3, id)), 0x9000);
    Bytes trailing = withId(SGD_SM4_ECB, 3, id);
    trailing.push_back(0);
    // A length that does not fit the data gives 6700, a value that is not allowed gives 6A80. The
    // MAC identifier is refused here although the host function accepts it, because the host sends
    // CBC in its place. The cut head has 6 bytes, fewer than the 8 every command needs.
    const struct {
        const char* what;
        Bytes data;
        int sw;
    } cases[] = {
        {"ID longer than the data", withId(SGD_SM4_ECB, 4, id), 0x6700},
        {"a byte past the ID", trailing, 0x6700},
        {"no ID", withId(SGD_SM4_ECB, 0, {}), 0x6A80},
        {"CFB", withId(SGD_SM4_CFB, 3, id), 0x6A80},
        {"a MAC identifier", withId(SGD_SM4_MAC, 3, id), 0x6A80},
        {"cut head", Bytes{uint8_t(appId >> 8), uint8_t(appId), 0, 0, 0, 0}, 0x6700},
    };
    for (const auto& c : cases) EXPECT_EQ(first(c.data), c.sw) << c.what;

    // Public keys of another size or off the curve in the responder's step.
    auto respond = [&](uint32_t bits, bool offCurve) {
        Bytes data = head(SGD_SM4_ECB);
        // One key fills both places, the sponsor's public key and its temporary key; the card
        // needs two valid points, not two different ones.
        for (const ECCPUBLICKEYBLOB* key : {&b_.publicKey, &b_.publicKey}) {
            const Bytes b = be32(bits);
            data.insert(data.end(), b.begin(), b.end());
            data.insert(data.end(), key->XCoordinate, key->XCoordinate + 64);
            data.insert(data.end(), key->YCoordinate, key->YCoordinate + 64);
        }
        // 8 bytes of head, 4 of bit length and 127 more lead to offset 139, the last byte of the
        // first key's Y.
        if (offCurve) data[8 + 4 + 127] ^= 1;
        for (int i = 0; i < 2; ++i) {
            const Bytes length = be32(3);
            data.insert(data.end(), length.begin(), length.end());
            data.insert(data.end(), id.begin(), id.end());
        }
        // The data is 8 + 2 * 132 + 2 * 7 = 286 bytes, too many for a one-byte Lc, so it is
        // written as 00 01 1E.
        Bytes apdu(7 + data.size(), 0);   // 80 84 00 00, a 3-byte Lc, the data
        apdu[0] = 0x80;
        apdu[1] = 0x84;
        apdu[5] = uint8_t(data.size() >> 8);
        apdu[6] = uint8_t(data.size());
        std::copy(data.begin(), data.end(), apdu.begin() + 7);
        const Bytes answer = Card().Process(apdu);
        return (answer[answer.size() - 2] << 8) | answer.back();
    };
    // The unchanged command must pass first; otherwise the two refusals below could have another
    // cause.
    EXPECT_EQ(respond(256, false), 0x9000);
    EXPECT_EQ(respond(255, false), 0x6A80);
    EXPECT_EQ(respond(256, true), 0x6A80);

    // A closed container is not found.
    ASSERT_EQ(SKF_CloseContainer(a_.container), SAR_OK);
    // The card answered 0x9000 to this same command at the start of the test, so closing the
    // container is what changed the result.
    EXPECT_EQ(first(withId(SGD_SM4_ECB, 3, id)), 0x6A88);
}
