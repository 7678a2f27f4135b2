#include "emulator/commands/token_applet.h"

#include <utility>

#include "emulator/commands/card_command.h"
#include "emulator/emulated_device_set.h"
#include "emulator/emulated_token.h"
#include "emulator/saved_state_file.h"

struct TokenApplet::Impl {
    struct Script {
        std::vector<uint8_t> command;
        std::vector<uint8_t> answer;
        bool once = false;
    };
    AppletHost* host = nullptr;
    std::vector<Script> scripts;
    std::map<uint8_t, std::vector<uint8_t>> insAnswers;
    std::unique_ptr<SavedStateFile> savedState;  // null: the state stays in memory

    ~Impl() { Clear(); }
    // Wipes the scripted bytes before freeing them, as they may hold keys or PINs. The destructor
    // uses it too. The host and the saved state are not touched.
    void Clear() {
        for (Script& s : scripts) {
            card::WipeBytes(s.command);
            card::WipeBytes(s.answer);
        }
        scripts.clear();
        for (auto& entry : insAnswers) card::WipeBytes(entry.second);
        insAnswers.clear();
    }
};

TokenApplet::TokenApplet(const CardDefaults& defaults)
    : state_(defaults), impl_(std::make_unique<Impl>()) {}

TokenApplet::~TokenApplet() = default;

// Only the pointer is stored, so the host must outlive its use by this applet.
void TokenApplet::Attach(AppletHost& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->host = &host;
}

// Scripts and INS answers are outside state_ and survive a power cycle.
void TokenApplet::PowerCycle() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.PowerCycle();
}

std::vector<uint8_t> TokenApplet::Process(const std::vector<uint8_t>& plainApdu) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = impl_->scripts.begin(); it != impl_->scripts.end(); ++it) {
        if (it->command == plainApdu) {
            std::vector<uint8_t> answer = it->answer;
            if (it->once) {
                card::WipeBytes(it->command);
                card::WipeBytes(it->answer);
                impl_->scripts.erase(it);
            }
            return answer;
        }
    }
    card::Command command;
    if (!card::ParseCommand(plainApdu, command)) return card::Sw(card::SW_WRONG_LENGTH);
    auto scripted = impl_->insAnswers.find(command.ins);
    if (scripted != impl_->insAnswers.end()) return scripted->second;
    if (command.cla != 0x80) return card::Sw(card::SW_CLA_NOT_SUPPORTED);
    card::Context context{state_, impl_->host, nullptr};
    auto run = [&]() {
        card::Answer answer;
        if (card::HandleDeviceCommand(context, command, answer) ||
            card::HandleApplicationCommand(context, command, answer) ||
            card::HandlePinCommand(context, command, answer) ||
            card::HandleFileCommand(context, command, answer) ||
            card::HandleContainerCommand(context, command, answer) ||
            card::HandleSessionKeyCommand(context, command, answer) ||
            card::HandleCipherCommand(context, command, answer) ||
            card::HandleKeyPairCommand(context, command, answer) ||
            card::HandleSessionKeyWrapCommand(context, command, answer) ||
            card::HandleAgreementCommand(context, command, answer)) {
            return answer;
        }
        return card::Sw(card::SW_INS_NOT_SUPPORTED);
    };
    if (!impl_->savedState) return run();
    SavedStateFile& file = *impl_->savedState;
    context.keep = [&file, this] { return file.SaveNow(state_); };
    return file.Run(state_, run);
}

bool TokenApplet::UseSavedState(const std::string& path, std::string& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto file = std::make_unique<SavedStateFile>(path);
    // The new store replaces the current one only after a successful load, so a refused file
    // leaves the earlier store, or none, in use.
    if (!file->Load(state_, fault)) return false;
    impl_->savedState = std::move(file);
    return true;
}

void TokenApplet::AddScript(const std::vector<uint8_t>& command, const std::vector<uint8_t>& answer,
                            bool once) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replacing in place keeps one entry per command. The new once value counts too: a one-time
    // entry set again with once false stays after its use.
    for (auto& script : impl_->scripts) {
        if (script.command == command) {
            script.answer = answer;
            script.once = once;
            return;
        }
    }
    impl_->scripts.push_back({command, answer, once});
}

void TokenApplet::SetInsAnswer(uint8_t ins, const std::vector<uint8_t>& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->insAnswers[ins] = answer;
}

// This removes the INS answers as well as the exact scripts.
void TokenApplet::ClearScripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->Clear();
}

bool TokenApplet::PinCounters(const std::string& appName, uint8_t pinType, uint8_t& maxRetries,
                              uint8_t& remaining) {
    std::lock_guard<std::mutex> lock(mutex_);
    CardApplication* app = state_.FindByName(appName);
    // The type is checked before it indexes the PIN records. On false both outputs keep their old
    // values. The application need not be open.
    if (app == nullptr || pinType > CARD_PIN_USER) return false;
    maxRetries = app->pins[pinType].maxRetries;
    remaining = app->pins[pinType].remaining;
    return true;
}

bool TokenApplet::DeviceAuthenticated() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.deviceAuthenticated;
}

// The key is returned by value, so the copy is made under the lock and later changes do not reach
// it.
std::vector<uint8_t> TokenApplet::DevAuthKeyForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.devAuthKey;
}

std::string TokenApplet::Label() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.label;
}

std::unique_ptr<CardApplet> MakeCardApplet(const CardDefaults& defaults) {
    return std::make_unique<TokenApplet>(defaults);
}

TokenApplet* FindTokenApplet(EmulatedToken& token) {
    // The cast is on the address, so another kind of applet gives null instead of an exception.
    return dynamic_cast<TokenApplet*>(&token.Applet());
}

EmulatedToken& AddCardToken(EmulatedDeviceSet& set, const std::string& usbId,
                            const std::string& path, bool secureChannel,
                            const CardDefaults& defaults) {
    // The null key makes AddToken use the key shared by the whole set. The set owns the token; the
    // caller gets only a reference.
    EmulatedToken& token = set.AddToken(usbId, path, nullptr, secureChannel);
    token.SetApplet(MakeCardApplet(defaults));
    return token;
}

void InstallCardApplets(EmulatedDeviceSet& set, const CardDefaults& defaults) {
    for (EmulatedToken* token : set.Tokens()) {
        // A token that already has a TokenApplet keeps it with its state, so a repeated call is
        // harmless to it; any other applet is replaced.
        if (token != nullptr && FindTokenApplet(*token) == nullptr)
            token->SetApplet(MakeCardApplet(defaults));
    }
}
