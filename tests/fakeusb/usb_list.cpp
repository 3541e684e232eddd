// Lists what libusb sees, one device a line, for checking fake devices by hand and
// in the fake-USB self-test: "bus B port P dev D VVVV:PPPP open=R config=R man=... prod=...".
#include <cstdio>
#include <libusb.h>

namespace {

constexpr int TEXT = 256;

void text(libusb_device_handle *h, uint8_t index, char *out) {
    const int n = libusb_get_string_descriptor_ascii(h, index, reinterpret_cast<unsigned char *>(out), TEXT);
    if (n < 0) std::snprintf(out, TEXT, "<%s>", libusb_error_name(n));
}

}  // namespace

int main() {
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 1;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device *dev = list[i];
        libusb_device_descriptor d;
        libusb_get_device_descriptor(dev, &d);
        libusb_config_descriptor *cfg = nullptr;
        const int crc = libusb_get_config_descriptor(dev, 0, &cfg);
        if (crc == 0) libusb_free_config_descriptor(cfg);
        libusb_device_handle *h = nullptr;
        const int orc = libusb_open(dev, &h);
        char man[TEXT + 1] = "-", prod[TEXT + 1] = "-";
        if (orc == 0) {
            text(h, d.iManufacturer, man);
            text(h, d.iProduct, prod);
            libusb_close(h);
        }
        std::printf("bus %d port %d dev %d %04x:%04x open=%s config=%s man=%s prod=%s\n", libusb_get_bus_number(dev),
                    libusb_get_port_number(dev), libusb_get_device_address(dev), d.idVendor, d.idProduct,
                    libusb_error_name(orc), libusb_error_name(crc), man, prod);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return 0;
}
