// The token lock of this test process lives in a private directory, so that no other process
// on the machine shares it (ctest runs the cases of one executable as concurrent processes).
// Linked into the skf and the e2e test executables.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/named_lock.h"

namespace {

class PrivateLockDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/skf-tests-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        SetNamedLockDirectory(directory_);
    }
    void TearDown() override {
        if (directory_.empty()) return;
        SetNamedLockDirectory(std::string());
        if (DIR* dir = ::opendir(directory_.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") ::unlink((directory_ + "/" + name).c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(directory_.c_str());
    }

private:
    std::string directory_;
};

const ::testing::Environment* const g_lockDirectory =
    ::testing::AddGlobalTestEnvironment(new PrivateLockDirectory);

}  // namespace
