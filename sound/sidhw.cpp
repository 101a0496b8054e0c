// Real SID back ends: HardSID through its run-time library, CatWeasel MK3 through its SID devices.
#include "sound/sidhw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/log.h"

namespace ktr {

namespace {

// ---- HardSID ----

struct hardsid_record {
    // Set only once `lib` holds all three entry points, so read, store and close test it before
    // calling through the table.
    bool loaded = false;
    hardsid_library lib{};
    // Maps SID number 0-3 to the library's device number. All four SIDs share device 0 until
    // hardsid_set_device changes an entry.
    std::uint8_t device_map[4] = {0, 0, 0, 0};
    hardsid_loader loader = nullptr;
};
hardsid_record hs;

int hardsid_dlopen(hardsid_library *lib)
{
    void *handle = dlopen("libhardsid.so", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return -1;
    }
    lib->get_count = reinterpret_cast<std::uint8_t (*)()>(dlsym(handle, "GetHardSIDCount"));
    lib->read = reinterpret_cast<std::uint8_t (*)(std::uint8_t, std::uint8_t)>(dlsym(handle, "ReadFromHardSID"));
    lib->write =
        reinterpret_cast<void (*)(std::uint8_t, std::uint8_t, std::uint8_t)>(dlsym(handle, "WriteToHardSID"));
    // Offered by the library but never needed here.
    dlsym(handle, "InitHardSID_Mapper");
    dlsym(handle, "MuteHardSID_Line");
    dlsym(handle, "SetDebug");
    // On failure `lib` may still hold pointers into the closed library; hardsid_load throws its
    // local table away when it gets -1.
    if (lib->get_count == nullptr || lib->read == nullptr || lib->write == nullptr) {
        dlclose(handle);
        return -1;
    }
    // The handle is not kept, so nothing here unloads the library later and the entry points stay
    // valid.
    return 0;
}

// ---- CatWeasel ----

constexpr int CW_CHIPS = 4;

int cw_default_open(unsigned number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/dev/sid6581_%u", number);
    return ::open(name, O_RDWR | O_CLOEXEC);
}

int cw_default_control(int handle, unsigned long code, const std::uint8_t *in, std::size_t in_size,
                       std::uint8_t *out, std::size_t out_size)
{
    // Input and output share one buffer, as the driver expects.
    std::uint8_t buffer[64] = {};
    // At most 64 bytes go in or come back; the largest request, the 50-byte reset, fits. `in` is
    // read unconditionally and must not be null.
    std::memcpy(buffer, in, in_size < sizeof buffer ? in_size : sizeof buffer);
    if (::ioctl(handle, code, buffer) < 0) {
        return -1;
    }
    if (out != nullptr) {
        std::memcpy(out, buffer, out_size < sizeof buffer ? out_size : sizeof buffer);
    }
    return 0;
}

void cw_default_close(int handle) { ::close(handle); }

const catweasel_device_ops cw_default_ops = {cw_default_open, cw_default_control, cw_default_close};

struct catweasel_record {
    // Open handles fill this from the front; -1 marks a slot without a device.
    int handles[CW_CHIPS] = {-1, -1, -1, -1};
    // Last value stored per register, which answers reads of 0x00-0x18.
    std::uint8_t shadow[CW_CHIPS][32] = {};
    // Kept while no device is open, so that catweasel_open can apply a mode chosen earlier.
    std::uint8_t ntsc = 0;
    bool exit_registered = false;
    bool read_failure_logged = false;
    catweasel_device_ops ops = cw_default_ops;
};
catweasel_record cw;

void cw_close_handles()
{
    // Iterates by reference so each closed slot becomes -1 and a second call closes nothing twice.
    for (int &h : cw.handles) {
        if (h >= 0) {
            cw.ops.close(h);
            h = -1;
        }
    }
}

void cw_clock_mode(std::uint8_t ntsc)
{
    for (int h : cw.handles) {
        if (h >= 0) {
            cw.ops.control(h, CATWEASEL_SID_CLOCK_MODE, &ntsc, 1, nullptr, 0);
        }
    }
}

void cw_exit() { catweasel_close(); }

} // namespace

// Drops the loaded table, so reads give 0 and stores are ignored until the next hardsid_load. A
// null loader brings back the dlopen default; the device map is kept.
void hardsid_set_loader(hardsid_loader loader)
{
    hs.loader = loader;
    hs.loaded = false;
    hs.lib = {};
}

int hardsid_load()
{
    if (hs.loaded) {
        return 0;
    }
    // Filled locally first: a failed load leaves `hs` untouched, and a loader that returns 0 with
    // an entry point missing is still refused.
    hardsid_library lib{};
    const hardsid_loader load = hs.loader != nullptr ? hs.loader : hardsid_dlopen;
    if (load(&lib) < 0 || lib.get_count == nullptr || lib.read == nullptr || lib.write == nullptr) {
        return -1;
    }
    hs.lib = lib;
    hs.loaded = true;
    return 0;
}

int hardsid_open()
{
    if (hardsid_load() < 0) {
        log_write_error(LOG_DEFAULT, "HardSID: the library libhardsid.so cannot be loaded");
        return -1;
    }
    return 0;
}

int hardsid_close()
{
    if (hs.loaded) {
        // Silence both chips; the library stays loaded.
        for (int chip = 0; chip < 2; chip++) {
            for (std::uint8_t reg = 0; reg < 24; reg++) {
                hs.lib.write(hs.device_map[chip], reg, 0);
            }
        }
    }
    return 0;
}

// Loads the library on demand, so it works before hardsid_open; a failed load counts as no
// devices.
int hardsid_count_devices()
{
    if (hardsid_load() < 0) {
        return 0;
    }
    return hs.lib.get_count();
}

int hardsid_read(std::uint16_t addr, int chipno)
{
    if (!hs.loaded || chipno < 0 || chipno > 3) {
        return 0;
    }
    // The low five bits select the register: 0xD41B and 0x1B both reach register 0x1B.
    return hs.lib.read(hs.device_map[chipno], static_cast<std::uint8_t>(addr & 0x1F));
}

void hardsid_store(std::uint16_t addr, std::uint8_t val, int chipno)
{
    if (hs.loaded && chipno >= 0 && chipno <= 3) {
        hs.lib.write(hs.device_map[chipno], static_cast<std::uint8_t>(addr & 0x1F), val);
    }
}

void hardsid_set_device(int chipno, int device)
{
    if (chipno >= 0 && chipno <= 3) {
        hs.device_map[chipno] = static_cast<std::uint8_t>(device);
    }
}

// Does nothing; it fills the clock-rate slot of hardsid_backend.
void hardsid_set_machine_parameter(long cycles_per_sec) {}

// Copies the table, so the caller's need not outlive the call. Switch while closed: handles opened
// through the old functions would be closed through the new ones.
void catweasel_set_device_ops(const catweasel_device_ops *ops)
{
    cw.ops = ops != nullptr ? *ops : cw_default_ops;
    cw.read_failure_logged = false;
}

int catweasel_open()
{
    // Opening again first releases the old handles, which would otherwise be overwritten and leak.
    cw_close_handles();
    int found = 0;
    for (unsigned n = 1; n <= CW_CHIPS; n++) {
        const int h = cw.ops.open(n);
        if (h >= 0) {
            // Devices are packed in the order found: if only numbers 2 and 4 open, they become SID
            // 0 and SID 1.
            cw.handles[found++] = h;
            log_write_message(LOG_DEFAULT, "Found CatWeasel MK3 PCI #%i", found);
        }
    }
    if (found == 0) {
        log_write_error(LOG_DEFAULT, "CatWeasel MK3 PCI: no SID device found");
        return -1;
    }
    log_write_message(LOG_DEFAULT, "Found and opened a CatWeasel MK3 PCI SID");
    catweasel_reset();
    cw_clock_mode(cw.ntsc);
    // Repeated opens register the exit handler just once.
    if (!cw.exit_registered) {
        cw.exit_registered = true;
        std::atexit(cw_exit);
    }
    return 0;
}

// Sends registers 0-24 as (register, 0) pairs in one 50-byte request to each open device, then
// clears the shadow to match.
void catweasel_reset()
{
    std::uint8_t pairs[50];
    for (int reg = 0; reg < 25; reg++) {
        pairs[reg * 2] = static_cast<std::uint8_t>(reg);
        pairs[reg * 2 + 1] = 0;
    }
    for (int h : cw.handles) {
        if (h >= 0) {
            cw.ops.control(h, CATWEASEL_SID_REGISTER, pairs, sizeof pairs, nullptr, 0);
        }
    }
    std::memset(cw.shadow, 0, sizeof cw.shadow);
}

int catweasel_close()
{
    bool any = false;
    for (int h : cw.handles) {
        any = any || h >= 0;
    }
    // With nothing open this returns silently, so the exit handler is harmless after an explicit
    // close.
    if (!any) {
        return 0;
    }
    // Must come before the handles close, as the reset is sent through them.
    catweasel_reset();
    cw_close_handles();
    log_write_message(LOG_DEFAULT, "Closed CatWeasel MK3 PCI SID");
    return 0;
}

int catweasel_read(std::uint16_t addr, int chipno)
{
    if (chipno < 0 || chipno >= CW_CHIPS) {
        log_write_error(LOG_ERR, "CatWeasel MK3 PCI does not support SID #%i", chipno);
        return 0;
    }
    // Only these four registers are read from the chip. Without a device they fall through to the
    // error below and give 0.
    if (addr >= 0x19 && addr <= 0x1C && cw.handles[chipno] >= 0) {
        const std::uint8_t request[2] = {0x20, static_cast<std::uint8_t>(addr)};
        std::uint8_t value = 0;
        if (cw.ops.control(cw.handles[chipno], CATWEASEL_SID_REGISTER, request, 2, &value, 1) != 0) {
            // No value came back: the register layer answers as for a chip without read-back.
            if (!cw.read_failure_logged) {
                // Logs the first failure only; catweasel_set_device_ops arms the message again.
                cw.read_failure_logged = true;
                log_write_error(LOG_DEFAULT, "CatWeasel MK3 PCI: reading SID register %02x failed", addr);
            }
            // Lies outside 0-255, so the caller can tell it from a register value.
            return -1;
        }
        return value;
    }
    if (addr <= 0x18) {
        return cw.shadow[chipno][addr];
    }
    log_write_error(LOG_ERR, "CatWeasel MK3 PCI read from address %04x", addr);
    return 0;
}

void catweasel_store(std::uint16_t addr, std::uint8_t val, int chipno)
{
    if (chipno < 0 || chipno >= CW_CHIPS) {
        log_write_error(LOG_ERR, "CatWeasel MK3 PCI does not support SID #%i", chipno);
        return;
    }
    // The address is not masked as for HardSID: it must already be a register number, so 0xD418 is
    // refused.
    if (addr > 0x18) {
        log_write_error(LOG_ERR, "CatWeasel MK3 PCI store at address %04x", addr);
        return;
    }
    // Updated even without a device, so the value can still be read back.
    cw.shadow[chipno][addr] = val;
    if (cw.handles[chipno] >= 0) {
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(addr), val};
        cw.ops.control(cw.handles[chipno], CATWEASEL_SID_REGISTER, pair, 2, nullptr, 0);
    }
}

void catweasel_set_machine_parameter(long cycles_per_sec)
{
    // A PAL C64's 985248 Hz gives 0, an NTSC one's 1022730 Hz gives 1.
    cw.ntsc = cycles_per_sec > 1000000 ? 1 : 0;
    cw_clock_mode(cw.ntsc);
}

// Both tables are filled by position, so the functions must keep the member order of
// sid_hardware_backend.
const sid_hardware_backend hardsid_backend = {hardsid_open, hardsid_close, hardsid_read, hardsid_store,
                                              hardsid_set_machine_parameter};
const sid_hardware_backend catweasel_backend = {catweasel_open, catweasel_close, catweasel_read, catweasel_store,
                                                catweasel_set_machine_parameter};

} // namespace ktr
