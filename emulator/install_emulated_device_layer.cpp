// Linked into libskf-emulated.so only: at load, the library's device layer becomes an emulated
// device set holding one fresh token, so that any client of the interface can be tried without
// hardware. Nothing else changes: the whole library above the SCSI link runs as shipped.
//
// SKF_EMULATED_TOKEN_STATE names a file that keeps the token's state across processes
// (saved_state_file.h); without it the token lives in memory only. A file that is refused
// leaves no token in the set (the fault is on stderr).
#include <cstdlib>

#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"
#include "emulator/saved_state_file.h"

namespace {

struct EmulatedDeviceLayer {
    EmulatedDeviceSet set;

    EmulatedDeviceLayer() {
        EmulatedToken& token = AddCardToken(set);
        const char* statePath = std::getenv("SKF_EMULATED_TOKEN_STATE");
        if (statePath != nullptr && statePath[0] != '\0' && !UseSavedTokenState(token, statePath))
            set.Remove(token.DevicePath());
        InstallEmulatedDeviceSet(&set);
    }
    ~EmulatedDeviceLayer() { InstallEmulatedDeviceSet(nullptr); }
};

EmulatedDeviceLayer g_emulatedDeviceLayer;

}  // namespace
