#include "serial_ports.h"

#include "windows_handle.h"
#include "windows_instance_id.h"
#include "windows_text.h"

#include <windows.h>

// <initguid.h> first, so that <devguid.h> defines the class GUIDs instead of declaring them.
#include <initguid.h>

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <optional>
#include <vector>

namespace {

using device_list = windows_handle<HDEVINFO, SetupDiDestroyDeviceInfoList>;
using registry_key = windows_handle<HKEY, RegCloseKey>;

// Registry strings need not end in a NUL, and may end in more than one.
std::wstring registry_string(const std::vector<BYTE>& data)
{
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    return text;
}

// The device's PortName ("COM7", "LPT1"), from its hardware key.
std::optional<std::wstring> read_port_name(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const registry_key key(SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (!key.is_open())
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    return registry_string(data);
}

// A string property of the device; nothing when it has none (ERROR_INVALID_DATA).
std::optional<std::wstring> read_property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, nullptr, 0, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_SZ)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, data.data(), size, &size))
        return std::nullopt;
    data.resize(size);
    const std::wstring text = registry_string(data);
    if (text.empty())
        return std::nullopt;
    return text;
}

// The device's instance ID ("USB\VID_1915&PID_521F\E1D0C0FFEE01").
std::optional<std::string> read_instance_id(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    DWORD size = 0;
    SetupDiGetDeviceInstanceIdW(devices, &device, nullptr, 0, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::wstring id(size, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(devices, &device, id.data(), size, nullptr))
        return std::nullopt;
    return narrow(id.c_str());
}

// The instance ID of the device's parent in the device tree, one of the device's
// properties since Windows Vista. Not through CM_Get_Parent: Wine has only a stub of
// it, while it reads device properties from the registry, where a test can put them.
std::optional<std::string> read_parent_instance_id(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(devices, &device, &DEVPKEY_Device_Parent, &type, nullptr, 0, &size, 0);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!SetupDiGetDevicePropertyW(devices, &device, &DEVPKEY_Device_Parent, &type, data.data(), size, &size, 0)
        || type != DEVPROP_TYPE_STRING)
        return std::nullopt;
    data.resize(size);
    return narrow(registry_string(data));
}


bool is_com_port(std::wstring_view name)
{
    return name.size() > 3 && CompareStringOrdinal(name.data(), 3, L"COM", 3, TRUE) == CSTR_EQUAL;
}

} // namespace

// The Ports class also holds printer ports (LPT1), which are no serial ports.
std::vector<port_info> enumerate_serial_ports()
{
    std::vector<port_info> ports;
    const device_list devices(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
    if (!devices.is_open())
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.get(), index, &device); ++index) {
        const auto name = read_port_name(devices.get(), device);
        if (!name || !is_com_port(*name))
            continue;
        auto description = read_property(devices.get(), device, SPDRP_FRIENDLYNAME);
        if (!description)
            description = read_property(devices.get(), device, SPDRP_DEVICEDESC);
        const auto id = read_instance_id(devices.get(), device);
        ports.push_back({narrow(*name), description ? narrow(*description) : "n/a",
                         id ? usb_serial_number(*id, [&] { return read_parent_instance_id(devices.get(), device); })
                            : std::string(),
                         id ? usb_ids_in(*id) : std::nullopt});
    }
    return ports;
}

port_name_case system_port_name_case()
{
    return port_name_case::ignored;
}
