/*
 * Lays out directories, attribute files and symbolic links the way the device tree code reads
 * them. AddInterface returns the function name that AddScsiUnit needs for its path, and AddToken
 * chains the calls for a whole token. Failed links and file writes do not stop the building but
 * are remembered, so a test builds everything first and then checks ok() once. The tree lives as
 * long as the object.
 */
#pragma once
// Builds small sysfs trees under a fresh temporary directory for device-tree tests.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fake-sysfs-XXXXXX";
    const char* made = mkdtemp(pattern);
    root_ = made != nullptr ? made : "";
    MakeDirs("bus/usb/devices");
  }
  ~FakeSysfs() {
    // FTW_DEPTH visits contents before their directory, which can only be removed when empty.
    // FTW_PHYS keeps the walk from following the interface links. 16 limits the open descriptors.
    if (!root_.empty()) nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // A copy would own the same directory, and the first destructor would delete it under the other.
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::string& root() const { return root_; }

  // A USB device with its identifiers and interface count.
  void AddDevice(const std::string& name, const std::string& vendor, const std::string& product, int interfaces) {
    const std::string dir = "bus/usb/devices/" + name;
    MakeDirs(dir);
    WriteFile(dir + "/idVendor", vendor + "\n");
    WriteFile(dir + "/idProduct", product + "\n");
    // The leading space makes the reader cope with a padded number.
    WriteFile(dir + "/bNumInterfaces", " " + std::to_string(interfaces) + "\n");
  }

  // Interface <device>:1.<number> driven by `driver` ("" for none). Returns the function name.
  std::string AddInterface(const std::string& device, int number, const std::string& driver) {
    const std::string name = device + ":1." + std::to_string(number);
    const std::string dir = "bus/usb/devices/" + device + "/" + name;
    MakeDirs(dir);
    char text[8];
    // The attribute is two hexadecimal digits while the directory name is decimal: number 10 gives
    // "0a" in the file and ":1.10" in the name.
    std::snprintf(text, sizeof(text), "%02x\n", number);
    WriteFile(dir + "/bInterfaceNumber", text);
    if (!driver.empty()) {
      // No helper creates this target, so the link dangles. The driver's name can be read from the
      // link's text, but the link cannot be followed.
      std::string target = root_ + "/bus/usb/drivers/" + driver;
      if (symlink(target.c_str(), (root_ + "/" + dir + "/driver").c_str()) != 0) ok_ = false;
    }
    // sysfs lists interfaces beside the devices as well.
    std::string alias = root_ + "/bus/usb/devices/" + name;
    if (symlink((root_ + "/" + dir).c_str(), alias.c_str()) != 0) ok_ = false;
    return name;
  }

  // A SCSI unit h:c:t:l of `type` below the function, with generic node sg<sg> (-1: none).
  void AddScsiUnit(const std::string& device, const std::string& function, int host, int target, int lun,
                   int type, int sg) {
    const std::string hostDir = "bus/usb/devices/" + device + "/" + function + "/host" + std::to_string(host);
    // The channel is fixed at 0, so host 6, target 0, lun 1 gives "6:0:0:1" below
    // "host6/target6:0:0".
    const std::string address = std::to_string(host) + ":0:" + std::to_string(target) + ":" + std::to_string(lun);
    const std::string unitDir = hostDir + "/target" + std::to_string(host) + ":0:" + std::to_string(target) + "/" + address;
    MakeDirs(unitDir);
    WriteFile(unitDir + "/type", std::to_string(type) + "\n");
    // Node 0 is valid, so only negative numbers mean that the generic directory is left out.
    if (sg >= 0) MakeDirs(unitDir + "/scsi_generic/sg" + std::to_string(sg));
  }

  // A whole token: a composite one (storage on interface 01) or a plain one.
  void AddToken(const std::string& name, const std::string& vendor, const std::string& product, bool composite, int sg) {
    AddDevice(name, vendor, product, composite ? 2 : 1);
    std::string function;
    if (composite) {
      AddInterface(name, 0, "usbhid");
      function = AddInterface(name, 1, "usb-storage");
    } else {
      function = AddInterface(name, 0, "usb-storage");
    }
    // The node number also serves as host number, so tokens with different nodes get different
    // SCSI addresses. Type 5 is a CD-ROM unit.
    AddScsiUnit(name, function, sg, 0, 0, 5, sg);
  }

  bool ok() const { return ok_ && !root_.empty(); }

 private:
  // A nonzero result ends the walk, so the first entry that cannot be removed leaves the rest in
  // place.
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

  // Creates each prefix in turn: "a/b" makes "a", then "a/b". The results of mkdir are ignored
  // because shared parents usually exist already; a directory that is really missing makes a later
  // WriteFile fail.
  void MakeDirs(const std::string& relative) {
    std::string path = root_;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      path += "/" + relative.substr(start, end - start);
      mkdir(path.c_str(), 0755);
      start = end + 1;
    }
  }
  // Does not create directories, so MakeDirs must run first. An existing file is replaced.
  void WriteFile(const std::string& relative, const std::string& text) {
    FILE* file = std::fopen((root_ + "/" + relative).c_str(), "w");
    if (file == nullptr) {
      ok_ = false;
      return;
    }
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }

  std::string root_;
  // Goes from true to false only, so a later success cannot hide an earlier failure.
  bool ok_ = true;
};
