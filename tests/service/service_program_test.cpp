#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// Runs the device-service program with the arguments; its exit status, or -1.
int RunProgram(std::initializer_list<const char*> arguments) {
  std::string program = SKF_DEVICE_SERVICE_PROGRAM;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // A program that does not end by itself within the bound is killed: the test never hangs.
  int status = 0;
  pid_t waited = 0;
  for (int tick = 0; tick < 3000 && waited == 0; ++tick) {
    waited = waitpid(child, &status, WNOHANG);
    if (waited == 0) {
      timespec pause{0, 10 * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  if (waited == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  if (waited != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DeviceServiceProgramTest, RefusesAnyNameButItsOwnAndMalformedUsers) {
  EXPECT_EQ(RunProgram({"another_service"}), 2);
  EXPECT_EQ(RunProgram({"TAVR_DeviceService_For_OLMA_RUX_2G", "extra"}), 2);
  for (const char* badUser : {"--allow-uid=", "--allow-uid=12a", "--allow-uid=4294967296", "--allow-uid=-1"}) {
    EXPECT_EQ(RunProgram({"TAVR_DeviceService_For_OLMA_RUX_2G", "--allow-uid=1000", badUser}), 2) << badUser;
  }
}

}  // namespace

#ifdef SKF_DEVICE_SERVICE_UNIT_NAME
#include "transport/built_in_config.h"

// systemctl start <name> finds <name>.service: the installed unit must carry the library's name.
TEST(DeviceServiceUnitTest, InstalledUnitIsNamedAfterTheServiceNameTheLibraryStarts) {
  EXPECT_STREQ(SKF_DEVICE_SERVICE_UNIT_NAME, BuiltInConfig.deviceServiceName);
}
#endif
