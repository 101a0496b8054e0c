// Fuzz target: a machine snapshot loaded while the true drive, the RAM expansions, the ACIA and the datasette
// are on, so the modules of the drive (mechanics, processor, chips, disk), the expansions and the tape are
// read as well as the machine's.
#include "tests/fuzz/fuzz_targets.h"

#include "c64/c64snapshot.h"
#include "core/resources.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

void fuzz_devices_on()
{
    resource_assign_int("DriveTrueEmulation", 1);
    resource_assign_int("Drive8Type", 1541);
    resource_assign_int("REU", 1);
    resource_assign_int("GEORAM", 1);
    resource_assign_int("Acia1Enable", 1);
}

int fuzz_snapshot_devices(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    fuzz_devices_on();
    const std::string path = fuzz::input_file(data, size, "devices.zsf");
    c64_snapshot_load_file(path.c_str(), 0);
    return 0;
}

} // namespace ktr
