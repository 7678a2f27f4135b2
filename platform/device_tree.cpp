/*
 * Turns the USB part of a sysfs-style directory tree under root_ into the /dev paths of CD-ROM
 * units. Names flow through three lookups: ListUsbDevices yields device names, FindStorageFunction
 * takes one of them and yields an interface name, and ListCdromNodes takes that and yields nodes.
 * Nothing is cached between calls, so a device unplugged midway shows up as a failed or shorter
 * result. Callers reach the lookups through GetDeviceTree, which hands out the Linux tree unless
 * another has been installed.
 */
#include "platform/device_tree.h"

#include "platform/scsi_link.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kUsbDevicesDir = "/bus/usb/devices/";
constexpr const char* kStorageDriver = "usb-storage";
constexpr const char* kCdromType = "5";

// A single directory entry name: no separators, not "." or "..".
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Appends in whatever order readdir delivers, so callers sort when order matters. False means the
// directory could not be opened; an empty one is a success.
bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (IsPlainName(name)) names.push_back(std::move(name));
  }
  closedir(dir);
  return true;
}

// The first line of a small attribute file, white space trimmed.
bool ReadAttribute(const std::string& path, std::string& value) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char buffer[256];
  size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  std::string text(buffer, n);
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  size_t first = text.find_first_not_of(" \t\r");
  size_t last = text.find_last_not_of(" \t\r");
  // A blank first line gives an empty value and still succeeds, so callers validate the text
  // themselves. " 2" followed by a newline becomes "2".
  value = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return true;
}

bool IsHexWord(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool ParseUnsigned(const std::string& text, int base, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, base);
  // The whole text must be consumed: "12" passes, "12x" fails although value has already been set
  // to 12.
  return end != nullptr && *end == '\0';
}

// Natural order: digit runs compare by value, so "1-2" comes before "1-10".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      // Leading zeros are skipped so that only significant digits decide the value.
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      size_t ie = i2, je = j2;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Without leading zeros the longer run is the larger number: "2" against "10" is 1 digit
      // against 2. Comparing lengths avoids conversion, so no run can overflow.
      if (ie - i2 != je - j2) return ie - i2 < je - j2;
      int c = a.compare(i2, ie - i2, b, j2, je - j2);
      if (c != 0) return c < 0;
      // Equal values with different zero padding still need an order, or distinct names would
      // compare as equivalent; "1" goes before "01".
      if (ie - i != je - j) return ie - i < je - j;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // One name is used up here, so the shorter goes first: "1-1" before "1-1.2". Equal names give
  // false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

// The file name the symbolic link points at ("" when it is not a link).
std::string LinkTargetName(const std::string& path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  // readlink returns -1 on failure and adds no terminator, hence the explicit length when the
  // string is built.
  if (n <= 0) return std::string();
  std::string text(target, static_cast<size_t>(n));
  size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// "h:c:t:l" into four numbers.
bool ParseScsiAddress(const std::string& name, unsigned long (&address)[4]) {
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    // The fourth part takes the rest of the name, so a fifth field as in "0:0:0:1:2" leaves "1:2",
    // which the digit check rejects.
    size_t end = k < 3 ? name.find(':', start) : name.size();
    if (end == std::string::npos) return false;
    std::string part = name.substr(start, end - start);
    // Checked before parsing because strtoul alone would accept a sign or leading blanks.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return false;
    if (!ParseUnsigned(part, 10, address[k])) return false;
    start = end + 1;
  }
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Not owned; null selects the built-in Linux tree.
std::atomic<DeviceTree*> g_installedTree{nullptr};

}  // namespace

LinuxDeviceTree::LinuxDeviceTree(std::string root) : root_(std::move(root)) {}

bool LinuxDeviceTree::ListUsbDevices(std::vector<UsbDeviceEntry>& devices) {
  std::vector<std::string> names;
  if (!ListDirectory(root_ + kUsbDevicesDir, names)) return false;
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) {
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    std::string base = root_ + kUsbDevicesDir + name + "/";
    std::string vendor, product;
    // Entries without both ID files are skipped rather than failing the whole listing.
    if (!ReadAttribute(base + "idVendor", vendor) || !ReadAttribute(base + "idProduct", product)) continue;
    if (!IsHexWord(vendor) || !IsHexWord(product)) continue;
    devices.push_back(UsbDeviceEntry{name, "vid_" + vendor + "&pid_" + product});
  }
  return true;
}

bool LinuxDeviceTree::FindStorageFunction(const std::string& deviceName, std::string& functionName) {
  if (!IsPlainName(deviceName) || deviceName.find(':') != std::string::npos) return false;
  std::string deviceDir = root_ + kUsbDevicesDir + deviceName;
  std::string countText;
  unsigned long interfaceCount = 0;
  if (!ReadAttribute(deviceDir + "/bNumInterfaces", countText) || !ParseUnsigned(countText, 10, interfaceCount) ||
      interfaceCount == 0) {
    return false;
  }
  // A composite device has its storage function on interface 01, a plain one on interface 00.
  const unsigned long wanted = interfaceCount > 1 ? 1 : 0;
  std::vector<std::string> entries;
  if (!ListDirectory(deviceDir, entries)) return false;
  std::sort(entries.begin(), entries.end(), NaturalLess);
  const std::string prefix = deviceName + ":";
  for (const std::string& entry : entries) {
    // The colon in the prefix matters: for "1-2" it admits "1-2:1.0" but not the child device
    // "1-2.1".
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::string numberText;
    unsigned long number = 0;
    if (!ReadAttribute(deviceDir + "/" + entry + "/bInterfaceNumber", numberText) ||
        !ParseUnsigned(numberText, 16, number) || number != wanted) {
      continue;
    }
    // Only the wanted interface counts. If another driver or none is bound to it, the search ends
    // without trying the others.
    if (LinkTargetName(deviceDir + "/" + entry + "/driver") != kStorageDriver) return false;
    functionName = entry;
    return true;
  }
  return false;
}

bool LinuxDeviceTree::ListCdromNodes(const std::string& functionName, std::vector<std::string>& nodes) {
  if (!IsPlainName(functionName)) return false;
  const std::string functionDir = root_ + kUsbDevicesDir + functionName;
  std::vector<std::string> hosts;
  if (!ListDirectory(functionDir, hosts)) return false;

  struct Unit {
    unsigned long address[4];
    std::string node;
  };
  std::vector<Unit> units;
  for (const std::string& host : hosts) {
    if (!StartsWith(host, "host")) continue;
    std::vector<std::string> targets;
    if (!ListDirectory(functionDir + "/" + host, targets)) continue;
    for (const std::string& target : targets) {
      if (!StartsWith(target, "target")) continue;
      const std::string targetDir = functionDir + "/" + host + "/" + target;
      std::vector<std::string> devices;
      if (!ListDirectory(targetDir, devices)) continue;
      for (const std::string& device : devices) {
        Unit unit{};
        if (!ParseScsiAddress(device, unit.address)) continue;
        const std::string deviceDir = targetDir + "/" + device;
        std::string type;
        if (!ReadAttribute(deviceDir + "/type", type) || type != kCdromType) continue;
        std::vector<std::string> generic;
        if (!ListDirectory(deviceDir + "/scsi_generic", generic)) continue;
        std::sort(generic.begin(), generic.end(), NaturalLess);
        // Takes the first name in natural order that IsScsiGenericNodePath accepts; a unit with
        // none is dropped below.
        for (const std::string& sg : generic) {
          std::string path = "/dev/" + sg;
          if (IsScsiGenericNodePath(path)) {
            unit.node = path;
            break;
          }
        }
        if (!unit.node.empty()) units.push_back(std::move(unit));
      }
    }
  }
  // Sorting by numeric address makes the result independent of directory order: 0:0:0:2 comes
  // before 0:0:0:10.
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    return std::lexicographical_compare(std::begin(a.address), std::end(a.address), std::begin(b.address),
                                        std::end(b.address));
  });
  for (Unit& unit : units) nodes.push_back(std::move(unit.node));
  return true;
}

DeviceTree& GetDeviceTree() {
  static LinuxDeviceTree linuxTree;
  DeviceTree* installed = g_installedTree.load();
  return installed != nullptr ? *installed : linuxTree;
}

// The caller keeps ownership, and the tree must outlive every use of a reference obtained from
// GetDeviceTree. Passing null returns later calls to the Linux tree.
void InstallDeviceTree(DeviceTree* tree) { g_installedTree.store(tree); }
