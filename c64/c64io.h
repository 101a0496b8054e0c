// C64 I/O expansion area: the IO1 ($DE00-$DEFF) and IO2 ($DF00-$DFFF) dispatch with collision
// detection, and the register of owners of the expansion-port lines ROML and ROMH.
#pragma once

#include <cstdint>

#include "cart/expport.h"
#include "core/maincpu.h"

namespace ktr {

// One row of the device table; the table ends with id -1.
struct io_source_entry {
    int id;
    const char *name;
    int kind;             // 0: a cartridge (removed on a collision), 1: a setting (set to 0)
    const char *setting;  // for kind 1
};
extern const io_source_entry io_source_table[];

// A device read that drives the bus stores its id here.
extern std::uint32_t io_source_current;

std::uint8_t c64io_io1_read(std::uint16_t addr);
void c64io_io1_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64io_io2_read(std::uint16_t addr);
void c64io_io2_store(std::uint16_t addr, std::uint8_t value);
// The write of the byte a read-modify-write instruction read, one cycle before its final write, to the
// devices of the area that see it (a second SID, the ACIA).
void c64io_io1_store_first(std::uint16_t addr, std::uint8_t value);
void c64io_io2_store_first(std::uint16_t addr, std::uint8_t value);
const char *c64io_source_name(int id);
void c64io_list_io_areas(monitor_io_area_list *list);

// Shows the collision of the current read and switches the devices off.
void c64io_report_collision(std::uint16_t addr);

// Where a collision message goes (the user interface's error box); null: the default log.
extern void (*c64io_error_box)(const char *text);

// Owners of ROML and ROMH.
int expport_claim(const expport_claim_record *record);
int expport_release(const expport_claim_record *record);
int expport_check_conflict(const expport_claim_record *record);
void expport_reset_claims();
// Shows "Resource %s blocked by %s." in the error box (the default log without one).
void expport_report_blocked(const char *line, const char *owner);
const char *expport_roml_owner();
const char *expport_romh_owner();

} // namespace ktr
