// ROM traps: BRK opcodes planted in ROM whose handlers do the work of a Kernal routine.
#include "core/traps.h"

#include "core/cmdline.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"

namespace ktr {

// Keeps a list of ROM traps and, while virtual devices are enabled, plants a BRK at their
// addresses so that trap_dispatch can run a handler instead of the ROM routine. Inserting and
// deleting update the list and the per-address table together, and touch the ROM only while
// enabled. Switching the setting plants or lifts the whole list. When a handler declines, dispatch
// hands back the original bytes.
int virtual_devices_enabled = 1;
// Optional hook, told the new value after the ROM traps have been switched.
void (*trap_bus_traps_enabled)(int on) = nullptr;
// One slot per 16-bit address, null where no trap is listed.
const trap_record *trap_listed_at[0x10000] = {};

namespace {

// Owns only the list node; the record belongs to the caller and must outlive its entry.
struct trap_entry {
    const trap_record *trap;
    trap_entry *next;
};

trap_entry *trap_list = nullptr;

// The newest entry of the list at addr, as the lookup table must show it.
const trap_record *newest_listed_at(std::uint16_t addr)
{
    for (trap_entry *e = trap_list; e; e = e->next) {
        if (e->trap->address == addr) {
            return e->trap;
        }
    }
    return nullptr;
}

// The default log until the "Traps" log is opened, so that nothing is lost in tools.
log_handle traps_log = LOG_DEFAULT;

// Checks three bytes so that a different ROM is left unpatched, but overwrites only the first. The
// cast wraps addresses past $FFFF to $0000.
int trap_plant(const trap_record *t)
{
    for (int i = 0; i < 3; i++) {
        if (t->readfunc(static_cast<std::uint16_t>(t->address + i)) != t->check[i]) {
            log_write_error(traps_log, "Incorrect checkbyte for trap `%s'.  Not installed.", t->name);
            return -1;
        }
    }
    t->storefunc(t->address, 0x00);
    return 0;
}

int trap_lift(const trap_record *t)
{
    // Writes the old opcode back only over a BRK, so a ROM that was never patched is not changed.
    if (t->readfunc(t->address) != 0x00) {
        log_write_error(traps_log, "No trap `%s' installed?", t->name);
        return -1;
    }
    t->storefunc(t->address, t->check[0]);
    return 0;
}

const resource_int_decl int_settings[] = {
    {"VirtualDevices", 1, RES_EVENT_SAME, 0, &virtual_devices_enabled, trap_set_enabled, nullptr},
    {},
};

// The minus form switches the devices on and the plus form switches them off.
const option_row options[] = {
    {"-virtualdev", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VirtualDevices", 1, 0,
     "Enable general mechanisms for fast disk/tape emulation"},
    {"+virtualdev", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VirtualDevices", 0, 0,
     "Disable general mechanisms for fast disk/tape emulation"},
    {},
};

} // namespace

int trap_register_resources()
{
    return resource_declare_ints(int_settings);
}

int trap_register_options()
{
    return option_add_table(options);
}

void trap_open_log()
{
    traps_log = log_new_handle("Traps");
}

int trap_insert(const trap_record *t)
{
    trap_list = new trap_entry{t, trap_list};
    trap_listed_at[t->address] = t;
    // While disabled the trap is only listed; trap_set_enabled plants it later.
    if (virtual_devices_enabled) {
        trap_plant(t);
    }
    return 0;
}

int trap_delete(const trap_record *t)
{
    // Walking by link address lets the head and inner entries be unlinked the same way. The match
    // is by address, not by record.
    trap_entry **link = &trap_list;
    while (*link && (*link)->trap->address != t->address) {
        link = &(*link)->next;
    }
    if (!*link) {
        log_write_error(traps_log, "Trap `%s' not found.", t->name);
        return -1;
    }
    trap_entry *e = *link;
    *link = e->next;
    delete e;
    trap_listed_at[t->address] = newest_listed_at(t->address);
    if (virtual_devices_enabled) {
        trap_lift(t);
    }
    return 0;
}

int trap_set_enabled(int value, void *)
{
    bool was = virtual_devices_enabled != 0;
    bool now = value != 0;
    // Acts only on a real change: planting twice would find the BRK in place of the first check
    // byte and log an error.
    if (!was && now) {
        for (trap_entry *e = trap_list; e; e = e->next) {
            trap_plant(e->trap);
        }
    } else if (was && !now) {
        for (trap_entry *e = trap_list; e; e = e->next) {
            trap_lift(e->trap);
        }
    }
    virtual_devices_enabled = value;
    if (trap_bus_traps_enabled != nullptr) {
        trap_bus_traps_enabled(value);
    }
    return 0;
}

// Returns 0 when the handler did the work, -1 for a plain BRK, otherwise the replaced bytes with
// the opcode lowest: $20 $34 $12 gives 0x123420.
int trap_dispatch()
{
    const trap_record *t = trap_find(static_cast<std::uint16_t>(maincpu_registers.pc));
    if (t == nullptr) {
        return -1;
    }
    if (trap_take_call(t)) {
        return 0;
    }
    int replaced = t->check[0] | (t->check[1] << 8) | (t->check[2] << 16);
    // A replaced BRK of $00 $00 $00 would read as "handled" and ask again forever: run it as
    // the plain BRK it is.
    return replaced != 0 ? replaced : -1;
}

// Frees the entries and clears their table slots, but does not restore the ROM bytes.
void trap_free_list()
{
    while (trap_list) {
        trap_entry *e = trap_list;
        trap_list = e->next;
        trap_listed_at[e->trap->address] = nullptr;
        delete e;
    }
}

} // namespace ktr
