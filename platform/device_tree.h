#pragma once
// Where the tokens are found: the present USB devices, the storage function of each and the
// SCSI generic nodes of the CD-ROM units below it. Plain C++ types only.
//
// The Linux implementation reads sysfs (root directory injectable, default "/sys"):
//   - USB devices: <root>/bus/usb/devices/<name> with idVendor and idProduct, in natural order of
//     their names;
//   - storage function: interface 01 of a composite device, interface 00 of a plain storage
//     device, in either case driven by the usb-storage driver;
//   - CD-ROM units: SCSI devices of type 5 below the function, in order of their SCSI address,
//     each named by its generic node "/dev/sgN".
#include <string>
#include <vector>

// One present USB device.
struct UsbDeviceEntry {
  std::string name;    // the tree's name of the device (sysfs: "1-4.2")
  std::string vidPid;  // "vid_xxxx&pid_xxxx", spelled as the tree gives it (case not normalised)
};

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;
  // Every present USB device, in a stable order. False when the devices cannot be listed.
  virtual bool ListUsbDevices(std::vector<UsbDeviceEntry>& devices) = 0;
  // The storage function of a device (its name in the tree). False when the device has none
  // driven by the mass-storage driver.
  virtual bool FindStorageFunction(const std::string& deviceName, std::string& functionName) = 0;
  // The "/dev/sgN" nodes of the CD-ROM units below a storage function, in order (appended).
  // False when the function cannot be walked.
  virtual bool ListCdromNodes(const std::string& functionName, std::vector<std::string>& nodes) = 0;
};

// The sysfs reader.
class LinuxDeviceTree : public DeviceTree {
 public:
  explicit LinuxDeviceTree(std::string root = "/sys");
  bool ListUsbDevices(std::vector<UsbDeviceEntry>& devices) override;
  bool FindStorageFunction(const std::string& deviceName, std::string& functionName) override;
  bool ListCdromNodes(const std::string& functionName, std::vector<std::string>& nodes) override;

 private:
  std::string root_;
};

// The tree in use: the installed one, else a LinuxDeviceTree on "/sys".
DeviceTree& GetDeviceTree();
// Installs a substitute (not owned; it must outlive its use). nullptr restores the Linux tree.
void InstallDeviceTree(DeviceTree* tree);
