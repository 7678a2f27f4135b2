#pragma once
// The library's built-in configuration. Nothing is read from files or settings; the transport
// takes the device service name and the supported USB identifiers from here, the file layer the
// name of the hidden index file. The other fields are kept for the record and read by nothing.
#include <cstdint>

struct BuiltInConfigRecord {
  char folder[260];
  char languageFolder[260];
  char registryKey[260];
  uint8_t smallNumbers[4];
  char deviceServiceName[260];
  // Three vendor/product pairs, VID_xxxx&PID_xxxx with upper-case hexadecimal digits, joined by
  // "||": the first, second and third configured identifier.
  char usbIdList[128];
  char storageVendor[260];
  int32_t numbers[2];
  char webAddress[260];
  char numberText[260];
  char providerName[260];
  char eventName[260];
  char mutexName[260];
  char hiddenIndexFileName[32];
  char applicationName[32];
  char containerName[32];
  char flags[2][32];
};

// Text fields are zero-terminated and zero-filled to their width.
inline constexpr BuiltInConfigRecord BuiltInConfig = {
    "\\TAVR_USBKEY_OLMA_RUX\\",
    "C:\\Windows\\System32\\TAVR_USBKEY_OLMA_RUX\\lang",
    "Software\\TAVR_USBKEY_OLMA_RUX_PACKAGE(TAVR)",
    {4, 8, 0, 0},
    "TAVR_DeviceService_For_OLMA_RUX_2G",
    "VID_1EA8&PID_C011||VID_1EA8&PID_C012||VID_1EA8&PID_C013",
    "Ven_TAVR-LUD",
    {16, 6},
    "http://ca.example.invalid/",
    "100001",
    "CSP LARKV_OLMA for TAVR USBKey",
    "TAVR_LARKV_OLMA_CERT_REFRESH_A9B4C5D0D4F3",
    "TAVR_DOCKSUITE_MUTEX_LARKV_OLMARUXNET",
    "A80D86DC51044459473694CE5A3F649",
    "JITAPPLICATION_SM2",
    "TAVR_DEFAULT_DATA_CONTAINER",
    {"1", "0"},
};
