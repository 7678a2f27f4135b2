// PIN commands of the emulated card: PIN information, VERIFY, CHANGE and UNBLOCK PIN with retry
// counters. Every PIN travels in a cryptogram under the token's RSA key, bound to the challenge
// of the GET RANDOM just before; a block that does not open to the expected layout answers 6988.
// A wrong PIN answers 63Cx with the retries left (63C0 for the last one), a PIN without retries
// left answers 6983.
//
// As a card writes the lowered counter before it compares, a PIN is compared only once the
// retry a wrong one costs is taken off its counter and kept (the state saved, when it lives in
// a file). When that save fails the command answers 6581 and compares nothing: a guess is never
// free. The retry stays taken, in memory (CardPin::retryTaken; the saved state keeps it taken
// over a reload or a failed save): while it waits for a save, further attempts take no other,
// and once a save succeeds it counts. The right PIN gives all retries back.
#include "emulator/commands/card_command.h"

namespace card {
namespace {

constexpr size_t kCryptogramData = 2 + 128;  // AppId, cryptogram

// No retry left, and none taken and waiting.
bool Blocked(const CardPin& pin) {
    return pin.remaining == 0 && !pin.retryTaken;
}

// Takes the retry a wrong PIN costs (unless one is taken and waiting) and keeps it. 0 when the
// PIN may be compared, else 6581; the retry then stays taken.
uint16_t TakeRetry(Context& context, CardPin& pin) {
    if (!pin.retryTaken) {
        --pin.remaining;  // not blocked: at least one left
        pin.retryTaken = true;
    }
    if (context.keep && !context.keep()) return SW_MEMORY_FAILURE;
    pin.retryTaken = false;
    return 0;
}

// The answer to a wrong PIN, whose retry is already taken.
uint16_t WrongPin(const CardPin& pin) {
    return static_cast<uint16_t>(0x63C0 | (pin.remaining & 0x0F));
}

bool ValidNewPin(const std::vector<uint8_t>& pin) {
    if (pin.empty() || pin.size() > CARD_PIN_MAX) return false;
    for (uint8_t c : pin) {
        if (c == 0) return false;  // the creation record keeps PINs as zero-padded text
    }
    return true;
}

// What the PIN commands share: the challenge taken, the layout, the application, the
// cryptogram opened into `count` texts. Returns 0 and fills `app` and `texts`, or the status word.
uint16_t OpenPinCommand(Context& context, const Command& command, size_t count,
                        CardApplication*& app, std::vector<std::vector<uint8_t>>& texts,
                        uint8_t lockedType) {
    std::vector<uint8_t> challenge = context.state.TakeChallenge();
    std::vector<uint8_t> content;
    uint16_t sw = 0;
    app = nullptr;
    if (command.data.size() != kCryptogramData) {
        sw = SW_WRONG_LENGTH;
    } else if ((app = AppOf(context.state, command.data)) == nullptr || !app->open) {
        sw = SW_REFERENCE_NOT_FOUND;
    } else if (Blocked(app->pins[lockedType])) {
        sw = SW_PIN_BLOCKED;
    } else if (!OpenPinBlock(context.host, command.data.data() + 2, content) ||
               !SplitPinTexts(content, challenge, count, texts)) {
        sw = SW_BAD_CRYPTOGRAM;
    }
    WipeBytes(challenge);
    WipeBytes(content);
    return sw;
}

void WipeTexts(std::vector<std::vector<uint8_t>>& texts) {
    for (auto& text : texts) WipeBytes(text);
    texts.clear();
}

// Runs one PIN command: a P2 that is not a valid PIN type answers 6A86 (the challenge is used up
// all the same); otherwise the cryptogram is opened into `count` texts and `body` decides on them
// with the application, answering a status word; it calls TakeRetry before it compares. The
// texts are wiped on every path.
template <typename Body>
Answer RunPinCommand(Context& context, const Command& command, bool typeValid, size_t count,
                     uint8_t lockedType, Body body) {
    if (!typeValid) {
        WipeBytes(context.state.challenge);
        return Sw(SW_WRONG_P1P2);
    }
    CardApplication* app = nullptr;
    std::vector<std::vector<uint8_t>> texts;
    uint16_t sw = OpenPinCommand(context, command, count, app, texts, lockedType);
    if (sw == 0) sw = body(*app, texts);
    WipeTexts(texts);
    return Sw(sw);
}

bool IsPinType(uint8_t type) {
    return type == CARD_PIN_ADMIN || type == CARD_PIN_USER;
}

Answer Verify(Context& context, const Command& command) {
    const uint8_t type = command.p2;
    return RunPinCommand(context, command, IsPinType(type), 1, type,
                         [&context, type](CardApplication& app,
                                          std::vector<std::vector<uint8_t>>& texts) {
                             CardPin& pin = app.pins[type];
                             const uint16_t taken = TakeRetry(context, pin);
                             if (taken != 0) return taken;
                             if (pin.Matches(texts[0])) {
                                 pin.remaining = pin.maxRetries;
                                 app.verified[type] = true;
                                 return SW_OK;
                             }
                             app.verified[type] = false;
                             return WrongPin(pin);
                         });
}

Answer Change(Context& context, const Command& command) {
    const uint8_t type = command.p2;
    return RunPinCommand(context, command, IsPinType(type), 2, type,
                         [&context, type](CardApplication& app,
                                          std::vector<std::vector<uint8_t>>& texts) {
                             CardPin& pin = app.pins[type];
                             if (!ValidNewPin(texts[1])) return SW_WRONG_DATA;
                             const uint16_t taken = TakeRetry(context, pin);
                             if (taken != 0) return taken;
                             if (pin.Matches(texts[0])) {
                                 pin.Set(texts[1]);
                                 pin.remaining = pin.maxRetries;
                                 pin.isDefault = false;
                                 return SW_OK;
                             }
                             app.verified[type] = false;
                             return WrongPin(pin);
                         });
}

Answer Unblock(Context& context, const Command& command) {
    return RunPinCommand(context, command, command.p2 == 0x00, 2, CARD_PIN_ADMIN,
                         [&context](CardApplication& app,
                                    std::vector<std::vector<uint8_t>>& texts) {
                             CardPin& admin = app.pins[CARD_PIN_ADMIN];
                             CardPin& user = app.pins[CARD_PIN_USER];
                             if (!ValidNewPin(texts[1])) return SW_WRONG_DATA;
                             const uint16_t taken = TakeRetry(context, admin);
                             if (taken != 0) return taken;
                             if (admin.Matches(texts[0])) {
                                 admin.remaining = admin.maxRetries;
                                 user.Set(texts[1]);
                                 user.remaining = user.maxRetries;
                                 user.retryTaken = false;
                                 user.isDefault = false;
                                 app.verified[CARD_PIN_USER] = false;
                                 return SW_OK;
                             }
                             app.verified[CARD_PIN_ADMIN] = false;
                             return WrongPin(admin);
                         });
}

Answer PinInfo(Context& context, const Command& command) {
    if (!IsPinType(command.p2)) return Sw(SW_WRONG_P1P2);
    if (command.data.size() != 2) return Sw(SW_WRONG_LENGTH);
    CardApplication* app = AppOf(context.state, command.data);
    if (app == nullptr || !app->open) return Sw(SW_REFERENCE_NOT_FOUND);
    const CardPin& pin = app->pins[command.p2];
    return WithSw({pin.maxRetries, pin.remaining, static_cast<uint8_t>(pin.isDefault ? 1 : 0)},
                  SW_OK);
}

}  // namespace

bool HandlePinCommand(Context& context, const Command& command, Answer& answer) {
    switch (command.ins) {
        case 0x14:
            answer = PinInfo(context, command);
            return true;
        case 0x16:
            answer = Change(context, command);
            return true;
        case 0x18:
            answer = Verify(context, command);
            return true;
        case 0x1A:
            answer = Unblock(context, command);
            return true;
        default:
            return false;
    }
}

}  // namespace card
