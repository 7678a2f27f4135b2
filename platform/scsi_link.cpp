#include "platform/scsi_link.h"

#include "platform/fork_guard.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>

namespace {

constexpr size_t kMaxCdbLength = 16;
constexpr unsigned char kSenseLength = 24;

// Descriptors this link opened; nothing else is used or closed through it.
std::mutex g_openMutex;
[[maybe_unused]] const bool g_openMutexAtFork = (AddForkLeafMutex(g_openMutex), true);
std::set<int> g_openDescriptors;

bool IsOurs(int fd) {
  std::lock_guard<std::mutex> lock(g_openMutex);
  return g_openDescriptors.count(fd) != 0;
}

std::atomic<ScsiLink*> g_installedLink{nullptr};

}  // namespace

bool IsScsiGenericNodePath(const std::string& path) {
  static const std::string prefix = "/dev/sg";
  // The prefix has 7 characters, so 8 to 13 pass: one to six digits, "/dev/sg0" up to
  // "/dev/sg999999".
  if (path.size() <= prefix.size() || path.size() > prefix.size() + 6) return false;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

bool LinuxScsiLink::Open(const std::string& path, uint32_t& handle) {
  if (!IsScsiGenericNodePath(path)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  int version = 0;
  // Being a character device is not enough: the version ioctl shows that the sg driver is behind
  // the node.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || ioctl(fd, SG_GET_VERSION_NUM, &version) != 0) {
    ::close(fd);
    return false;
  }
  if (fd == 0) {  // handle 0 means "not open" to the callers
    // Duplicates to the lowest free descriptor from 1 upwards and keeps close-on-exec; descriptor
    // 0 is closed whether or not this succeeds.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (moved < 0) return false;
    fd = moved;
  }
  {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_openDescriptors.insert(fd);
  }
  handle = static_cast<uint32_t>(fd);
  return true;
}

void LinuxScsiLink::Close(uint32_t handle) {
  if (handle == 0 || handle > static_cast<uint32_t>(INT_MAX)) return;
  int fd = static_cast<int>(handle);
  {
    std::lock_guard<std::mutex> lock(g_openMutex);
    // The entry goes before the descriptor is closed, so a second Close of the same handle stops
    // here and cannot close a number the kernel has since given to another file.
    if (g_openDescriptors.erase(fd) == 0) return;
  }
  ::close(fd);
}

bool LinuxScsiLink::Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction,
                            uint8_t* data, size_t length, uint32_t timeoutSeconds, size_t& moved) {
  if (handle == 0 || handle > static_cast<uint32_t>(INT_MAX)) return false;
  int fd = static_cast<int>(handle);
  if (!IsOurs(fd)) return false;
  if (cdb == nullptr || cdbLength == 0 || cdbLength > kMaxCdbLength) return false;
  if (length > UINT_MAX || (length != 0 && data == nullptr)) return false;
  // Keeps the conversion to milliseconds below from wrapping: the largest accepted value is
  // 4294967 seconds.
  if (timeoutSeconds > UINT_MAX / 1000) return false;

  unsigned char command[kMaxCdbLength] = {};
  for (size_t i = 0; i < cdbLength; ++i) command[i] = cdb[i];
  unsigned char sense[kSenseLength] = {};

  sg_io_hdr_t request{};
  request.interface_id = 'S';
  request.dxfer_direction =
      length == 0 ? SG_DXFER_NONE : (direction == ScsiDirection::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV);
  request.cmd_len = static_cast<unsigned char>(cdbLength);
  request.mx_sb_len = kSenseLength;
  request.dxfer_len = static_cast<unsigned int>(length);
  request.dxferp = data;
  request.cmdp = command;
  request.sbp = sense;
  request.timeout = timeoutSeconds * 1000;

  int result;
  do {
    result = ioctl(fd, SG_IO, &request);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  // The ioctl can succeed although the device or the transport reported an error; that shows only
  // in the info bits.
  if ((request.info & SG_INFO_OK_MASK) != SG_INFO_OK) return false;

  size_t residual = request.resid > 0 ? static_cast<size_t>(request.resid) : 0;
  // With 512 bytes requested and a residual of 12, 500 were moved. A negative residual counts as
  // 0, and one as large as the request gives 0 moved, so the subtraction cannot wrap.
  moved = residual < length ? length - residual : 0;
  return true;
}

ScsiLink& GetScsiLink() {
  static LinuxScsiLink linuxLink;
  ScsiLink* installed = g_installedLink.load();
  return installed != nullptr ? *installed : linuxLink;
}

void InstallScsiLink(ScsiLink* link) { g_installedLink.store(link); }
