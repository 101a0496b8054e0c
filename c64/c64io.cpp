// C64 I/O expansion area: IO1/IO2 dispatch, read collisions, ROML/ROMH claims.
#include "c64/c64io.h"

#include <string>

#include "c64/c64_256k.h"
#include "c64/c64resources.h"
#include "cart/aciacart.h"
#include "cart/cartridge.h"
#include "cart/digimax.h"
#include "cart/ethernetcart.h"
#include "cart/georam.h"
#include "cart/mmc64.h"
#include "cart/ramcart.h"
#include "cart/reu.h"
#include "core/emuid.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/translate.h"
#include "sound/sid.h"
#include "vicii/vicii.h"

namespace ktr {

// Answers the expansion area's reads and writes by going through the enabled devices in a fixed
// order, and records who owns the ROML and ROMH lines. A read clears the shared collision record,
// each device that drives the bus is added by note_source, and read_result turns the tally into
// the returned byte. When several answered, the report names them through this table and then
// detaches or switches them off. Writes have no such tally: each device that matches the address
// takes the byte. Searches of the table stop at the entry with id -1.
const io_source_entry io_source_table[] = {
    {IO_SOURCE_NONE, "NONE", 0, nullptr},
    {IO_SOURCE_ACIA, "ACIA/SWIFTLINK/TURBO232", 1, "Acia1Enable"},
    {IO_SOURCE_C64_256K, "C64 256K", 1, "C64_256K"},
    {IO_SOURCE_GEORAM, "GEORAM", 1, "GEORAM"},
    {IO_SOURCE_RAMCART, "RAMCART", 1, "RAMCART"},
    {IO_SOURCE_REU, "REU", 1, "REU"},
    {IO_SOURCE_TFE, "ETHERNET CART", 1, "ETHERNET_ACTIVE"},
    {IO_SOURCE_STEREO_SID, "STEREO SID", 1, "SidStereo"},
    {IO_SOURCE_ACTION_REPLAY, "ACTION_REPLAY", 0, nullptr},
    {IO_SOURCE_ATOMIC_POWER, "ATOMIC POWER", 0, nullptr},
    {IO_SOURCE_EPYX_FASTLOAD, "EPYX FASTLOAD", 0, nullptr},
    {IO_SOURCE_FINAL_II, "FINAL II", 0, nullptr},
    {IO_SOURCE_FINAL_III, "FINAL III", 0, nullptr},
    {IO_SOURCE_IDE64, "IDE64", 0, nullptr},
    {IO_SOURCE_IEEE488, "IEEE488", 0, nullptr},
    {IO_SOURCE_KCS_POWER, "KCS POWER", 0, nullptr},
    {IO_SOURCE_MAGIC_FORMEL, "MAGIC FORMEL", 0, nullptr},
    {IO_SOURCE_RETRO_REPLAY, "RETRO REPLAY", 0, nullptr},
    {IO_SOURCE_SUPER_SNAPSHOT_4, "SUPER SNAPSHOT 4", 0, nullptr},
    {IO_SOURCE_SUPER_SNAPSHOT_5, "SUPER SNAPSHOT 5", 0, nullptr},
    {IO_SOURCE_WARPSPEED, "WARPSPEED", 0, nullptr},
    {IO_SOURCE_EMUID, "EMU ID", 1, "EmuID"},
    {IO_SOURCE_MIKRO_ASSEMBLER, "MIKRO ASSEMBLER", 0, nullptr},
    {IO_SOURCE_MMC64, "MMC64", 1, "MMC64"},
    {IO_SOURCE_DIGIMAX, "DIGIMAX", 1, "DIGIMAX"},
    {IO_SOURCE_FINAL_I, "FINAL I", 0, nullptr},
    {IO_SOURCE_ACTION_REPLAY_4, "ACTION REPLAY 4", 0, nullptr},
    {IO_SOURCE_STARDOS, "STARDOS", 0, nullptr},
    {IO_SOURCE_EXPERT, "EXPERT", 0, nullptr},
    {-1, nullptr, 0, nullptr},
};

// While this is null, messages go to the log instead.
void (*c64io_error_box)(const char *text) = nullptr;

namespace {

constexpr int MAX_SLOTS = 11;

// Ids sit in slots in the order the devices answered. The fields first and last are slot indexes,
// -1 when nobody answered. count goes on past MAX_SLOTS although further ids are not kept, and
// value is the latest answer, used only when count is 1.
struct collision_state {
    int slots[MAX_SLOTS];
    int count;
    int first;
    int last;
    std::uint8_t value;
};
collision_state collision;

// Null means the line is free. Only the pointer is kept, so the claimant's name must outlive its
// claim.
const char *roml_owner = nullptr;
const char *romh_owner = nullptr;

// Must run before the first device is asked. It also zeroes io_source_current, so an id left over
// from earlier cannot pass for an answer, and the -1 in first keeps the report's loops from
// running on an empty record.
void collision_clear()
{
    for (int &s : collision.slots) {
        s = IO_SOURCE_NONE;
    }
    collision.count = 0;
    collision.first = -1;
    collision.last = -1;
    collision.value = 0;
    io_source_current = 0;
}

// After a device was asked: when it drove the bus, count it.
void note_source(std::uint8_t value)
{
    // Id 0 means the device just asked left the bus alone, so its byte is dropped.
    if (io_source_current == 0) {
        return;
    }
    if (collision.count < MAX_SLOTS) {
        int slot = collision.count;
        collision.slots[slot] = static_cast<int>(io_source_current);
        if (collision.first < 0) {
            collision.first = slot;
        }
        collision.last = slot;
    }
    collision.count++;
    collision.value = value;
    // Cleared again so that a silent device asked next is not counted under this id.
    io_source_current = 0;
}

// With no answer the read gets the byte the video chip has on the bus. With two or more, no
// device's value is used: the collision is reported and the video chip's byte is returned as well.
std::uint8_t read_result(std::uint16_t addr)
{
    if (collision.count == 0) {
        return vicii_phi1_bus_value();
    }
    if (collision.count == 1) {
        return collision.value;
    }
    c64io_report_collision(addr);
    return vicii_phi1_bus_value();
}

bool second_sid_at(std::uint16_t addr)
{
    int on = 0;
    // The type is checked before the fetch, so where SidStereo is not an integer setting no
    // address matches.
    if (resource_type_of("SidStereo") != RES_INTEGER) {
        return false;
    }
    resource_fetch_int("SidStereo", &on);
    int base = c64_sid_stereo_address;
    // The chip takes 32 bytes: with a base of 0xDE00, 0xDE1F matches and 0xDE20 does not.
    return on && base <= addr && addr < base + 32;
}

// The 256K's registers repeat through 128 bytes from its base.
bool c64_256k_at(std::uint16_t addr)
{
    const int base = c64_256k_base();
    return c64_256k_enabled() && base <= addr && addr < base + 128;
}

// Counts a byte under a given id, whatever the device left in io_source_current. The byte is an
// argument, so the device has already been read by then. Direct calls of note_source instead rely
// on the id being set during the device's read.
void ask(int id, std::uint8_t value)
{
    io_source_current = static_cast<std::uint32_t>(id);
    note_source(value);
}

// An unlisted id yields the first entry, NONE, so the reference is valid for any id.
const io_source_entry &entry_of(int id)
{
    for (const io_source_entry *e = io_source_table; e->id >= 0; ++e) {
        if (e->id == id) {
            return *e;
        }
    }
    return io_source_table[0];
}

} // namespace

std::uint8_t c64io_io1_read(std::uint16_t addr)
{
    // The video chip is brought up to date first, because its bus byte is the result when no
    // device answers.
    vicii_catch_up(0);
    collision_clear();
    if (second_sid_at(addr)) {
        note_source(sid_read_second_at_expansion(addr));
    }
    if (c64_256k_at(addr)) {
        ask(IO_SOURCE_C64_256K, c64_256k_read_register(addr));
    }
    if (digimax_io_at(addr)) {
        note_source(digimax_read_io(addr & 3));
    }
    if (georam_enabled()) {
        ask(IO_SOURCE_GEORAM, georam_read_paged_ram(addr));
    }
    if (ramcart_enabled()) {
        ask(IO_SOURCE_RAMCART, ramcart_read_register(addr));
    }
    if (tfe_reads_at(addr)) {
        note_source(tfe_read_io(addr & 0x0F));
    }
    if (cartridge_attached_type() != CARTRIDGE_NONE) {
        // The cartridge is read before it is known whether it drives the bus, so any effect of the
        // read happens even if the byte is then ignored.
        const std::uint8_t value = cartridge_read_io1(addr);
        if (cartridge_drives_io()) {
            note_source(value);
        }
    }
    if (c64_acia1_enabled) {
        note_source(acia_read_io(addr));
    }
    return read_result(addr);
}

std::uint8_t c64io_io2_read(std::uint16_t addr)
{
    vicii_catch_up(0);
    collision_clear();
    if (second_sid_at(addr)) {
        note_source(sid_read_second_at_expansion(addr));
    }
    if (c64_256k_at(addr)) {
        ask(IO_SOURCE_C64_256K, c64_256k_read_register(addr));
    }
    if (digimax_io_at(addr)) {
        note_source(digimax_read_io(addr & 3));
    }
    if (ramcart_enabled()) {
        ask(IO_SOURCE_RAMCART, ramcart_read_paged_ram(addr));
    }
    if (reu_enabled()) {
        // Only the low four bits pick the register, so 0xDF15 asks for register 5. The read comes
        // before the test whether that register answers.
        const int reg = addr & 0x0F;
        const std::uint8_t value = reu_read_register(reg);
        if (reu_register_answers(reg)) {
            ask(IO_SOURCE_REU, value);
        }
    }
    // These two drive the bus over whatever else answers.
    if (georam_enabled() && addr >= 0xDF80) {
        // Leaves without read_result: answers noted above are dropped with no collision report,
        // and the devices below are not asked.
        return georam_read_register(addr);
    }
    if (mmc64_enabled() && addr >= 0xDF10 && addr <= 0xDF13) {
        return mmc64_read_io2(addr);
    }
    if (tfe_reads_at(addr)) {
        note_source(tfe_read_io(addr & 0x0F));
    }
    if (cartridge_attached_type() != CARTRIDGE_NONE) {
        const std::uint8_t value = cartridge_read_io2(addr);
        if (cartridge_drives_io()) {
            note_source(value);
        }
    }
    if (c64_emu_id_enabled && addr >= 0xDFA0) {
        std::uint8_t v = emuid_read(addr);
        // Set by hand so that note_source counts the byte whatever emuid_read left there.
        io_source_current = IO_SOURCE_EMUID;
        note_source(v);
    }
    return read_result(addr);
}

// The checks are independent, so one store can reach several devices at the same address.
void c64io_io1_store(std::uint16_t addr, std::uint8_t value)
{
    vicii_catch_up(0);
    if (second_sid_at(addr)) {
        sid_write_second_chip(addr, value);
    }
    if (c64_256k_at(addr)) {
        c64_256k_write_register(addr, value);
    }
    if (digimax_io_at(addr)) {
        digimax_write_io(addr & 3, value);
    }
    if (georam_enabled()) {
        georam_write_paged_ram(addr, value);
    }
    if (ramcart_enabled()) {
        ramcart_write_register(addr, value);
    }
    // The clock port's control register sits just below its base: 0xDE01 counts only when the base
    // is 0xDE02. The IO2 store has the same pairing with 0xDF21 and 0xDF22.
    if (mmc64_enabled() && addr == 0xDE01 && mmc64_clockport_base() == 0xDE02) {
        mmc64_write_clockport_control(value);
    }
    if (tfe_stores_at(addr)) {
        tfe_write_io(addr & 0x0F, value);
    }
    if (cartridge_attached_type() != CARTRIDGE_NONE) {
        cartridge_write_io1(addr, value);
    }
    if (c64_acia1_enabled) {
        acia_write_register(addr, value);
    }
}

// A shorter store that reaches just the second SID and the ACIA and does not catch the video chip
// up.
void c64io_io1_store_first(std::uint16_t addr, std::uint8_t value)
{
    if (second_sid_at(addr)) {
        sid_write_second_chip(addr, value);
    }
    if (c64_acia1_enabled) {
        acia_write_register(addr, value);
    }
}

// The IO2 counterpart has no ACIA step, as c64io_io2_store has none either.
void c64io_io2_store_first(std::uint16_t addr, std::uint8_t value)
{
    if (second_sid_at(addr)) {
        sid_write_second_chip(addr, value);
    }
}

void c64io_io2_store(std::uint16_t addr, std::uint8_t value)
{
    vicii_catch_up(0);
    if (second_sid_at(addr)) {
        sid_write_second_chip(addr, value);
    }
    if (c64_256k_at(addr)) {
        c64_256k_write_register(addr, value);
    }
    if (digimax_io_at(addr)) {
        digimax_write_io(addr & 3, value);
    }
    if (reu_enabled()) {
        reu_write_register(addr & 0x0F, value);
    }
    // The registers start at 0xDF80, the same bound the read uses; lower addresses in this page do
    // not reach them.
    if (georam_enabled() && addr >= 0xDF80) {
        georam_write_register(addr, value);
    }
    if (ramcart_enabled()) {
        ramcart_write_paged_ram(addr, value);
    }
    if (mmc64_enabled()) {
        if (addr >= 0xDF10 && addr <= 0xDF13) {
            mmc64_write_io2(addr, value);
        } else if (addr == 0xDF21 && mmc64_clockport_base() == 0xDF22) {
            mmc64_write_clockport_control(value);
        }
    }
    if (tfe_stores_at(addr)) {
        tfe_write_io(addr & 0x0F, value);
    }
    if (cartridge_attached_type() != CARTRIDGE_NONE) {
        cartridge_write_io2(addr, value);
    }
}

// Returns a fixed string that the caller must not free, and never null, since the end entry is not
// matched.
const char *c64io_source_name(int id)
{
    for (const io_source_entry *e = io_source_table; e->id >= 0; ++e) {
        if (e->id == id) {
            return e->name;
        }
    }
    return "Unknown";
}

void c64io_report_collision(std::uint16_t addr)
{
    std::string text;
    // Builds one sentence from the slots. GEORAM and RAMCART meeting at 0xDE00 give "I/O read
    // collision at DE00 from GEORAM and RAMCART."; devices between the first and the last are set
    // off by commas.
    for (int slot = collision.first; slot >= 0 && slot <= collision.last; ++slot) {
        int id = collision.slots[slot];
        if (id == IO_SOURCE_NONE) {
            continue;
        }
        if (slot == collision.first) {
            char *head = heap_format(lang_text_of("I/O read collision at %X from "), addr);
            text += head;
            heap_release(head);
            text += c64io_source_name(id);
        } else if (slot == collision.last) {
            text += lang_text_of(" and ");
            text += c64io_source_name(id);
            text += lang_text_of(".\nAll the named devices will be detached.");
        } else {
            text += ", ";
            text += c64io_source_name(id);
        }
    }
    if (c64io_error_box) {
        c64io_error_box(text.c_str());
    } else {
        log_write_error(LOG_DEFAULT, "%s", text.c_str());
    }
    // Runs after the message is out. Kind 0 entries have no setting of their own and go with the
    // attached cartridge image, while the others are switched off by setting theirs to 0.
    for (int slot = collision.first; slot >= 0 && slot <= collision.last; ++slot) {
        const io_source_entry &e = entry_of(collision.slots[slot]);
        if (e.kind == 0) {
            cartridge_remove_image();
        } else if (e.setting) {
            resource_assign_int(e.setting, 0);
        }
    }
}

// Appends to the list without clearing it. Both ends of a range are inclusive, hence base + 0x7F
// for the 256K's 128 bytes.
void c64io_list_io_areas(monitor_io_area_list *list)
{
    if (reu_enabled()) {
        list->push_back({"REU", 0xDF00, 0xDF0F});
    }
    if (georam_enabled()) {
        list->push_back({"GEORAM", 0xDE00, 0xDEFF});
        list->push_back({"GEORAM", 0xDFFE, 0xDFFF});
    }
    if (ramcart_enabled()) {
        list->push_back({"RAMCART", 0xDE00, 0xDE01});
        list->push_back({"RAMCART", 0xDF00, 0xDFFF});
    }
    if (c64_256k_enabled()) {
        const auto base = static_cast<std::uint16_t>(c64_256k_base());
        list->push_back({"C64_256K", base, static_cast<std::uint16_t>(base + 0x7F)});
    }
}

// ---- Expansion-port lines ---------------------------------------------------------------------

namespace {

// Compares the text rather than the pointers, so equal names in different buffers match. Null
// counts as an empty name.
bool same_owner(const char *a, const char *b)
{
    return std::string(a ? a : "") == std::string(b ? b : "");
}

} // namespace

void expport_report_blocked(const char *line, const char *owner)
{
    char *msg = heap_format(lang_text_of("Resource %s blocked by %s."), line, owner);
    if (c64io_error_box) {
        c64io_error_box(msg);
    } else {
        log_write_error(LOG_DEFAULT, "%s", msg);
    }
    heap_release(msg);
}

// Changes nothing. A line that is free or already held under the same name passes, so a repeated
// claim succeeds. ROML is tested first, and only the first conflict is reported.
int expport_check_conflict(const expport_claim_record *record)
{
    if (record->claims_roml && roml_owner && !same_owner(roml_owner, record->owner)) {
        expport_report_blocked("ROML", roml_owner);
        return -1;
    }
    if (record->claims_romh && romh_owner && !same_owner(romh_owner, record->owner)) {
        expport_report_blocked("ROMH", romh_owner);
        return -1;
    }
    return 0;
}

int expport_claim(const expport_claim_record *record)
{
    // Both lines are checked before either is taken, so a claim blocked on ROMH does not leave
    // ROML held.
    if (expport_check_conflict(record) < 0) {
        return -1;
    }
    if (record->claims_roml) {
        roml_owner = record->owner;
    }
    if (record->claims_romh) {
        romh_owner = record->owner;
    }
    return 0;
}

int expport_release(const expport_claim_record *record)
{
    // If any line named in the record is already free, the call fails and the other line stays as
    // it was.
    if ((record->claims_roml && !roml_owner) || (record->claims_romh && !romh_owner)) {
        return -1;
    }
    if (record->claims_roml) {
        roml_owner = nullptr;
    }
    if (record->claims_romh) {
        romh_owner = nullptr;
    }
    return 0;
}

void expport_reset_claims()
{
    roml_owner = nullptr;
    romh_owner = nullptr;
}

// Null while nobody holds the line.
const char *expport_roml_owner()
{
    return roml_owner;
}

const char *expport_romh_owner()
{
    return romh_owner;
}

} // namespace ktr
