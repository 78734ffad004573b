// The COM ports of this computer on Windows: SetupAPI's Ports class, with each device's friendly
// name, hardware ids, manufacturer, driver and PortName, and the registry's SERIALCOMM map of
// every COM port present (some, such as virtual ports, have no device in the class).
#include "serial/win32_api.h"
// initguid.h first: devguid.h then defines GUID_DEVCLASS_PORTS here.
#include <initguid.h>
//
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <map>
#include <string>
#include <vector>

#include "ports/port_argument.h"
#include "ports/port_listing.h"
#include "ports/windows_port_records.h"

namespace {

std::string utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  std::string converted(std::size_t(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), &converted[0], size, nullptr, nullptr);
  }
  return converted;
}

// A property of the device as the strings it holds (a REG_MULTI_SZ holds several, a REG_SZ one).
std::vector<std::string> deviceStrings(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  std::vector<wchar_t> buffer(512);
  DWORD type = 0;
  DWORD size = 0;
  while (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                            reinterpret_cast<BYTE*>(buffer.data()),
                                            DWORD(buffer.size() * sizeof(wchar_t)), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size() * sizeof(wchar_t)) {
      return {};
    }
    buffer.resize(size / sizeof(wchar_t) + 1);
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  std::vector<std::string> strings;
  const std::size_t count = size / sizeof(wchar_t);
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start;
    while (end < count && buffer[end] != L'\0') ++end;
    if (end == start) break;  // the empty string that ends a REG_MULTI_SZ
    strings.push_back(utf8(buffer.data() + start, end - start));
    start = end + 1;
  }
  return strings;
}

std::string deviceString(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  const std::vector<std::string> strings = deviceStrings(set, device, property);
  return strings.empty() ? "" : strings.front();
}

// The PortName value of the device's own registry key: "COM3".
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA* device) {
  const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  wchar_t value[64] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    std::size_t length = size / sizeof(wchar_t);
    while (length > 0 && value[length - 1] == L'\0') --length;
    name = utf8(value, length);
  }
  RegCloseKey(key);
  return name;
}

std::string instanceIdOf(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return "";
  return utf8(id, wcslen(id));
}

std::vector<SetupPortRecord> setupPortRecords() {
  std::vector<SetupPortRecord> records;
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return records;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, index, &device)) break;  // ERROR_NO_MORE_ITEMS
    SetupPortRecord record;
    record.portName = portNameOf(set, &device);
    record.friendlyName = deviceString(set, &device, SPDRP_FRIENDLYNAME);
    record.hardwareIds = deviceStrings(set, &device, SPDRP_HARDWAREID);
    record.manufacturer = deviceString(set, &device, SPDRP_MFG);
    record.service = deviceString(set, &device, SPDRP_SERVICE);
    record.instanceId = instanceIdOf(device.DevInst);
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
      record.parentInstanceId = instanceIdOf(parent);
    }
    records.push_back(record);
  }
  SetupDiDestroyDeviceInfoList(set);
  return records;
}

// The COM ports the system has, by number: the registry's SERIALCOMM map, whose values name each
// port's device ("\Device\Serial0") and hold its COM name.
std::map<unsigned, std::string> serialCommPorts() {
  std::map<unsigned, std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD deviceLength = sizeof device;
    char comName[64];
    DWORD comLength = sizeof comName - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, device, &deviceLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(comName), &comLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;  // a value of no port: skipped
    comName[comLength] = '\0';
    if (const unsigned number = comNumberOf(comName)) ports[number] = device;
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace

PortListing listPorts(bool) {
  PortListing listing;
  listing.ports = windowsPorts(setupPortRecords(), serialCommPorts());
  return listing;
}
