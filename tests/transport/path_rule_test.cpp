/*
 * Checks the rule that picks the device service over the direct path: the host program must be
 * Internet Explorer and the version at least 6. Each test installs fixed host facts or relies on
 * the default ones. The answer about the program is cached until ResetHostFlag, so switching to
 * another program takes both a new install and a reset.
 */
#include <gtest/gtest.h>

#include "platform/host_facts.h"
#include "transport/transport.h"

namespace {

class PathRuleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    InstallHostFacts(nullptr);
    ResetHostFlag();
  }
};

TEST_F(PathRuleTest, ServicePathOnlyForInternetExplorerOnVersionSixAndLater) {
  // Case is ignored and only the last path component is searched, so iexplore.exe\other does not
  // count.
  struct Case {
    const char* executable;
    int version;
    bool explorer;
    bool service;
  } cases[] = {
      {"iexplore.exe", 6, true, true},
      {"IEXPLORE.EXE", 10, true, true},
      {"C:\\Program Files\\Internet Explorer\\iexplore.exe", 7, true, true},
      {"iexplore.exe", 5, true, false},
      {"iexplore.exe.old", 6, true, true},  // contained anywhere in the name
      {"iexplore.exe\\other", 6, false, false},
      {"transport_tests", 6, false, false},
      {"", 6, false, false},
  };
  for (const Case& c : cases) {
    FixedHostFacts facts(c.executable, c.version, 1);
    InstallHostFacts(&facts);
    ResetHostFlag();
    EXPECT_EQ(IsHostInternetExplorer(), c.explorer) << c.executable;
    EXPECT_EQ(UseDeviceService(), c.service) << c.executable << " " << c.version;
    // The facts object ends with this iteration, so the installed pointer to it must go first.
    InstallHostFacts(nullptr);
  }
}

TEST_F(PathRuleTest, HostIsLookedAtOnceButTheVersionEveryTime) {
  FixedHostFacts explorer("iexplore.exe", 6, 1);
  InstallHostFacts(&explorer);
  ResetHostFlag();
  EXPECT_TRUE(UseDeviceService());
  FixedHostFacts older("other.exe", 5, 1);
  InstallHostFacts(&older);
  // Still true although other.exe is installed: without a reset the first answer stays, while
  // version 5 is read anew and turns the service off.
  EXPECT_TRUE(IsHostInternetExplorer());
  EXPECT_FALSE(UseDeviceService());
}

TEST_F(PathRuleTest, LinuxHostTakesTheDirectPath) {
  ResetHostFlag();
  EXPECT_FALSE(IsHostInternetExplorer());
  EXPECT_FALSE(UseDeviceService());
}

}  // namespace
