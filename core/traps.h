// ROM traps: BRK opcodes planted in ROM whose handlers do the work of a Kernal routine.
#pragma once

#include <cstdint>

#include "core/maincpu.h"

namespace ktr {

// Static data of the module that uses the trap; never copied or freed here.
struct trap_record {
    const char *name;
    std::uint16_t address;        // where the BRK is planted
    std::uint16_t resume_address; // where the processor continues after a handled call
    std::uint8_t check[3];        // expected bytes at address..address+2 before planting
    int (*func)();                // non-zero when it handled the call
    std::uint8_t (*readfunc)(std::uint16_t addr);
    void (*storefunc)(std::uint16_t addr, std::uint8_t value);
    // Null, or a flag that while set says func would return 0 having done nothing: it is then not called.
    const bool *stands_aside = nullptr;
};

// The value of the setting "VirtualDevices".
extern int virtual_devices_enabled;

// Tells the bus glue whether the traps are installed; the machine installs it (null: no bus).
extern void (*trap_bus_traps_enabled)(int on);

int trap_register_resources();
int trap_register_options();
void trap_open_log();
int trap_insert(const trap_record *t);
int trap_delete(const trap_record *t);
// Setter of "VirtualDevices": plants or lifts every trap when the value's truth changes.
int trap_set_enabled(int value, void *param = nullptr);
// For a BRK at the exported PC: -1 when no trap is there, 0 when its handler took the call (PC
// set to the resume address), else the check bytes packed little-endian (the replaced instruction).
int trap_dispatch();
// Asks the handler of the trap at a BRK (the registers exported): true when it took the call, the exported PC then its
// resume address.
inline bool trap_take_call(const trap_record *t)
{
    if (!t->func()) {
        return false;
    }
    maincpu_registers.pc = t->resume_address;
    return true;
}
void trap_free_list();

// The newest listed trap of each address (null where none is listed), kept in step with the list
// whether or not the traps are planted: the processor looks here at every BRK.
extern const trap_record *trap_listed_at[0x10000];

inline const trap_record *trap_find(std::uint16_t addr)
{
    return trap_listed_at[addr];
}

} // namespace ktr
