// Drive core, least form: `DriveTrueEmulation`, `-truedrive`/`+truedrive` and the autostart hand-over entries.
#include "drive/drive.h"

#include "core/cmdline.h"
#include "core/resources.h"

namespace ktr {

namespace {

int true_emulation = 1;

const resource_int_decl int_settings[] = {
    {"DriveTrueEmulation", 1, RES_EVENT_STRICT, 1, &true_emulation, drive_set_true_emulation, nullptr},
    {},
};

const option_row options[] = {
    {"-truedrive", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 1, 0,
     "Enable hardware-level emulation of disk drives"},
    {"+truedrive", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 0, 0,
     "Disable hardware-level emulation of disk drives"},
    {},
};

} // namespace

int drive_register_resources()
{
    return resource_declare_ints(int_settings);
}

int drive_register_cmdline_options()
{
    return option_add_table(options);
}

int drive_set_true_emulation(int value, void *)
{
    // Without drive ROMs and processors no unit becomes enabled, so the bus stays with the virtual devices
    // (the Kernal traps keep serving every unit) whatever the switch says.
    true_emulation = value;
    return 0;
}

int drive_true_emulation_active()
{
    return 0;
}

void drive_poke_disk_header(const uint8_t *, int, int, unsigned) {}

void drive_poke_last_sector(int, int, const uint8_t *, unsigned) {}

void drive_flush_gcr_all() {}

} // namespace ktr
