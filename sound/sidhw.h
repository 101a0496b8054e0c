// Real SID chips on the host: the HardSID library (loaded at run time) and the CatWeasel MK3 card's SID
// devices (device files driven by I/O control codes), as back ends of the SID register layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/sid.h"

namespace ktr {

// The HardSID library's entry points; null members are missing.
struct hardsid_library {
    std::uint8_t (*get_count)();
    std::uint8_t (*read)(std::uint8_t device, std::uint8_t reg);
    void (*write)(std::uint8_t device, std::uint8_t reg, std::uint8_t data);
};
// How the library is found; the default loads "libhardsid.so" with dlopen. Returns 0 and fills the
// entry points, or -1.
using hardsid_loader = int (*)(hardsid_library *lib);
void hardsid_set_loader(hardsid_loader loader);

int hardsid_load();
int hardsid_open();
int hardsid_close();
int hardsid_count_devices();
int hardsid_read(std::uint16_t addr, int chipno);
void hardsid_store(std::uint16_t addr, std::uint8_t val, int chipno);
void hardsid_set_device(int chipno, int device);
void hardsid_set_machine_parameter(long cycles_per_sec);

// The CatWeasel's device access: open a device by number (1-4), an I/O control call with input and
// output buffers, close. The default opens "/dev/sid6581_%u" and uses ioctl.
struct catweasel_device_ops {
    int (*open)(unsigned number);  // handle >= 0, or -1
    int (*control)(int handle, unsigned long code, const std::uint8_t *in, std::size_t in_size, std::uint8_t *out,
                   std::size_t out_size);  // 0 on success
    void (*close)(int handle);
};
void catweasel_set_device_ops(const catweasel_device_ops *ops);

inline constexpr unsigned long CATWEASEL_SID_REGISTER = 0x1D2004;
inline constexpr unsigned long CATWEASEL_SID_CLOCK_MODE = 0x1D2010;

int catweasel_open();
int catweasel_close();
void catweasel_reset();
int catweasel_read(std::uint16_t addr, int chipno);
void catweasel_store(std::uint16_t addr, std::uint8_t val, int chipno);
void catweasel_set_machine_parameter(long cycles_per_sec);

extern const sid_hardware_backend hardsid_backend;
extern const sid_hardware_backend catweasel_backend;

} // namespace ktr
