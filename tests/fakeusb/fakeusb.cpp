// Testbed devices and the ioctl handler that answers libusb's control transfers.
#include "fakeusb.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

namespace {

constexpr int SETUP_SIZE = 8;                  // control transfers start with the setup packet
constexpr uint8_t REQUEST_GET_DESCRIPTOR = 6;  // standard request
constexpr uint8_t DT_STRING = 3;
constexpr uint16_t LANGID_EN_US = 0x0409;
constexpr size_t MAX_STRING_CHARS = 126;  // bLength is one byte: 2 + 2 * 126 = 254
constexpr int BAD_INTERFACE_COUNT = 33;   // one above what libusb accepts
// These two indexes are written into the device descriptor by descriptors() and matched again in
// answer_control(), so both ends must keep using the same values.
constexpr uint8_t MANUFACTURER_INDEX = 1;
constexpr uint8_t PRODUCT_INDEX = 2;
constexpr int MAX_BUS = 255;
constexpr int FIRST_DEVNUM = 2;  // 1 is the root hub
constexpr int FINALIZE_WAIT_STEPS = 2000;
constexpr gulong FINALIZE_WAIT_STEP_US = 1000;  // up to two seconds in all

// Two lowercase digits per byte with no separator, so {18, 1} becomes "1201". The three-byte
// buffer holds both digits and the terminator.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Builds the device descriptor followed directly by the configuration block, the layout of the
// sysfs "descriptors" attribute. The block's total length of 25 is 9 + 9 + 7 bytes, and must
// change if a descriptor is added. The faults alter just one count byte each: with
// FAULT_BAD_CONFIG the header claims 33 interfaces while one still follows. Multi-byte fields are
// little-endian, so vendor 0x3b19 is stored as 0x19, 0x3b.
std::vector<uint8_t> descriptors(const fakeusb::Device &d) {
    const uint8_t configs = (d.faults & fakeusb::FAULT_NO_CONFIG) ? 0 : 1;
    const uint8_t interfaces = (d.faults & fakeusb::FAULT_BAD_CONFIG) ? BAD_INTERFACE_COUNT : 1;
    // Index 0 is the USB way to say that there is no such string. An empty but present string
    // still gets a real index.
    const uint8_t iman = d.manufacturer ? MANUFACTURER_INDEX : 0;
    const uint8_t iprod = d.name ? PRODUCT_INDEX : 0;
    std::vector<uint8_t> v = {// device: USB 2.0, vendor-specific class, 64-byte EP0
                              18, 1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(d.vendor & 0xff), uint8_t(d.vendor >> 8),
                              uint8_t(d.product & 0xff), uint8_t(d.product >> 8), 0x00, 0x01, iman, iprod, 0, configs,
                              // configuration, one interface with one bulk-in endpoint
                              9, 2, 25, 0, interfaces, 1, 0, 0xc0, 50, 9, 4, 0, 0, 1, 0xff, 0, 0, 0, 7, 5, 0x81, 2,
                              0x00, 0x02, 0};
    return v;
}

// Encodes text as UTF-16LE behind a two-byte header. The length byte starts as 0 and is patched at
// the end, once the size is known: "abc" gives 2 + 2 * 3 = 8 bytes. Longer text is cut at
// MAX_STRING_CHARS, because the total has to fit in one byte.
std::vector<uint8_t> string_descriptor(const std::string &text) {
    std::vector<uint8_t> out = {0, DT_STRING};
    glong n = 0;
    // Returns null for invalid UTF-8; the loop then widens each raw byte to one 16-bit unit
    // instead of failing. On success n counts 16-bit units, not characters.
    gunichar2 *utf16 = g_utf8_to_utf16(text.c_str(), -1, nullptr, &n, nullptr);
    for (size_t i = 0; i < MAX_STRING_CHARS; ++i) {
        uint16_t c;
        if (utf16 != nullptr) {
            if (i >= static_cast<size_t>(n)) break;
            c = utf16[i];
        } else {
            if (i >= text.size()) break;
            c = static_cast<unsigned char>(text[i]);
        }
        out.push_back(static_cast<uint8_t>(c & 0xff));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    g_free(utf16);
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

}  // namespace

// What the ioctl handler of one device serves. Touched on umockdev's worker thread
// and read by the test, hence the atomics.
struct fakeusb::Testbed::Handler {
    // The copy made by Testbed::add, with the bus, devnum and sysname finally chosen, which is
    // what opens() compares against.
    Device device;
    std::string devnode;
    std::atomic<int> string_requests{0};
    std::atomic<int> opens{0};
    // Guards pending, which the ioctl handler and the Testbed destructor both change.
    std::mutex lock;
    std::deque<UMockdevIoctlData *> pending;  // submitted urbs not yet reaped
    // Holds a reference that the Testbed destructor drops.
    UMockdevIoctlBase *object = nullptr;
};

// ---- GObject subclass of UMockdevIoctlBase ----
extern "C" {

// The parent must stay the first member: the casts between UMockdevIoctlBase and this struct rely
// on both starting at the same address. GObject allocates the instance, so no C++ constructor
// runs, and Testbed::add fills in handler afterwards.
struct FakeUsbIoctl {
    UMockdevIoctlBase parent;
    fakeusb::Testbed::Handler *handler;
};
struct FakeUsbIoctlClass {
    UMockdevIoctlBaseClass parent_class;
};

}  // extern "C"

namespace {

GType fake_usb_ioctl_get_type();

// Answers a control urb in place, at submit time. False means the urb could not be handled, and
// the submit itself then fails with EINVAL. A stall still returns true: it is recorded in the
// urb's status, so the caller learns of it when reaping, as with a real device.
bool answer_control(fakeusb::Testbed::Handler *h, UMockdevIoctlData *urb_data) {
    auto *urb = reinterpret_cast<usbdevfs_urb *>(urb_data->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < SETUP_SIZE) return false;
    GError *err = nullptr;
    // The urb holds a pointer into the client's memory; resolving it yields a local copy of the
    // buffer to work on. The length check above ensures that the setup bytes read below are there.
    UMockdevIoctlData *buf = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                                         static_cast<gsize>(urb->buffer_length), &err);
    if (buf == nullptr) {
        g_clear_error(&err);
        return false;
    }
    const uint8_t *setup = buf->data;
    const uint8_t request = setup[1];
    // In GET_DESCRIPTOR the low byte of wValue is the descriptor index and the high byte its type.
    // wLength is little-endian too: bytes 0xff, 0x00 mean 255.
    const uint8_t index = setup[2];
    const uint8_t type = setup[3];
    const int length = setup[6] | (setup[7] << 8);
    std::vector<uint8_t> answer;
    // Stalling is the default, so other requests, unknown indexes and absent strings all end in
    // EPIPE unless a branch below supplies an answer.
    bool stall = true;
    if (request == REQUEST_GET_DESCRIPTOR && type == DT_STRING) {
        // Counted before the fault check and for index 0 as well, so a client that reads the
        // language table and then one string adds two.
        h->string_requests.fetch_add(1);
        if (!(h->device.faults & fakeusb::FAULT_STALL)) {
            if (index == 0) {
                // Index 0 asks for the table of supported languages: a four-byte descriptor with a
                // single entry, low byte first.
                answer = {4, DT_STRING, LANGID_EN_US & 0xff, LANGID_EN_US >> 8};
                stall = false;
            } else if (index == MANUFACTURER_INDEX && h->device.manufacturer) {
                answer = string_descriptor(*h->device.manufacturer);
                stall = false;
            } else if (index == PRODUCT_INDEX && h->device.name) {
                answer = string_descriptor(*h->device.name);
                stall = false;
            }
        }
    }
    int n = 0;
    if (!stall) {
        // The reply is limited by its own size, by the length the host asked for and by the room
        // behind the setup packet. An 8-byte string with wLength 4 sends 4 bytes, though its first
        // byte still says 8.
        n = std::min<int>({static_cast<int>(answer.size()), length, urb->buffer_length - SETUP_SIZE});
        // The data stage shares the buffer with the setup packet and starts right behind it;
        // actual_length counts the data alone.
        std::memcpy(buf->data + SETUP_SIZE, answer.data(), static_cast<size_t>(n));
    }
    urb->status = stall ? -EPIPE : 0;
    urb->actual_length = n;
    umockdev_ioctl_data_unref(buf);
    return true;
}

// Serves the few usbfs ioctls needed for control transfers. A submit is answered at once and its
// urb queued; a later reap hands the urbs back in submission order. Each path completes the client
// exactly once and returns TRUE to mark the request as handled.
gboolean handle_ioctl(UMockdevIoctlBase *base, UMockdevIoctlClient *client) {
    auto *h = reinterpret_cast<FakeUsbIoctl *>(base)->handler;
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *err = nullptr;
    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &err);
        if (caps == nullptr) {
            g_clear_error(&err);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // No capability bits: the client is offered no optional usbfs features, so this handler
        // need not support them.
        const uint32_t none = 0;
        std::memcpy(caps->data, &none, sizeof none);
        umockdev_ioctl_data_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_SUBMITURB) {
        UMockdevIoctlData *urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err);
        if (urb == nullptr) {
            g_clear_error(&err);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        if (!answer_control(h, urb)) {
            umockdev_ioctl_data_unref(urb);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        {
            // Queue the urb before completing the ioctl. Once the client is released it may reap
            // at once, and would find the queue empty if the order were reversed.
            std::lock_guard<std::mutex> g(h->lock);
            h->pending.push_back(urb);  // the reference goes with it
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Both forms behave the same here: neither waits, since a submitted urb is already finished
    // when it enters the queue.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        UMockdevIoctlData *urb = nullptr;
        {
            std::lock_guard<std::mutex> g(h->lock);
            if (!h->pending.empty()) {
                urb = h->pending.front();
                h->pending.pop_front();
            }
        }
        // EAGAIN is the usbfs reply for nothing left to reap, and ends libusb's reaping loop.
        if (urb == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        // The argument points at the caller's urb pointer: fill in that slot.
        UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &err);
        // The urb has already left the queue, so its reference must be dropped on this path too;
        // the destructor would no longer find it.
        if (slot == nullptr) {
            g_clear_error(&err);
            umockdev_ioctl_data_unref(urb);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        // The slot receives the urb's address in the client, which is how libusb finds the
        // transfer it belongs to. This must happen before the completion, which passes changed
        // data back.
        umockdev_ioctl_data_set_ptr(slot, 0, urb);
        umockdev_ioctl_data_unref(slot);
        umockdev_ioctl_data_unref(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Any other ioctl, such as claiming an interface, is refused as unsupported.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

// A connection by a client stands for one open of the device node, which Testbed::opens reports.
void client_connected(UMockdevIoctlBase *base, UMockdevIoctlClient *) {
    reinterpret_cast<FakeUsbIoctl *>(base)->handler->opens.fetch_add(1);
}

void fake_usb_ioctl_class_init(gpointer klass, gpointer) {
    auto *c = static_cast<UMockdevIoctlBaseClass *>(klass);
    c->handle_ioctl = handle_ioctl;
    c->client_connected = client_connected;
}

void fake_usb_ioctl_init(GTypeInstance *, gpointer) {}

// Registers the type on first use. g_once_init_enter lets one thread through and makes others
// wait, as a type name can be registered just once per process.
GType fake_usb_ioctl_get_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        // The sizes cover the derived structs, so that GObject allocates room for the handler
        // pointer behind the parent.
        GType t = g_type_register_static_simple(UMOCKDEV_TYPE_IOCTL_BASE, "KavrinFakeUsbIoctl",
                                                sizeof(FakeUsbIoctlClass), fake_usb_ioctl_class_init,
                                                sizeof(FakeUsbIoctl), fake_usb_ioctl_init, GTypeFlags(0));
        g_once_init_leave(&type, t);
    }
    return type;
}

// Parses "0x3b19" or "15129".
bool number(const std::string &s, long max, long *out) {
    // strtol would turn an empty string into 0 and leave end at the terminator, which the check
    // below would accept.
    if (s.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    // Base 0 picks the base from the prefix: "0x3b19" is 15129, and a leading zero means octal, so
    // "010" is 8.
    const long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// Adds the bits to *out rather than replacing it, so several fault keys on one line accumulate:
// "bad-config,stall" gives 4 | 16 = 20. An empty list is accepted and changes nothing; an empty
// item between two commas is an unknown name.
bool fault_names(const std::string &list, unsigned *out) {
    static const struct {
        const char *name;
        unsigned bit;
    } kNames[] = {{"node-missing", fakeusb::FAULT_NODE_MISSING},
                  {"node-dir", fakeusb::FAULT_NODE_DIR},
                  {"bad-config", fakeusb::FAULT_BAD_CONFIG},
                  {"no-config", fakeusb::FAULT_NO_CONFIG},
                  {"stall", fakeusb::FAULT_STALL},
                  {"node-private", fakeusb::FAULT_NODE_PRIVATE},
                  {"none", fakeusb::FAULT_NONE}};
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        bool known = false;
        for (const auto &n : kNames) {
            if (item == n.name) {
                *out |= n.bit;
                known = true;
            }
        }
        if (!known) return false;
    }
    return true;
}

// Splits a line into key=value words; values may be double-quoted with \" and \\.
bool words(const std::string &line, std::vector<std::pair<std::string, std::string>> *out, std::string *why) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // A # starts a comment only where a new word could begin; in name=a#b it belongs to the
        // value.
        if (i >= line.size() || line[i] == '#') break;
        std::string key;
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') key += line[i++];
        // The equals sign must follow the key directly, so "name = x" is refused.
        if (i >= line.size() || line[i] != '=') {
            *why = "expected key=value at \"" + key + "\"";
            return false;
        }
        ++i;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next character literal, whatever it is: \" gives a quote,
                // and \n gives the letter n, not a newline.
                if (c == '\\' && i < line.size()) c = line[i++];
                value += c;
            }
            if (!closed) {
                *why = "unterminated quote in " + key;
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
        }
        // Duplicates are kept in order, so parse_description lets the last one win for plain
        // fields. An empty value is allowed here and left to the key's own check.
        out->emplace_back(key, value);
    }
    return true;
}

}  // namespace

namespace fakeusb {

// Turns each line that has words into one Device. Results collect in a local vector and reach
// *devices only when the whole text has parsed, so a failure leaves the caller's list as it was.
bool parse_description(const std::string &text, std::vector<Device> *devices, std::string *error) {
    std::stringstream in(text);
    std::string line;
    int lineno = 0;
    std::vector<Device> out;
    // Returns false so that callers can write return fail(...). It reads lineno by reference, and
    // blank and comment lines count towards that number.
    auto fail = [&](const std::string &why) {
        if (error) *error = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        std::vector<std::pair<std::string, std::string>> kv;
        std::string why;
        if (!words(line, &kv, &why)) return fail(why);
        if (kv.empty()) continue;
        Device d;
        // Kept aside until the whole line is read, because bus may come after port.
        long port = 0;
        for (const auto &[k, v] : kv) {
            long n = 0;
            if (k == "bus") {
                if (!number(v, MAX_BUS, &n) || n == 0) return fail("bad bus " + v);
                d.bus = static_cast<int>(n);
            } else if (k == "port") {
                if (!number(v, MAX_BUS, &n) || n == 0) return fail("bad port " + v);
                port = n;
            } else if (k == "sysname") {
                // The sysname becomes the last component of the device path in Testbed::add, so a
                // slash would add a level.
                if (v.empty() || v.find('/') != std::string::npos) return fail("bad sysname " + v);
                d.sysname = v;
            } else if (k == "devnum") {
                if (!number(v, MAX_BUS, &n) || n < FIRST_DEVNUM) return fail("bad devnum " + v);
                d.devnum = static_cast<int>(n);
            } else if (k == "vendor" || k == "product") {
                if (!number(v, 0xffff, &n)) return fail("bad " + k + " " + v);
                (k == "vendor" ? d.vendor : d.product) = static_cast<uint16_t>(n);
            } else if (k == "manufacturer") {
                d.manufacturer = v;
            } else if (k == "name") {
                d.name = v;
            } else if (k == "fault") {
                if (!fault_names(v, &d.faults)) return fail("unknown fault in " + v);
            } else {
                return fail("unknown key " + k);
            }
        }
        // An explicit sysname wins over port. bus=2 port=3 gives "2-3"; with neither key the name
        // stays empty and Testbed::add picks one.
        if (d.sysname.empty() && port != 0) d.sysname = std::to_string(d.bus) + "-" + std::to_string(port);
        out.push_back(d);
    }
    *devices = std::move(out);
    return true;
}

Testbed::Testbed() : tb_(umockdev_testbed_new()) {}

Testbed::~Testbed() {
    // The testbed unsets UMOCKDEV_DIR when it is finalised, which pending sources may
    // delay; wait for it, so that it cannot undo the next testbed's setting.
    gpointer alive = tb_;
    // GLib sets alive to null when the testbed is finalised, which is what the loop below watches
    // for.
    g_object_add_weak_pointer(G_OBJECT(tb_), &alive);
    g_object_unref(tb_);
    for (int i = 0; alive != nullptr && i < FINALIZE_WAIT_STEPS; ++i) {
        // Runs whatever is ready on the default context without blocking, since a queued source
        // may hold the last reference. The sleep then gives other threads time to let go of
        // theirs.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (alive != nullptr) g_usleep(FINALIZE_WAIT_STEP_US);
    }
    // alive is a local variable: if the wait ran out, a later finalisation would write through a
    // pointer into a stack frame that is gone.
    if (alive != nullptr) g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
    // Handlers go after the testbed, because the ioctl callbacks use them through a raw pointer.
    // The inner block ends before the delete, so the mutex is unlocked when it is destroyed.
    for (Handler *h : handlers_) {
        {
            // umockdev's worker thread may still be finishing a reap.
            std::lock_guard<std::mutex> g(h->lock);
            for (UMockdevIoctlData *u : h->pending) umockdev_ioctl_data_unref(u);
            h->pending.clear();
        }
        g_object_unref(h->object);
        delete h;
    }
}

std::string Testbed::root_dir() const {
    // The caller owns the returned string, hence the copy and g_free.
    gchar *r = umockdev_testbed_get_root_dir(tb_);
    std::string s = r;
    g_free(r);
    return s;
}

// Settles the device's number and name, describes it to umockdev, then either spoils its node or
// attaches an ioctl handler. Number and name are reserved before umockdev is called and stay taken
// if a later step fails.
bool Testbed::add(const Device &device, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    Device d = device;
    if (d.bus < 1 || d.bus > MAX_BUS) return fail("bad bus");
    // Takes the lowest free number: with 2 and 3 in use on the bus it picks 4. On a full bus the
    // search stops at 256, which the range check below turns into an error.
    if (d.devnum == 0) {
        d.devnum = FIRST_DEVNUM;
        while (devnums_.count({d.bus, d.devnum}) != 0) ++d.devnum;
    }
    if (d.devnum > MAX_BUS) return fail("too many devices on a bus");
    if (devnums_.count({d.bus, d.devnum}) != 0) return fail("device number used twice on a bus");
    // Runs until a name is found and is skipped when one was given. If "1-1" is taken, the next
    // try is "1-2".
    for (int port = 1; d.sysname.empty(); ++port) {
        const std::string name = std::to_string(d.bus) + "-" + std::to_string(port);
        if (sysnames_.count(name) == 0) d.sysname = name;
    }
    // umockdev aborts on a device path it already has.
    if (sysnames_.count(d.sysname) != 0) return fail("sysname " + d.sysname + " used twice");
    sysnames_.insert(d.sysname);
    devnums_.insert({d.bus, d.devnum});

    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", d.bus, d.devnum);
    std::ostringstream s;
    // umockdev's record format: P is the sysfs path, N the node, E a udev property, A a text
    // attribute and H a binary one in hex. The doubled backslash puts a literal \n in the text,
    // which umockdev turns into the newline that sysfs attributes end with.
    s << "P: /devices/pci0000:00/0000:00:14.0/usb" << d.bus << "/" << d.sysname << "\n"
      << "N: " << node << "\n"
      << "E: DEVNAME=/dev/" << node << "\n"
      << "E: DEVTYPE=usb_device\n"
      << "E: SUBSYSTEM=usb\n"
      << "A: busnum=" << d.bus << "\\n\n"
      << "A: devnum=" << d.devnum << "\\n\n"
      << "A: speed=480\\n\n"
      << "H: descriptors=" << hex(descriptors(d)) << "\n";
    GError *err = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, s.str().c_str(), &err)) {
        std::string why = err ? err->message : "add_from_string failed";
        g_clear_error(&err);
        return fail(why);
    }

    const std::string path = root_dir() + "/dev/" + node;
    // These nodes cannot be opened as devices, so the function returns without a handler, and
    // opens() reports 0 for them. If both faults are set, the directory wins.
    if (d.faults & (FAULT_NODE_MISSING | FAULT_NODE_DIR)) {
        // The node umockdev created has to go first: mkdir and symlink both fail on an existing
        // path.
        unlink(path.c_str());
        const bool ok = (d.faults & FAULT_NODE_DIR) ? mkdir(path.c_str(), 0755) == 0
                                                    : symlink((path + ".gone").c_str(), path.c_str()) == 0;
        if (!ok) return fail(std::string("cannot fake the device node: ") + std::strerror(errno));
        return true;
    }

    if (d.faults & FAULT_NODE_PRIVATE) {
        // Only the node is private: the testbed itself must stay readable for the
        // user who is refused, as /sys and /dev/bus/usb are on a real machine, and that
        // user's udev monitor binds its socket there.
        if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 0600) != 0 || chmod(root_dir().c_str(), 01777) != 0)
            return fail(std::string("cannot make the device node private: ") + std::strerror(errno));
    }

    auto *h = new Handler;
    // From here on the Testbed owns the handler. It is listed before the attach so that the
    // destructor frees it even if attaching fails, and the object gets its back pointer before a
    // client can connect.
    h->device = d;
    h->devnode = std::string("/dev/") + node;
    h->object = static_cast<UMockdevIoctlBase *>(g_object_new(fake_usb_ioctl_get_type(), nullptr));
    reinterpret_cast<FakeUsbIoctl *>(h->object)->handler = h;
    handlers_.push_back(h);
    if (!umockdev_testbed_attach_ioctl(tb_, h->devnode.c_str(), h->object, &err)) {
        std::string why = err ? err->message : "attach_ioctl failed";
        g_clear_error(&err);
        return fail(why);
    }
    // Has to follow the attach, which creates this device's socket.
    if (d.faults & FAULT_NODE_PRIVATE) {
        // umockdev's preload reaches the ioctl sockets before the node's own check.
        for (const std::string &socket : {root_dir() + "/ioctl/dev/" + node, root_dir() + "/ioctl/_default"}) {
            if (chmod(socket.c_str(), 0666) != 0)
                return fail(std::string("cannot open the ioctl socket to all: ") + std::strerror(errno));
        }
    }
    return true;
}

// Stops at the first failure; devices added before it stay in the testbed.
bool Testbed::add_all(const std::vector<Device> &devices, std::string *error) {
    for (const Device &d : devices) {
        if (!add(d, error)) return false;
    }
    return true;
}

int Testbed::string_requests() const {
    int n = 0;
    for (const Handler *h : handlers_) n += h->string_requests.load();
    return n;
}

int Testbed::opens(int bus, int devnum) const {
    // At most one handler can match, since add() refuses a bus and devnum pair already in use. An
    // unknown pair gives 0, the same as a device that was not opened.
    for (const Handler *h : handlers_) {
        if (h->device.bus == bus && h->device.devnum == devnum) return h->opens.load();
    }
    return 0;
}

bool in_mock_environment() { return umockdev_in_mock_environment(); }

}  // namespace fakeusb
