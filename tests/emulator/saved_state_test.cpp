// The emulated card's saved state: what one encoding holds and gives back, what a reader refuses,
// and two cards in one process sharing one file.
#include "emulator/saved_state.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "emulator/commands/pin_hash.h"
#include "emulator/commands/token_applet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies by length and not up to a terminator, so a zero byte inside the text survives. The label
// case built from the three bytes of "a\0b" depends on that.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An empty needle counts as found in any non-empty haystack, so a check that something is absent
// needs real text to look for.
bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Set runs first and the three fields are written after it, so whatever Set leaves in them is
// replaced by the caller's values.
void SetPin(CardPin& pin, const std::string& value, uint8_t maxRetries, uint8_t remaining,
            bool isDefault) {
    pin.Set(Of(value));
    pin.maxRetries = maxRetries;
    pin.remaining = remaining;
    pin.isDefault = isDefault;
}

// Leaves nextAppId alone, so callers set it themselves. The two PINs differ in every field on
// purpose: admin has 10 of 10 tries and is default, user has 2 of 6 left and is not. A swap of the
// two slots, or of the two counters, shows up after loading.
void AddApp(CardState& state, const std::string& name, uint16_t appId, uint32_t rights) {
    state.applications.emplace_back();
    CardApplication& app = state.applications.back();
    app.name = name;
    app.appId = appId;
    app.fileRights = rights;
    SetPin(app.pins[CARD_PIN_ADMIN], "admin-" + name, 10, 10, true);
    SetPin(app.pins[CARD_PIN_USER], "user-" + name, 6, 2, false);
}

// A decoded file image: the fault when it is refused, empty when it is taken.
std::string FaultOf(const Bytes& image, CardState& into) {
    // The frame is opened first because it yields the body that DecodeBody reads. The prefix tells
    // which of the two steps refused, and the key pairs test compares it word for word.
    Bytes body;
    saved_state::SaveId id{};
    std::string fault;
    if (!saved_state::OpenFileImage(image, body, id, fault)) return "frame: " + fault;
    if (!saved_state::DecodeBody(body, into, fault)) return "body: " + fault;
    return std::string();
}

// For callers that only want the verdict: the decoded card goes into a local state and is dropped.
std::string FaultOf(const Bytes& image) {
    CardState state;
    return FaultOf(image, state);
}

// Fills a card with values that differ from the defaults, encodes it, loads the image into a fresh
// state and compares field by field. It then encodes the loaded state again, which catches a field
// that is written but read back wrongly.
TEST(SavedState, EverythingThatSurvivesAPowerCycleComesBack) {
    CardState state;
    state.devAuthKey = Of("0123456789abcdef");
    state.label = "Saved label";
    AddApp(state, "alpha", 3, 0x10);
    // A name of 32 bytes and AppId 0xFFFF sit at the upper edge of what is accepted; the table of
    // refused values further down has a name of 33 bytes. The AppId lies above the nextAppId of 4,
    // and the image must still load.
    AddApp(state, std::string(32, 'n'), 0xFFFF, 0xFF);
    state.nextAppId = 4;
    // Taken only after both AddApp calls, since adding an application can move the vector's
    // elements and leave an earlier reference dangling.
    CardApplication& first = state.applications[0];
    first.files.push_back({"empty", {}, 0x00, 0xFF});
    // 5000 bytes do not fit a one-byte length, so this content shows that the wider size field is
    // written and read whole. The empty file before it covers size zero.
    first.files.push_back({"data", Bytes(5000, 0xA5), 0x10, 0x01});
    // Kept apart from the highest id in use, which is 7. The value 9 must come back as saved and
    // not be worked out again from the containers.
    first.nextContainerId = 9;
    CardContainer container;
    container.id = 7;
    container.name = "keys";
    container.type = 2;
    container.keyBits = 256;
    // Only the signing slot is filled. The encryption slot is checked to be empty after loading,
    // so a certificate landing in the wrong slot is noticed.
    container.certificates[CARD_CERT_SIGNING] = Bytes(1500, 0x30);
    container.open = true;
    first.containers.push_back(std::move(container));
    // Volatile: none of it goes into the file.
    state.applications[0].open = true;
    state.applications[0].verified[1] = true;
    state.deviceAuthenticated = true;
    state.challenge = Bytes(8, 7);

    Bytes body;
    // Encoding also changes the state passed in, as the PIN checks right below show. They have to
    // stay after this call.
    ASSERT_TRUE(saved_state::EncodeBody(state, body));
    // The PINs are hashed now, also in memory, and still compare.
    EXPECT_TRUE(state.applications[0].pins[CARD_PIN_USER].value.empty());
    EXPECT_TRUE(state.applications[0].pins[CARD_PIN_USER].Matches(Of("user-alpha")));
    const Bytes image = saved_state::FileImage(body, saved_state::SaveId{});
    // The last text is only the start of the second application's user PIN, "user-" followed by 32
    // times n. Finding even that much would mean the PIN was stored readable.
    for (const char* pin : {"admin-alpha", "user-alpha", "user-nnn"})
        EXPECT_FALSE(Contains(image, pin)) << pin;
    // This also proves that the search finds text that is there, without which the three negative
    // checks above would mean little.
    EXPECT_TRUE(Contains(image, "0123456789abcdef"));  // keys are kept in the clear

    CardState loaded;
    // Stops the test on a refusal, because the checks below index into applications that would not
    // be there.
    ASSERT_EQ(FaultOf(image, loaded), "");
    EXPECT_EQ(loaded.devAuthKey, Of("0123456789abcdef"));
    EXPECT_EQ(loaded.label, "Saved label");
    EXPECT_EQ(loaded.nextAppId, 4);
    // These flags were set before encoding, so finding them cleared shows that they were left out,
    // not merely that they were never set.
    EXPECT_FALSE(loaded.deviceAuthenticated);
    EXPECT_TRUE(loaded.challenge.empty());
    ASSERT_EQ(loaded.applications.size(), 2u);
    const CardApplication& alpha = loaded.applications[0];
    EXPECT_EQ(alpha.name, "alpha");
    EXPECT_EQ(alpha.appId, 3);
    EXPECT_EQ(alpha.fileRights, 0x10u);
    EXPECT_FALSE(alpha.open);
    EXPECT_FALSE(alpha.verified[1]);
    EXPECT_EQ(alpha.pins[CARD_PIN_ADMIN].maxRetries, 10);
    EXPECT_TRUE(alpha.pins[CARD_PIN_ADMIN].isDefault);
    EXPECT_EQ(alpha.pins[CARD_PIN_USER].maxRetries, 6);
    // The count of tries left must come back as 2, not as the maximum of 6. Otherwise a power
    // cycle would hand out new tries.
    EXPECT_EQ(alpha.pins[CARD_PIN_USER].remaining, 2);
    EXPECT_FALSE(alpha.pins[CARD_PIN_USER].isDefault);
    EXPECT_TRUE(alpha.pins[CARD_PIN_ADMIN].Matches(Of("admin-alpha")));
    EXPECT_FALSE(alpha.pins[CARD_PIN_ADMIN].Matches(Of("user-alpha")));
    // One character short of the right PIN: a match on a mere beginning must fail.
    EXPECT_FALSE(alpha.pins[CARD_PIN_ADMIN].Matches(Of("admin-alph")));
    ASSERT_EQ(alpha.files.size(), 2u);
    EXPECT_EQ(alpha.files[0].name, "empty");
    EXPECT_TRUE(alpha.files[0].content.empty());
    EXPECT_EQ(alpha.files[0].readRights, 0x00u);
    EXPECT_EQ(alpha.files[0].writeRights, 0xFFu);
    EXPECT_EQ(alpha.files[1].content, Bytes(5000, 0xA5));
    EXPECT_EQ(alpha.files[1].readRights, 0x10u);
    EXPECT_EQ(alpha.nextContainerId, 9);
    ASSERT_EQ(alpha.containers.size(), 1u);
    const CardContainer& keys = alpha.containers[0];
    EXPECT_EQ(keys.id, 7);
    EXPECT_EQ(keys.name, "keys");
    EXPECT_EQ(keys.type, 2);
    EXPECT_EQ(keys.keyBits, 256u);
    EXPECT_EQ(keys.certificates[CARD_CERT_SIGNING], Bytes(1500, 0x30));
    EXPECT_TRUE(keys.certificates[CARD_CERT_ENCRYPTION].empty());
    EXPECT_FALSE(keys.open);
    EXPECT_TRUE(loaded.applications[1].files.empty());
    // Nothing set this field on the second application, so an application without containers has
    // to come back with its first free id at 1.
    EXPECT_EQ(loaded.applications[1].nextContainerId, 1);
    EXPECT_EQ(loaded.applications[1].name, std::string(32, 'n'));
    EXPECT_EQ(loaded.applications[1].appId, 0xFFFF);

    // The same state encodes to the same bytes: an unchanged token does not save.
    Bytes again;
    // Works only because the loaded PINs are already hashed and keep their salt. Hashing them
    // again with another salt would change the body.
    ASSERT_TRUE(saved_state::EncodeBody(loaded, again));
    EXPECT_EQ(again, body);
    // A PIN set anew gets a fresh salt.
    loaded.applications[0].pins[CARD_PIN_USER].Set(Of("user-alpha"));
    // The PIN text is the same as before, so only the salt and the hash made with it can tell the
    // two bodies apart.
    ASSERT_TRUE(saved_state::EncodeBody(loaded, again));
    EXPECT_NE(again, body);
}

// The key pairs of the containers come back whole, and only onto a container of their type.
TEST(SavedState, KeyPairsComeBackOntoTheirContainers) {
    CardState state;
    AddApp(state, "keys", 5, 0xFF);
    CardApplication& app = state.applications[0];
    // Must lie above each id used below, here 1 to 3, because the reader refuses a container whose
    // id is not below the next one.
    app.nextContainerId = 4;
    for (uint16_t id : {1, 2, 3}) {
        CardContainer container;
        container.id = id;
        container.name = "c" + std::to_string(id);
        // Container 1 gets an RSA pair, container 2 an SM2 pair, and container 3 none, so the loop
        // also covers a container without keys.
        if (id == 1) card::GenerateRsaSigningPair(container.keyPairs, 1024);
        if (id == 2) card::GenerateSm2SigningPair(container.keyPairs);
        // Type and size are copied from the pairs so that both agree; the reader compares the
        // types. Container 3 takes whatever an empty CardKeyPairs holds.
        container.type = container.keyPairs.type;
        container.keyBits = container.keyPairs.bits;
        app.containers.push_back(std::move(container));
    }
    Bytes body;
    ASSERT_TRUE(saved_state::EncodeBody(state, body));
    CardState loaded;
    ASSERT_EQ(FaultOf(saved_state::FileImage(body, saved_state::SaveId{}), loaded), "");
    ASSERT_EQ(loaded.applications.size(), 1u);
    for (size_t i = 0; i < 3; ++i) {
        // app still points into state, which gained no application since, so these are the pairs
        // as they were generated.
        const CardKeyPairs& before = app.containers[i].keyPairs;
        const CardKeyPairs& after = loaded.applications[0].containers[i].keyPairs;
        EXPECT_EQ(after.type, before.type) << i;
        Bytes exportedBefore, exportedAfter;
        // Compares the result of the export as well as the bytes. For the container without keys
        // both sides must give the same answer, whichever it is.
        EXPECT_EQ(card::ExportPublicKey(after, true, exportedAfter),
                  card::ExportPublicKey(before, true, exportedBefore));
        EXPECT_EQ(exportedAfter, exportedBefore) << i;
    }
    Bytes again;
    ASSERT_TRUE(saved_state::EncodeBody(loaded, again));
    EXPECT_EQ(again, body);   // an unchanged token encodes the same

    // Pairs whose container says another type.
    app.containers[0].type = CARD_KEY_SM2;
    // The encoder writes the contradiction without complaint: an RSA pair in a container marked
    // SM2. Refusing it is up to the reader, which is why this call is still expected to succeed.
    ASSERT_TRUE(saved_state::EncodeBody(state, body));
    CardState refused;
    EXPECT_EQ(FaultOf(saved_state::FileImage(body, saved_state::SaveId{}), refused),
              "body: key pairs section: key pairs of another type than their container");
}

TEST(SavedState, NoCutAndNoAlteredByteIsTaken) {
    CardState state;
    AddApp(state, "alpha", 1, 0xFF);
    Bytes body;
    ASSERT_TRUE(saved_state::EncodeBody(state, body));
    const Bytes image = saved_state::FileImage(body, saved_state::SaveId{});
    // The untouched image has to be accepted first, or the refusals below would prove nothing
    // about cuts and altered bytes.
    ASSERT_EQ(FaultOf(image), "");
    // Runs from the empty image up to one byte short of the whole. The full length is left out
    // because it is the accepted image.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        EXPECT_NE(FaultOf(Bytes(image.begin(), image.begin() + static_cast<long>(cut))), "")
            << "cut at " << cut;
    }
    Bytes longer = image;
    // The opposite of a cut: a single byte after the digest is enough for a refusal.
    longer.push_back(0);
    EXPECT_NE(FaultOf(longer), "");
    for (size_t at = 0; at < image.size(); ++at) {
        Bytes altered = image;
        // Flipping the lowest bit changes a byte whatever its value. Each round starts from a new
        // copy, so exactly one byte is wrong, be it in the magic, the save id, the lengths, the
        // body or the digest.
        altered[at] ^= 0x01;
        EXPECT_NE(FaultOf(altered), "") << "byte " << at;
    }
}

// --- images written by hand, with a digest that matches, for values out of range

void Put16(Bytes& out, uint32_t value) {
    // High byte first: 1024 is 0x0400 and gives 04 00. Bits above the lower sixteen are dropped,
    // which Put32 avoids by passing the halves separately.
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
// Upper half first, so 1024 becomes 00 00 04 00.
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// One length byte and then the content. A length of 256 would wrap to 0, so callers must stay at
// 255 or less; the longest used here is a name of 33 bytes.
Bytes Short(const Bytes& bytes) { return Cat({Bytes{static_cast<uint8_t>(bytes.size())}, bytes}); }

// Two bytes of tag, four of length, then the content. The length leaves out this header of six
// bytes, so a section with two bytes of content takes eight.
Bytes Section(uint16_t tag, const Bytes& content) {
    Bytes out;
    Put16(out, tag);
    Put32(out, static_cast<uint32_t>(content.size()));
    return Cat({out, content});
}

// extra goes inside the counted content, so the section length still fits and the reader meets
// bytes it has no field for. The braces of Bytes{0, 2} matter: with parentheses it would be an
// empty vector.
Bytes Device(const Bytes& key = Bytes(16, 'k'), const std::string& label = "L", Bytes extra = {}) {
    return Section(1, Cat({Short(key), Short(Of(label)), Bytes{0, 2}, extra}));
}

// The defaults are values the reader accepts, so a case changes just the field it is about. App
// writes the three in this order, one byte each.
struct PinFields {
    uint8_t maxRetries = 5;
    uint8_t remaining = 5;
    uint8_t isDefault = 1;
};

// Admin is written before user. Files and containers are not part of the record: they stand in
// sections of their own and refer back by AppId.
Bytes App(const std::string& name, uint16_t appId, PinFields admin = {}, PinFields user = {}) {
    Bytes out = Short(Of(name));
    Put16(out, appId);
    Put32(out, 0xFF);
    for (const PinFields& pin : {admin, user}) {
        out.insert(out.end(), {pin.maxRetries, pin.remaining, pin.isDefault});
        // Filler for salt and hash. No PIN is compared against these images, so the bytes only
        // have to be there in the right number.
        out.insert(out.end(), CARD_PIN_SALT_SIZE + CARD_PIN_HASH_SIZE, 0x5A);
    }
    return out;
}

// The count is given apart from the records so that a case can make them disagree, such as 2
// announced and one present.
Bytes Apps(uint16_t count, const Bytes& records) {
    Bytes out;
    Put16(out, count);
    return Section(2, Cat({out, records}));
}

// One file record: name, read rights, write rights, content.
Bytes FileRecord(const std::string& name, uint32_t readRights = 0xFF, size_t size = 3) {
    Bytes out = Short(Of(name));
    Put32(out, readRights);
    Put32(out, 0x10);
    // The size written matches the content that follows, so an oversized file is refused for its
    // size and not for missing bytes.
    Put32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), size, 0x42);
    return out;
}

// One group of the files section: AppId, number of files, the records.
Bytes FileGroup(uint16_t appId, uint16_t count, const Bytes& records) {
    Bytes out;
    Put16(out, appId);
    Put16(out, count);
    return Cat({out, records});
}

// By default no group at all: the content is then just the two bytes of the zero count.
Bytes Files(uint16_t groups = 0, const Bytes& content = {}) {
    Bytes out;
    Put16(out, groups);
    return Section(3, Cat({out, content}));
}

// After the name and type come the key size of 1024 and two lengths. The first is zero and has no
// bytes behind it, the second covers certSize bytes, so the certificate case tests the second one.
Bytes ContainerRecord(uint16_t id, const std::string& name, uint8_t type = 1,
                      size_t certSize = 2) {
    Bytes out;
    Put16(out, id);
    out = Cat({out, Short(Of(name)), Bytes{type}});
    Put32(out, 1024);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(certSize));
    out.insert(out.end(), certSize, 0x30);
    return out;
}

// One group of the containers section: AppId, next ContainerId, number of containers, records.
Bytes ContainerGroup(uint16_t appId, uint16_t nextId, uint16_t count, const Bytes& records) {
    Bytes out;
    Put16(out, appId);
    // The next id stands before the records and bounds them: with 9 here, an id of 9 is refused.
    Put16(out, nextId);
    Put16(out, count);
    return Cat({out, records});
}

Bytes Containers(uint16_t groups = 0, const Bytes& content = {}) {
    Bytes out;
    Put16(out, groups);
    return Section(4, Cat({out, content}));
}

// The digest is computed over whatever was put in, so it matches even for a bad body. A refusal
// then comes from the value under test and not from a checksum error.
Bytes Image(const Bytes& body, uint16_t version = saved_state::kVersion) {
    Bytes out = Of("ETOKSTAT");
    Put16(out, version);
    out.insert(out.end(), saved_state::kSaveIdSize, 0x11);
    Put32(out, static_cast<uint32_t>(body.size()));
    out = Cat({out, body});
    uint8_t digest[32];
    unsigned int length = 0;
    // Covers everything before it, header included, so it has to be computed after the body is
    // appended.
    EVP_Digest(out.data(), out.size(), digest, &length, EVP_sha256(), nullptr);
    return Cat({out, Bytes(digest, digest + 32)});
}

// A body with every section; each argument replaces one.
Bytes Body(const Bytes& apps = Apps(1, App("a", 1)), const Bytes& files = Files(),
           const Bytes& containers = Containers(), const Bytes& device = Device()) {
    // The reader insists on this order of sections. The parameters are ordered otherwise, with the
    // device last, because few cases replace it.
    return Cat({device, apps, files, containers});
}

// Each case takes an image that would be accepted, breaks one rule in it and names the fault
// expected. The two images accepted at the start show that the hand-written layout itself is
// right.
TEST(SavedState, ValuesACardCouldNotHaveWrittenAreRefused) {
    ASSERT_EQ(FaultOf(Image(Body())), "");
    ASSERT_EQ(FaultOf(Image(Body(Apps(1, App("a", 1)), Files(1, FileGroup(1, 1, FileRecord("f"))),
                                 Containers(1, ContainerGroup(1, 2, 1, ContainerRecord(1, "c")))))),
              "");
    // The order is maximum, left, default flag. Zero tries are paired with zero left, and sixteen
    // with one, so that the rule about more tries left than allowed is not broken as well.
    PinFields retriesZero{0, 0, 1}, retriesSixteen{16, 1, 1}, moreLeft{5, 6, 1}, badFlag{5, 5, 2};
    Bytes manyApps;
    // Names a0 to a16 and AppIds 1 to 17 are all different, so the count is the only thing wrong.
    for (int n = 0; n < 17; ++n) manyApps = Cat({manyApps, App("a" + std::to_string(n), n + 1)});
    Bytes otherMagic = Image(Body());
    // Altered after the digest was made, which therefore no longer matches. The case still expects
    // "bad magic", so the magic has to be checked before the digest.
    otherMagic[0] = 'X';
    Bytes sectionPastBody = Body();
    // The last section is 8 bytes long, and offset 5 in it is the lowest byte of its length.
    // Raising that from 2 to 3 makes the section reach one byte past the body. Image is applied
    // afterwards, so the digest fits.
    sectionPastBody[sectionPastBody.size() - Containers().size() + 5] += 1;  // the last section
    auto files = [](const Bytes& records, uint16_t count = 1) {
        return Body(Apps(1, App("a", 1)), Files(1, FileGroup(1, count, records)));
    };
    // With nextId at 9, ids 1 and 2 pass the range check, leaving the duplicate rules to refuse
    // them.
    auto containers = [](const Bytes& records, uint16_t count = 1, uint16_t nextId = 9) {
        return Body(Apps(1, App("a", 1)), Files(),
                    Containers(1, ContainerGroup(1, nextId, count, records)));
    };
    // Some cases need care when edited. The unknown tag comes last so that the order of sections
    // stays right, and a repeated section counts as out of order. One file of 65537 bytes is
    // refused by itself, two of 40000 for their sum.
    const struct {
        const char* name;
        Bytes image;
        const char* fault;
    } cases[] = {
        // frame
        {"version 2", Image(Body(), 2), "unsupported version 2"},
        {"another magic", otherMagic, "bad magic"},
        {"bytes past the digest", Cat({Image(Body()), Bytes{0}}), "past the end"},
        // sections
        {"unknown section", Image(Cat({Body(), Section(0x7777, {})})), "unknown section"},
        {"sections out of order", Image(Cat({Apps(0, {}), Device(), Files(), Containers()})),
         "out of order"},
        {"section twice", Image(Cat({Device(), Body()})), "out of order"},
        {"device section missing", Image(Cat({Apps(0, {}), Files(), Containers()})),
         "device section missing"},
        {"section past the body", Image(sectionPastBody), "truncated"},
        {"left over in a section",
         Image(Body(Apps(1, App("a", 1)), Files(), Containers(), Device(Bytes(16, 'k'), "L", {9}))),
         "left over"},
        // device
        {"device key of 15 bytes",
         Image(Body(Apps(0, {}), Files(), Containers(), Device(Bytes(15, 'k')))),
         "device key length out of range"},
        {"empty label", Image(Body(Apps(0, {}), Files(), Containers(), Device(Bytes(16, 'k'), ""))),
         "label length out of range"},
        {"label with a zero byte",
         Image(Body(Apps(0, {}), Files(), Containers(),
                    Device(Bytes(16, 'k'), std::string("a\0b", 3)))),
         "zero byte"},
        // applications
        {"17 applications", Image(Body(Apps(17, manyApps))), "number of applications out of range"},
        {"fewer records than counted", Image(Body(Apps(2, App("a", 1)))), "truncated"},
        {"AppId 0", Image(Body(Apps(1, App("a", 0)))), "AppId out of range"},
        {"AppId twice", Image(Body(Apps(2, Cat({App("a", 1), App("b", 1)})))), "AppId saved twice"},
        {"name twice", Image(Body(Apps(2, Cat({App("a", 1), App("a", 2)})))),
         "application name saved twice"},
        {"name of 33 bytes", Image(Body(Apps(1, App(std::string(33, 'a'), 1)))),
         "name length out of range"},
        {"retry count 0", Image(Body(Apps(1, App("a", 1, retriesZero)))), "retry count out of range"},
        {"retry count 16", Image(Body(Apps(1, App("a", 1, {}, retriesSixteen)))),
         "retry count out of range"},
        {"more retries left than allowed", Image(Body(Apps(1, App("a", 1, moreLeft)))),
         "retries left out of range"},
        {"default flag 2", Image(Body(Apps(1, App("a", 1, {}, badFlag)))),
         "default flag out of range"},
        // files
        {"files of an unknown application",
         Image(Body(Apps(1, App("a", 1)), Files(1, FileGroup(2, 1, FileRecord("f"))))),
         "files of an unknown application"},
        {"files of one application twice",
         Image(Body(Apps(1, App("a", 1)),
                    Files(2, Cat({FileGroup(1, 0, {}), FileGroup(1, 0, {})})))),
         "saved twice"},
        {"file name twice", Image(files(Cat({FileRecord("f"), FileRecord("f")}), 2)),
         "file name saved twice"},
        {"file rights 0x100", Image(files(FileRecord("f", 0x100))), "read rights out of range"},
        {"file of 65537 bytes", Image(files(FileRecord("f", 0xFF, 65537))),
         "file size out of range"},
        {"files larger than the token",
         Image(files(Cat({FileRecord("f", 0xFF, 40000), FileRecord("g", 0xFF, 40000)}), 2)),
         "files larger than the token"},
        // containers
        {"ContainerId 0", Image(containers(ContainerRecord(0, "c"))), "ContainerId out of range"},
        {"ContainerId not below the next one", Image(containers(ContainerRecord(9, "c"))),
         "ContainerId out of range"},
        {"ContainerId twice",
         Image(containers(Cat({ContainerRecord(1, "c"), ContainerRecord(1, "d")}), 2)),
         "ContainerId saved twice"},
        {"container name twice",
         Image(containers(Cat({ContainerRecord(1, "c"), ContainerRecord(2, "c")}), 2)),
         "container name saved twice"},
        {"container type 3", Image(containers(ContainerRecord(1, "c", 3))),
         "container type out of range"},
        {"certificate of 8193 bytes", Image(containers(ContainerRecord(1, "c", 1, 8193))),
         "certificate size out of range"},
        {"containers of an unknown application",
         Image(Body(Apps(0, {}), Files(), Containers(1, ContainerGroup(1, 2, 0, {})))),
         "containers of an unknown application"},
    };
    for (const auto& c : cases) {
        const std::string fault = FaultOf(c.image);
        // Looks for a part of the message, so the cases need not spell out the prefixes put before
        // it. The case name and the whole fault are printed on failure.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}

// --- two cards of one process on one file, as two processes would share it

Bytes SetLabelApdu(const std::string& label) {
    // Four header bytes, the length, then the text: "one" gives 80 02 00 00 03 6F 6E 65.
    return Cat({Bytes{0x80, 0x02, 0x00, 0x00, static_cast<uint8_t>(label.size())}, Of(label)});
}

std::string LabelOf(TokenApplet& applet) {
    const Bytes answer = applet.Process({0x80, 0x04, 0x00, 0x00});
    // An answer of another length, such as a bare status word, gives "?" and is not read at offset
    // 130, which would lie outside it.
    if (answer.size() != 296) return "?";
    // Reads up to the first zero byte, so the label field must end with one inside the answer.
    return std::string(reinterpret_cast<const char*>(answer.data()) + 130);
}

// Gives each test a directory of its own, so tests running side by side do not share a state file.
class SavedStateFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/saved-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Only names the file. It does not exist yet, and the test below starts from exactly that.
        path_ = dir_ + "/token.state";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        // The lock file has to go too, since rmdir removes only an empty directory. Removing a
        // file that is not there just fails, and the result is ignored.
        std::remove((path_ + ".lock").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::string path_;
};

// Two applets take turns on one path. Neither is told of the other's change, so each right answer
// shows that the file was looked at again for that command.
TEST_F(SavedStateFileTest, EachCardSeesTheOthersChangesAndAMissingFileIsAFreshToken) {
    TokenApplet first;
    TokenApplet second;
    std::string fault;
    ASSERT_TRUE(first.UseSavedState(path_, fault)) << fault;
    ASSERT_TRUE(second.UseSavedState(path_, fault)) << fault;
    EXPECT_EQ(LabelOf(first), "Emulated Token");
    EXPECT_NE(access(path_.c_str(), F_OK), 0);  // nothing changed, nothing written

    EXPECT_EQ(first.Process(SetLabelApdu("one")), Bytes({0x90, 0x00}));
    EXPECT_EQ(LabelOf(second), "one");
    // The second card now writes after having read the first one's change, and the first must then
    // see "two" although it last wrote "one".
    EXPECT_EQ(second.Process(SetLabelApdu("two")), Bytes({0x90, 0x00}));
    EXPECT_EQ(LabelOf(first), "two");

    // With the file gone, the first card must fall back to the default label and not keep
    // answering "two" from memory.
    std::remove(path_.c_str());
    EXPECT_EQ(LabelOf(first), "Emulated Token");

    // A refused file changes nothing in memory and answers 6581.
    std::ofstream(path_) << "not a state";
    // The temporary stream above is closed at the end of its statement, so the text is on disk
    // before this command runs.
    EXPECT_EQ(second.Process(SetLabelApdu("three")), Bytes({0x65, 0x81}));
    std::ifstream in(path_);
    // The refused file must be left as it was: a failed command may not replace it with a new
    // state.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a state");
    TokenApplet third;
    // Attaching to a bad file fails at once and gives the reason. The text is far shorter than a
    // whole image, yet the fault is about the magic, so that is checked before the length of the
    // rest.
    EXPECT_FALSE(third.UseSavedState(path_, fault));
    EXPECT_NE(fault.find("bad magic"), std::string::npos) << fault;
}

}  // namespace
