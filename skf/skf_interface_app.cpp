#include "skf/skf_interface_app.h"

namespace {
const void* g_moduleInstance = nullptr;
const char g_moduleMarker = 0;   // an address inside this module
}  // namespace

CSKFInterfaceApp::CSKFInterfaceApp() { InitInstance(); }

CSKFInterfaceApp::~CSKFInterfaceApp() = default;

bool CSKFInterfaceApp::InitInstance() {
    g_moduleInstance = &g_moduleMarker;
    return true;
}

const void* SkfModuleInstance() { return g_moduleInstance; }

// The one instance, built at load.
static CSKFInterfaceApp theApp;
