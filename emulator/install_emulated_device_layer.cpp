// Linked into libskf-emulated.so only: at load, the library's device layer becomes an emulated
// device set holding one fresh token, so that any client of the interface can be tried without
// hardware. Nothing else changes: the whole library above the SCSI link runs as shipped.
#include "emulator/commands/token_applet.h"
#include "emulator/emulated_device_set.h"

namespace {

struct EmulatedDeviceLayer {
    EmulatedDeviceSet set;

    EmulatedDeviceLayer() {
        AddCardToken(set);
        InstallEmulatedDeviceSet(&set);
    }
    ~EmulatedDeviceLayer() { InstallEmulatedDeviceSet(nullptr); }
};

EmulatedDeviceLayer g_emulatedDeviceLayer;

}  // namespace
