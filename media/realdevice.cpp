// Real serial device: the cable library's entry points looked up with dlopen/dlsym, the driver opened on demand,
// and every bus event of a kind-2 unit passed to the matching library call.
#include "media/realdevice.h"

#include <cstddef>
#include <dlfcn.h>
#include <string>

#include "core/framesync.h"
#include "core/log.h"

namespace ktr {

namespace {

// The cable library's handle type on this system.
using cbm_file = int;

struct opencbm_entries {
    int (*driver_open)(cbm_file *, int);
    void (*driver_close)(cbm_file);
    const char *(*get_driver_name)(int);
    int (*listen)(cbm_file, unsigned char, unsigned char);
    int (*talk)(cbm_file, unsigned char, unsigned char);
    int (*open)(cbm_file, unsigned char, unsigned char, const void *, std::size_t);
    int (*close)(cbm_file, unsigned char, unsigned char);
    int (*raw_read)(cbm_file, void *, std::size_t);
    int (*raw_write)(cbm_file, const void *, std::size_t);
    int (*unlisten)(cbm_file);
    int (*untalk)(cbm_file);
    int (*get_eoi)(cbm_file);
    int (*reset)(cbm_file);
};

constexpr const char *SYSTEM_LIBRARY = "libopencbm.so.0";

log_handle realdevice_log = LOG_DEFAULT;
void *library = nullptr;
opencbm_entries cbm{};
bool available = false;
bool driver_is_open = false;
cbm_file driver = 0;
std::string library_path;

template <typename F> bool look_up(F &entry, const char *name)
{
    entry = reinterpret_cast<F>(dlsym(library, name));
    if (entry == nullptr) {
        log_write_error(realdevice_log, "The cable library has no entry point %s.", name);
    }
    return entry != nullptr;
}

const char *driver_name()
{
    const char *name = cbm.get_driver_name(0);
    return name != nullptr ? name : "cable driver";
}

unsigned char low4(unsigned value)
{
    return static_cast<unsigned char>(value & 0x0F);
}

} // namespace

int opencbm_load()
{
    if (library != nullptr) {
        return 0;
    }
    const char *path = library_path.empty() ? SYSTEM_LIBRARY : library_path.c_str();
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        log_write_error(realdevice_log, "Cannot load the cable library %s (OpenCBM's libopencbm.so): %s.", path,
                        why != nullptr ? why : "not found");
        return -1;
    }
    // Every entry is looked up (and logged) before judging, so the log names all that are missing.
    bool all = look_up(cbm.driver_open, "cbm_driver_open");
    all &= look_up(cbm.driver_close, "cbm_driver_close");
    all &= look_up(cbm.get_driver_name, "cbm_get_driver_name");
    all &= look_up(cbm.listen, "cbm_listen");
    all &= look_up(cbm.talk, "cbm_talk");
    all &= look_up(cbm.open, "cbm_open");
    all &= look_up(cbm.close, "cbm_close");
    all &= look_up(cbm.raw_read, "cbm_raw_read");
    all &= look_up(cbm.raw_write, "cbm_raw_write");
    all &= look_up(cbm.unlisten, "cbm_unlisten");
    all &= look_up(cbm.untalk, "cbm_untalk");
    all &= look_up(cbm.get_eoi, "cbm_get_eoi");
    all &= look_up(cbm.reset, "cbm_reset");
    if (!all) {
        // A library without every entry would be called through a null pointer later: it is refused.
        log_write_error(realdevice_log, "%s lacks entry points, not used.", path);
        opencbm_unload();
        return -1;
    }
    return 0;
}

void opencbm_unload()
{
    if (library == nullptr) {
        return;
    }
    if (dlclose(library) != 0) {
        const char *why = dlerror();
        log_write_error(realdevice_log, "Cannot unload the cable library: %s.", why != nullptr ? why : "unknown error");
    }
    library = nullptr;
    cbm = opencbm_entries{};
}

int opencbm_loaded()
{
    return library != nullptr ? 1 : 0;
}

void opencbm_set_library_path(const char *path)
{
    library_path = path != nullptr ? path : "";
}

// The cable library is loaded only when a unit is switched to a real device: most machines have no cable, and
// its absence is no news until one is asked for.
void realdevice_init()
{
    realdevice_log = log_new_handle("Real Device");
}

int realdevice_enable()
{
    available = opencbm_load() == 0;
    if (!available) {
        log_write_message(realdevice_log, "Real device emulation is not available!");
        return -1;
    }
    if (driver_is_open) {
        return 0;
    }
    if (cbm.driver_open(&driver, 0) == 0) {
        driver_is_open = true;
        log_write_message(realdevice_log, "%s opened.", driver_name());
        return 0;
    }
    log_write_message(realdevice_log, "Cannot open %s, realdevice not available!", driver_name());
    return -1;
}

void realdevice_disable()
{
    if (driver_is_open) {
        cbm.driver_close(driver);
        driver_is_open = false;
        log_write_message(realdevice_log, "%s closed.", driver_name());
    }
    opencbm_unload();
    available = false;
}

void realdevice_reset()
{
    if (driver_is_open) {
        cbm.reset(driver);
    }
}

// Without an open driver a transfer fails as on a dead cable; the other events go nowhere.
void realdevice_open(unsigned device, uint8_t secondary, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.open(driver, low4(device), low4(secondary), nullptr, 0);
    }
}

void realdevice_close(unsigned device, uint8_t secondary, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.close(driver, low4(device), low4(secondary));
    }
}

void realdevice_listen(unsigned device, uint8_t secondary, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.listen(driver, low4(device), low4(secondary));
    }
}

void realdevice_talk(unsigned device, uint8_t secondary, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.talk(driver, low4(device), low4(secondary));
    }
}

void realdevice_unlisten(unsigned, uint8_t, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.unlisten(driver);
    }
}

void realdevice_untalk(unsigned, uint8_t, serial_set_status_func)
{
    if (driver_is_open) {
        framesync_pause_speed_eval();
        cbm.untalk(driver);
    }
}

void realdevice_write(unsigned, uint8_t, uint8_t data, serial_set_status_func st)
{
    if (!driver_is_open) {
        st(SERIAL_STATUS_WRITE_ABSENT);
        return;
    }
    framesync_pause_speed_eval();
    st(cbm.raw_write(driver, &data, 1) == 1 ? 0 : SERIAL_STATUS_WRITE_ABSENT);
}

uint8_t realdevice_read(unsigned, uint8_t, serial_set_status_func st)
{
    if (!driver_is_open) {
        st(SERIAL_STATUS_TIMEOUT_READ);
        return 0;
    }
    framesync_pause_speed_eval();
    uint8_t data = 0;
    uint8_t status = cbm.raw_read(driver, &data, 1) == 1 ? 0 : SERIAL_STATUS_TIMEOUT_READ;
    if (cbm.get_eoi(driver) != 0) {
        status |= SERIAL_STATUS_EOF;
    }
    st(status);
    return data;
}

} // namespace ktr
