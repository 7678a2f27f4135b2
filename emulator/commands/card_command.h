#pragma once
// Internal to the card applet: one parsed command, the answer helpers, and the handlers of each
// command family.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/card_applet.h"
#include "emulator/commands/card_state.h"

namespace card {

using Answer = std::vector<uint8_t>;

// Status words the card gives.
constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_AUTH_FAILED = 0x6300;
constexpr uint16_t SW_MEMORY_FAILURE = 0x6581;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY_NOT_SATISFIED = 0x6982;
constexpr uint16_t SW_PIN_BLOCKED = 0x6983;
constexpr uint16_t SW_CONDITIONS_NOT_SATISFIED = 0x6985;
constexpr uint16_t SW_BAD_CRYPTOGRAM = 0x6988;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NO_SPACE = 0x6A84;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_REFERENCE_NOT_FOUND = 0x6A88;
constexpr uint16_t SW_APP_EXISTS = 0x6A89;
constexpr uint16_t SW_APP_NOT_FOUND = 0x6A8B;
constexpr uint16_t SW_FILE_EXISTS = 0x6A92;
constexpr uint16_t SW_FILE_NOT_FOUND = 0x6A93;
constexpr uint16_t SW_WRONG_PARAMETERS = 0x6B00;
constexpr uint16_t SW_INS_NOT_SUPPORTED = 0x6D00;
constexpr uint16_t SW_CLA_NOT_SUPPORTED = 0x6E00;

// The longest answer the card gives on the link: the host reads each answer into 2048 bytes.
constexpr size_t kLinkAnswerMax = 2048;
// The longest name list (ENUM APPLICATION, ENUM FILES, ENUM CONTAINER: each name followed by 00,
// then one more 00) that still fits one answer with its status word, also inside the secure
// channel, whose wrapping adds 1 to 8 bytes of block padding and a status word of its own.
constexpr size_t kNameListMax = (kLinkAnswerMax - 2) / 8 * 8 - 1 - 2;
static_assert(kNameListMax == 2037, "the name list limit");
// Whether the list of `items` still fits with `name` added. A creation that would make a list
// longer is refused as on a full card (6A84): every list the card keeps can be read.
template <typename Named>
bool NameListHasRoomFor(const std::vector<Named>& items, const std::string& name) {
    size_t size = name.size() + 2;
    for (const Named& item : items) size += item.name.size() + 1;
    return size <= kNameListMax;
}

struct Command {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    std::vector<uint8_t> data;  // wiped on destruction
    bool hasLe = false;
    uint32_t le = 0;  // 1..256 when hasLe
    ~Command();
};

// Parses header and one of: nothing, Le, Lc1 + data, Lc3 + data. False for any other layout.
bool ParseCommand(const std::vector<uint8_t>& apdu, Command& command);

Answer Sw(uint16_t sw);
Answer WithSw(std::vector<uint8_t> data, uint16_t sw);
void WipeBytes(std::vector<uint8_t>& bytes);
void WipeString(std::string& text);
bool SameSecret(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Text of a zero-padded field: the bytes before the first zero.
std::string FieldText(const uint8_t* field, size_t size);
// The application of a two-byte AppId field, or null.
CardApplication* AppOf(CardState& state, const std::vector<uint8_t>& appIdField, size_t offset = 0);

// Bounds-checked reading of a command's data: every read fails, and moves nothing, when fewer
// bytes remain than it needs.
class FieldReader {
  public:
    FieldReader(const uint8_t* data, size_t size) : data_(data), left_(data ? size : 0) {}
    explicit FieldReader(const std::vector<uint8_t>& bytes) : FieldReader(bytes.data(), bytes.size()) {}
    size_t Remaining() const { return left_; }
    const uint8_t* Here() const { return data_; }
    bool U8(uint8_t& out);
    bool U16(uint16_t& out);   // big-endian
    bool U32(uint32_t& out);   // big-endian
    bool Skip(size_t n);

  private:
    const uint8_t* data_;
    size_t left_;
};

struct Context {
    CardState& state;
    AppletHost* host;
    // Makes the state as it is now last (saves it) before the command goes on; false when that
    // fails. Empty when the state lives in memory only and nothing needs doing.
    std::function<bool()> keep;
};

// Each returns true and fills `answer` when it handles the instruction.
bool HandleDeviceCommand(Context& context, const Command& command, Answer& answer);
bool HandleApplicationCommand(Context& context, const Command& command, Answer& answer);
bool HandlePinCommand(Context& context, const Command& command, Answer& answer);
bool HandleFileCommand(Context& context, const Command& command, Answer& answer);
bool HandleContainerCommand(Context& context, const Command& command, Answer& answer);
bool HandleKeyPairCommand(Context& context, const Command& command, Answer& answer);

// The hidden index file every new application receives (3990 zero bytes, read by anyone,
// written by the user); tests seed its records.
constexpr const char* kIndexFileName = "A80D86DC51044459473694CE5A3F649";
constexpr size_t kIndexFileSize = 3990;
void AddIndexFile(CardApplication& app);
// Session keys (SET SYMM KEY) and the cipher commands on them.
bool HandleSessionKeyCommand(Context& context, const Command& command, Answer& answer);
bool HandleCipherCommand(Context& context, const Command& command, Answer& answer);
// ECB or CBC of SM1, SSF33 or SM4: the block ciphers the card runs (all as SM4).
bool IsCardBlockCipher(uint32_t algorithm);
// Session-key export and import under key pairs, private-key decryption.
bool HandleSessionKeyWrapCommand(Context& context, const Command& command, Answer& answer);
// The SM2 key agreement (agreement_commands.cpp).
bool HandleAgreementCommand(Context& context, const Command& command, Answer& answer);

// Opens a PIN cryptogram (128 bytes, least significant first) with the token's private key and
// checks the block layout 00 02, 0x80 filler, 00, content. Fills `content`; false when the block
// is malformed or the RSA step fails.
bool OpenPinBlock(AppletHost* host, const uint8_t* cryptogram, std::vector<uint8_t>& content);
// The content of a cryptogram after the challenge: `texts` receives `count` length-prefixed
// texts that must fill the content exactly. False otherwise.
bool SplitPinTexts(const std::vector<uint8_t>& content, const std::vector<uint8_t>& challenge,
                   size_t count, std::vector<std::vector<uint8_t>>& texts);

}  // namespace card
