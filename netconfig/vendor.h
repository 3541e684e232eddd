// The maker's USB vendor number: the backend enumerates only this vendor,
// and the tool uses it as the default vendor of a model-file line.
#pragma once
#include <cstdint>

constexpr uint16_t KAVRIN_USB_VENDOR_ID = 0x3b19;
