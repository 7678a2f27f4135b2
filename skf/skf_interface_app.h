#pragma once
// The module's application object: one process-wide instance, built when the library is loaded.
// Its start-up only remembers the module's instance handle; it touches no token, lock or
// thread.
class CSKFInterfaceApp {
public:
    CSKFInterfaceApp();
    virtual ~CSKFInterfaceApp();
    CSKFInterfaceApp(const CSKFInterfaceApp&) = delete;
    CSKFInterfaceApp& operator=(const CSKFInterfaceApp&) = delete;

    // Stores the module instance handle; always true.
    virtual bool InitInstance();
};

// The module instance handle kept by InitInstance (nothing else reads it).
const void* SkfModuleInstance();
