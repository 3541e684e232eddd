// The module name the device module's files give the trace log and the allocator:
// the module spans device.cpp, device_list.cpp and capability.cpp, and every one of
// their lines and blocks names it alike.
#pragma once

constexpr const char MODULE_NAME[] = "device";
