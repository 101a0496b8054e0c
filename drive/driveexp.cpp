// Drive expansions: the Dolphin DOS 3 port (a 6821-style PIA whose port A is the parallel cable) and
// the Professional DOS ROM, which reads through a latch of address nibbles so that its code is
// scrambled across the 8 KB window.
#include "drive/driveexp.h"

#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "core/util.h"
#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"

namespace ktr {

namespace {

// Emulates two add-ons that take over pages of a drive's memory map, and registers the settings
// for one of them. The map step points the pages' read and store entries at handlers, which find
// their state in static arrays indexed by unit, while one ROM buffer serves all the units. A
// setting may be made before its drive exists: it is held per unit, copied into the drive's record
// at init, and a change on an existing 1571-type drive rebuilds the map at once. Reset clears port
// registers and latch but leaves the ROM and the settings alone.
constexpr std::size_t PROFDOS_SIZE = 0x2000;

// Indexes into a unit's stored registers, not bus addresses: ORA and DDRA share address 0, ORB and
// DDRB address 2, and CR_DATA in the matching control register picks between them.
enum : int { ORA, DDRA, CRA, ORB, DDRB, CRB, PORT_BYTES };
// Control register bits.
constexpr std::uint8_t CR_DATA = 0x04;  // 1: the data register, 0: the direction register
constexpr std::uint8_t CR_FLAG1 = 0x80;
constexpr std::uint8_t CR_FLAG2 = 0x40;

std::uint8_t port[DRIVE_NUM][PORT_BYTES] = {};
// The nibble (0 to 15) taken from the last address read in $7000-$7FFF; it becomes bits 4-7 of the
// next index there.
unsigned latch[DRIVE_NUM] = {};
std::uint8_t profdos_rom[PROFDOS_SIZE] = {};
char *profdos_name = nullptr;
int profdos_settings[DRIVE_NUM] = {};

bool has_dolphin_port(int type)
{
    return type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || drive_type_is_1571(type);
}

int set_profdos(int value, void *param)
{
    const int unit = resource_param_int(param);
    profdos_settings[unit] = value != 0;
    // Without a context the value waits in profdos_settings until driveexp_init_drive copies it.
    if (drive_context *ctx = drive_contexts[unit]) {
        ctx->record.profdos_enabled = profdos_settings[unit];
        if (drive_type_is_1571(ctx->record.type)) {
            drivemem_build_tables(ctx);
        }
    }
    return 0;
}

// The name is taken only when its image loads (or it is empty): a refused name leaves the setting and the
// ROM as they were, the reason logged by the load.
int set_profdos_name(const char *value, void *param)
{
    const char *name = value != nullptr ? value : "";
    // An equal name returns before the release below, which also covers a value that is the
    // profdos_name pointer itself.
    if (profdos_name != nullptr && std::strcmp(profdos_name, name) == 0) {
        return 0;
    }
    if (profdos_load_rom(name) < 0) {
        return -1;
    }
    heap_release(profdos_name);
    profdos_name = heap_copy_string(name);
    return 0;
}

std::uint8_t read_profdos_page(drive_context *ctx, std::uint16_t address)
{
    return profdos_read(ctx, address);
}

void store_nothing(drive_context *, std::uint16_t, std::uint8_t) {}

} // namespace

int profdos_load_rom(const char *name)
{
    // An empty name succeeds without touching the buffer, so a ROM loaded earlier stays in it.
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    std::string path;
    std::FILE *f = sysfile_open_found(name, &path, "rb");
    if (f == nullptr) {
        log_write_error(LOG_DEFAULT, "Professional DOS ROM image `%s' not found.", name);
        return -1;
    }
    // The open serves only to resolve the name to a path; load_file then reads by that path.
    std::fclose(f);
    // The buffer keeps what it held when the new image cannot be read.
    std::uint8_t image[PROFDOS_SIZE];
    if (load_file(path.c_str(), image, sizeof image, LOAD_FILE_SKIP_ADDRESS) < 0) {
        log_write_error(LOG_DEFAULT, "Professional DOS ROM image `%s' cannot be read (8192 bytes are expected).",
                        path.c_str());
        return -1;
    }
    std::memcpy(profdos_rom, image, sizeof image);
    return 0;
}

// A read from $7000 up changes the latch, so its byte depends on the read before it and an extra
// read would disturb the sequence. $6000-$6FFF bypasses the latch and maps straight to the first 4
// KB of the ROM.
std::uint8_t profdos_read(drive_context *ctx, std::uint16_t address)
{
    unsigned &l = latch[ctx->unit];
    unsigned a = address;
    if (a >= 0x7000 && a < 0x7800) {
        // With the latch at 3, a read of $7145 fetches index $1135 and leaves 5 in the latch.
        a = (a & ~0xF0u) | (l << 4);
        l = address & 0x0F;
    } else if (a >= 0x7800) {
        const unsigned high = (address >> 4) & 0x0F;
        // Address bits 4-7 supply the low nibble here and bits 0-3 are ignored: with the latch at
        // 5, $78A2 fetches index $185A and leaves 10 in the latch.
        a = (a & ~0xFFu) | (l << 4) | high;
        l = high;
    }
    return profdos_rom[a & (PROFDOS_SIZE - 1)];
}

std::uint8_t dolphin_read(drive_context *ctx, std::uint16_t address)
{
    std::uint8_t *p = port[ctx->unit];
    // Two address bits are decoded, so the registers repeat every four bytes: $5006 is port B
    // again.
    switch (address & 3) {
    case 0: {
        if (!(p[CRA] & CR_DATA)) {
            return p[DDRA];
        }
        const std::uint8_t cable = ctx->record.parallel_cable == 2
                                       ? drive_dolphin_cable_read(ctx, (p[CRA] & 0x28) == 0x28 ? 1 : 0)
                                       : 0xFF;
        p[CRA] &= static_cast<std::uint8_t>(~CR_FLAG1);
        // Output bits come from ORA and input bits from the cable: ORA $A5, DDRA $F0 and cable $3C
        // give $AC.
        return static_cast<std::uint8_t>((p[ORA] & p[DDRA]) | (cable & ~p[DDRA]));
    }
    case 1:
        return p[CRA];
    case 2:
        if (!(p[CRB] & CR_DATA)) {
            return p[DDRB];
        }
        p[CRB] &= static_cast<std::uint8_t>(~CR_FLAG1);
        // No cable feeds port B, so its input bits read 1: DDRB $0F with ORB $05 gives $F5.
        return static_cast<std::uint8_t>(~p[DDRB] | p[ORB]);
    default:
        return p[CRB];
    }
}

void dolphin_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    std::uint8_t *p = port[ctx->unit];
    switch (address & 3) {
    case 0:
        if (!(p[CRA] & CR_DATA)) {
            // Lines switched to input float high on the cable.
            drive_dolphin_cable_write(ctx, static_cast<std::uint8_t>(p[ORA] | ~value), 0);
            p[DDRA] = value;
        } else {
            drive_dolphin_cable_write(ctx, value, 0);
            p[ORA] = value;
        }
        break;
    case 1:
        p[CRA] = value;
        break;
    case 2:
        p[(p[CRB] & CR_DATA) ? ORB : DDRB] = value;
        break;
    default:
        p[CRB] = value;
        break;
    }
}

void parcable_ppi_signal(drive_context *ctx, int kind)
{
    std::uint8_t *p = port[ctx->unit];
    switch (kind) {
    case 0:
        p[CRA] |= CR_FLAG1;
        break;
    case 1:
        p[CRA] |= CR_FLAG2;
        break;
    case 2:
        p[CRB] |= CR_FLAG1;
        break;
    case 3:
        p[CRB] |= CR_FLAG2;
        break;
    default:
        break;
    }
}

void driveexp_init_drive(drive_context *ctx)
{
    ctx->record.profdos_enabled = profdos_settings[ctx->unit];
}

void driveexp_reset_drive(drive_context *ctx)
{
    // Zeroed control registers have CR_DATA clear, so after a reset addresses 0 and 2 reach the
    // direction registers, and every line is an input until the drive's code sets them.
    std::memset(port[ctx->unit], 0, PORT_BYTES);
    latch[ctx->unit] = 0;
}

void driveexp_map_memory(drive_context *ctx)
{
    drivecpu_data &d = ctx->cpu_data;
    const drive_record &rec = ctx->record;
    if (rec.parallel_cable == 2 && has_dolphin_port(rec.type)) {
        for (unsigned p = 0x50; p < 0x60; ++p) {
            d.read_table[p] = dolphin_read;
            d.store_table[p] = dolphin_store;
        }
    }
    // These 32 pages of 256 bytes cover the 8 KB ROM. They do not overlap the Dolphin port's
    // pages, so a 1571 can have both.
    if (rec.profdos_enabled && drive_type_is_1571(rec.type)) {
        for (unsigned p = 0x60; p < 0x80; ++p) {
            d.read_table[p] = read_profdos_page;
            d.store_table[p] = store_nothing;
        }
    }
}

int driveexp_resources_register()
{
    static const resource_string_decl names[] = {
        {"DriveProfDOS1571Name", "", RES_EVENT_NO, nullptr, &profdos_name, set_profdos_name, nullptr},
        {},
    };
    if (resource_declare_strings(names) < 0) {
        return -1;
    }
    // Here unit counts from 0 and indexes the settings, while the name carries the drive number:
    // index 0 makes Drive8ProfDOS.
    for (int unit = 0; unit < DRIVE_NUM; ++unit) {
        const std::string name = "Drive" + std::to_string(unit + DRIVE_FIRST_UNIT) + "ProfDOS";
        const resource_int_decl ints[] = {
            {name.c_str(), 0, RES_EVENT_SAME, 0, &profdos_settings[unit], set_profdos, resource_param_of(unit)},
            {},
        };
        if (resource_declare_ints(ints) < 0) {
            return -1;
        }
    }
    return 0;
}

void driveexp_resources_free()
{
    heap_release(profdos_name);
    // The null keeps a later set_profdos_name from comparing with or releasing the freed text.
    profdos_name = nullptr;
}

int driveexp_cmdline_register()
{
    static const option_row rom_option[] = {
        {"-profdos1571", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "DriveProfDOS1571Name", {}, "<name>",
         "Specify name of Professional DOS 1571 ROM image"},
        {},
    };
    if (option_add_table(rom_option) < 0) {
        return -1;
    }
    // This loop runs over drive numbers, not indexes. Both switches of a drive write its one
    // resource: the minus form sets 1, the plus form 0.
    for (int unit = DRIVE_FIRST_UNIT; unit < DRIVE_FIRST_UNIT + DRIVE_NUM; ++unit) {
        const std::string on = "-drive" + std::to_string(unit) + "profdos";
        const std::string off = "+drive" + std::to_string(unit) + "profdos";
        const std::string res = "Drive" + std::to_string(unit) + "ProfDOS";
        const option_row rows[] = {
            {on.c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, res.c_str(), 1, {}, "Enable Professional DOS"},
            {off.c_str(), SET_RESOURCE, NO_ARG, nullptr, nullptr, res.c_str(), 0, {}, "Disable Professional DOS"},
            {},
        };
        if (option_add_table(rows) < 0) {
            return -1;
        }
    }
    return 0;
}

} // namespace ktr
