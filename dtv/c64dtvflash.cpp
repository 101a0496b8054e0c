// DTV flash chip and flash image: command state machine, image load and write-back, blank images.
#include "dtv/c64dtvflash.h"

#include "core/cmdline.h"
#include "core/hostfs.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "core/util.h"
#include "dtv/c64dtvmem.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ktr {

// Emulates the flash chip and keeps its contents in step with an image file on the host. Bus
// writes enter through flash_store, which walks a command state machine and programs, erases or
// locks once the full cycle sequence has arrived; flash_read answers from the array, or with
// identification bytes in the autoselect state. These paths share one global object, c64dtvflash.
// Loading and writing back the image meet in its image and changed fields, which decide whether
// the file may be written. The settings have to be declared before c64dtv_flash_init, because init
// loads whatever image name they have stored.
dtv_flash_state c64dtvflash;
c64dtv_flash_ui_hooks c64dtv_flash_ui;

namespace {

// LOG_ERR doubles as the mark for a handle that is not opened yet; c64dtv_flash_init replaces it
// once.
log_handle flash_log = LOG_ERR;

// Unlock cycles look at address bits 1-11 only.
inline bool at_aaa(std::uint32_t address)
{
    // The mask drops bit 0 and everything above bit 11, so $AAA, $AAB and $5AAA all count as the
    // same unlock address.
    return (address & 0xFFE) == 0xAAA;
}
inline bool at_554(std::uint32_t address)
{
    // $5555 & $FFE gives $554, so the odd neighbour and higher pages match here too.
    return (address & 0xFFE) == 0x554;
}

inline bool is_locked(std::uint32_t address)
{
    return c64dtvflash.locks[c64dtv_flash_sector_of(address)] != 0;
}

void set_byte(std::uint32_t address, std::uint8_t value)
{
    // The changed flag rises only when a byte really differs. Programming a value that is already
    // there therefore does not make a write-back due for an image that was never loaded.
    std::uint8_t &b = c64dtvflash.array[address & (C64DTV_FLASH_SIZE - 1)];
    if (b != value) {
        b = value;
        c64dtvflash.changed = true;
    }
}

// Expects an address already masked to the chip's size, as flash_store passes it, because the
// array is indexed directly here.
void byte_program(std::uint32_t address, std::uint8_t value)
{
    if (is_locked(address)) {
        if (c64dtvflash.log_enabled) {
            log_write_message(flash_log, "flash: ignoring byte program (locked) %02x to %06x\n", value, address);
        }
        return;
    }
    // Programming only clears bits.
    std::uint8_t result = c64dtvflash.array[address] & value;
    // Programming $F0 over $3C leaves $30: bits that are 0 stay 0 until an erase sets the sector
    // back to $FF.
    set_byte(address, result);
    if (c64dtvflash.log_enabled) {
        log_write_message(flash_log, "flash: written %02x to %06x\n", result, address);
    }
}

// Finds the sector's start by masking the address with its size. $012345 lies in a 64 KB sector
// starting at $010000, while $1F5123 lies in an 8 KB sector starting at $1F4000. The split at
// $1F0000 must agree with c64dtv_flash_sector_of, which supplies the lock for the same address.
void sector_erase(std::uint32_t address)
{
    std::uint32_t first, size;
    if (address < 0x1F0000) {
        first = address & 0x1F0000;
        size = 0x10000;
    } else {
        first = address & 0x1FE000;
        size = 0x2000;
    }
    if (is_locked(address)) {
        if (c64dtvflash.log_enabled) {
            log_write_message(flash_log, "flash: ignoring erase (locked) %06x-%06x\n", first, first + size);
        }
        return;
    }
    // Going through set_byte means that erasing a sector that is already blank leaves the changed
    // flag alone.
    for (std::uint32_t a = first; a < first + size; a++) {
        set_byte(a, 0xFF);
    }
    if (c64dtvflash.log_enabled) {
        log_write_message(flash_log, "flash: erased %06x-%06x\n", first, first + size);
    }
}

// Tests the lock for each address, so locked sectors keep their contents while the rest of the
// chip turns to $FF.
void chip_erase()
{
    for (std::uint32_t a = 0; a < C64DTV_FLASH_SIZE; a++) {
        if (!is_locked(a)) {
            set_byte(a, 0xFF);
        }
    }
    if (c64dtvflash.log_enabled) {
        log_write_message(flash_log, "flash: chip erased\n");
    }
}

// Answers reads in the autoselect state. The fixed bytes are matched against the full address, so
// they appear in the first sector and are not mirrored in the others. What is left is either a
// sector's lock byte at offset 4 or $FF.
std::uint8_t autoselect_byte(std::uint32_t address)
{
    switch (address) {
    case 0x000000: case 0x000001:
        return 0x1F;
    case 0x000002: case 0x000003:
        return 0xC2;
    case 0x000006: case 0x000007:
        return 0x08;
    case 0x000100: case 0x000101:
        return 0xFE;
    case 0x000102:
        return 0x78;
    case 0x000103:
        return 0x36;
    case 0x000104:
        return 0x34;
    case 0x000105:
        return 0x64;
    case 0x000106:
        return 0x74;
    case 0x000107:
        return 0x76;
    case 0x000108:
        return 0x2D;
    case 0x000109:
        return 0x10;
    default:
        break;
    }
    // Offset 4 is measured from the start of the sector, with a 64 KB or an 8 KB mask. $030004
    // reports the lock of sector 3, and $1F2004 reports that of sector 32.
    bool sector_offset_4 = address < 0x1F0000 ? (address & 0xFFFF) == 4 : (address & 0x1FFF) == 4;
    if (sector_offset_4) {
        return c64dtvflash.locks[c64dtv_flash_sector_of(address)];
    }
    return 0xFF;
}

// The C64 ROMs at their C64 addresses: what the machine runs when there is no usable image.
void copy_c64_roms()
{
    // The character ROM goes in three times: at $D000, and at $1000 and $9000, where a C64's video
    // chip sees it in banks 0 and 2. Array bytes outside these ranges are not touched. The copies
    // bypass set_byte, and the caller clears the changed flag afterwards.
    std::uint8_t *a = c64dtvflash.array;
    std::memcpy(a + 0xE000, c64dtvmem_kernal_rom, sizeof c64dtvmem_kernal_rom);
    std::memcpy(a + 0xA000, c64dtvmem_basic_rom, sizeof c64dtvmem_basic_rom);
    std::memcpy(a + 0x1000, c64dtvmem_chargen_rom, sizeof c64dtvmem_chargen_rom);
    std::memcpy(a + 0x9000, c64dtvmem_chargen_rom, sizeof c64dtvmem_chargen_rom);
    std::memcpy(a + 0xD000, c64dtvmem_chargen_rom, sizeof c64dtvmem_chargen_rom);
}

void show_error(const char *text)
{
    if (c64dtv_flash_ui.error_box) {
        c64dtv_flash_ui.error_box(text);
    }
}

int set_rw(int value, void *)
{
    // Any nonzero value is stored as 1.
    c64dtvflash.rw = value ? 1 : 0;
    return 0;
}

int set_log(int value, void *)
{
    c64dtvflash.log_enabled = value ? 1 : 0;
    return 0;
}

// The row names both the variable and its setter, so a new image name passes through
// c64dtv_flash_set_image_name. A row without a name ends the table.
const resource_string_decl string_resources[] = {
    {"c64dtvromfilename", "dtvflash.bin", RES_EVENT_NO, nullptr, &c64dtvflash.image_name,
     c64dtv_flash_set_image_name, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_resources[] = {
    {"c64dtvromrw", 0, RES_EVENT_SAME, 0, &c64dtvflash.rw, set_rw, nullptr},
    {"DtvFlashLog", 0, RES_EVENT_NO, 0, &c64dtvflash.log_enabled, set_log, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// The minus form of a switch sets its resource to 1 and the plus form sets it to 0.
const option_row options[] = {
    {"-c64dtvromimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "c64dtvromfilename", nullptr, "<name>",
     "Specify name of C64DTV ROM image"},
    {"-c64dtvromrw", SET_RESOURCE, NO_ARG, nullptr, nullptr, "c64dtvromrw", 1, nullptr,
     "Enable writing to C64DTV ROM image"},
    {"+c64dtvromrw", SET_RESOURCE, NO_ARG, nullptr, nullptr, "c64dtvromrw", 0, nullptr,
     "Disable writing to C64DTV ROM image"},
    {"-dtvflashlog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvFlashLog", 1, nullptr,
     "Enable C64DTV flash chip logs"},
    {"+dtvflashlog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvFlashLog", 0, nullptr,
     "Disable C64DTV flash chip logs"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool has_name(const char *name)
{
    return name != nullptr && name[0] != '\0';
}

} // namespace

// Wraps the address into the chip first, so the result is always a valid index into the 39 locks.
int c64dtv_flash_sector_of(std::uint32_t address)
{
    address &= C64DTV_FLASH_SIZE - 1;
    if (address < 0x1F0000) {
        return static_cast<int>(address >> 16);
    }
    // Address bits 13-15 number the eight small sectors: $1F0000 gives 31, $1F6000 gives 34 and
    // $1FFFFF gives 38.
    return 31 + static_cast<int>((address >> 13) & 7);
}

// Takes one write as one command cycle. To program a byte, $AA goes to $AAA, $55 to $554, $A0 to
// $AAA and then the data to its target, which moves the state through 1, 2 and 7 and back to 0.
// Array contents change only in the program, erase and single pulse states.
void flash_store(std::uint32_t address, std::uint8_t value)
{
    dtv_flash_state &f = c64dtvflash;
    address &= C64DTV_FLASH_SIZE - 1;
    if (f.log_enabled) {
        log_write_message(flash_log, "flash_store: addr %x, value %x, mode %i\n", address, value, f.state);
    }
    // Kept so that the end of the function can tell whether this write moved the state machine.
    const int before = f.state;
    switch (f.state) {
    case FLASH_IDLE:
        if (value == 0xAA && at_aaa(address)) {
            f.state = FLASH_CMD1;
        }
        break;
    case FLASH_CMD1:
        // A wrong value or address drops the sequence, and the write that broke it is not tried as
        // a new first cycle. After a stray $AA to $AAA here, the unlock has to start again from
        // the beginning.
        f.state = (value == 0x55 && at_554(address)) ? FLASH_CMD2 : FLASH_IDLE;
        break;
    case FLASH_CMD2:
        // Idle is set first, so an unknown command or a wrong address ends the sequence without
        // further code.
        f.state = FLASH_IDLE;
        if (at_aaa(address)) {
            switch (value) {
            case 0x80:
                f.state = FLASH_ERASE_SETUP;
                break;
            case 0x90:
                f.state = FLASH_AUTOSELECT;
                break;
            case 0xA0:
                f.state = FLASH_PROGRAM;
                break;
            case 0xC0:
                f.state = FLASH_PROTECTION_REG;
                break;
            case 0xD0:
                f.state = FLASH_CONFIG_REG;
                break;
            default:
                break;
            }
        }
        break;
    case FLASH_ERASE_SETUP:
        // Erase commands need a second pair of unlock cycles after the set-up command, so five
        // cycles must match before the sixth can erase anything.
        f.state = (value == 0xAA && at_aaa(address)) ? FLASH_ERASE_CMD1 : FLASH_IDLE;
        break;
    case FLASH_ERASE_CMD1:
        f.state = (value == 0x55 && at_554(address)) ? FLASH_ERASE_CMD2 : FLASH_IDLE;
        break;
    case FLASH_ERASE_CMD2:
        // The last cycle's value picks the operation and is not tied to an unlock address. For $30
        // and $60 the address selects the sector; for $10 it plays no part.
        f.state = FLASH_IDLE;
        switch (value) {
        case 0x10:
            chip_erase();
            break;
        case 0x30:
            sector_erase(address);
            break;
        case 0x60: {
            int sector = c64dtv_flash_sector_of(address);
            // The lock stays at $FF until c64dtv_flash_reset clears it or a snapshot replaces the
            // lock table.
            f.locks[sector] = 0xFF;
            if (f.log_enabled) {
                log_write_message(flash_log, "flash: sector %i lockdown\n", sector);
            }
            break;
        }
        case 0xA0:
            if (f.log_enabled) {
                log_write_message(flash_log, "flash: entering single pulse program mode\n");
            }
            f.state = FLASH_SINGLE_PULSE;
            break;
        default:
            break;
        }
        break;
    case FLASH_AUTOSELECT:
        // Values other than $F0 are ignored in this state, so unlock cycles do not start a new
        // command until it has been left.
        if (value == 0xF0) {
            f.state = FLASH_IDLE;
        }
        break;
    case FLASH_PROGRAM:
        byte_program(address, value);
        // One unlock sequence pays for one byte; the next byte needs the whole sequence again.
        f.state = FLASH_IDLE;
        break;
    case FLASH_CONFIG_REG:
        if (f.log_enabled) {
            log_write_message(flash_log, "flash: set configuration register %02x (unimplemented)\n", value);
        }
        f.state = FLASH_IDLE;
        break;
    case FLASH_PROTECTION_REG:
        if (f.log_enabled) {
            if ((value & 0x0F) == 0 && address == 0x000100) {
                log_write_message(flash_log, "flash: lock protection register (unimplemented)\n");
            } else {
                log_write_message(flash_log, "flash: program protection register %x = %02x (unimplemented)\n",
                                  address, value);
            }
        }
        f.state = FLASH_IDLE;
        break;
    case FLASH_SINGLE_PULSE:
        // Clears bits in the same way as byte_program, but without log messages and without
        // leaving the state, so the next write programs too.
        if (!is_locked(address)) {
            set_byte(address, f.array[address] & value);
        }
        break;
    default:
        log_write_error(flash_log, "BUG: Unknown flash chip emulation state.");
        break;
    }
    // Out of the array state (or back into it) the processor's direct pages of the flash go stale.
    if (f.state != before) {
        // Changed bytes alone need no such call, because the direct pages point into the array
        // itself and see new contents at once.
        c64dtvmem_direct_invalidate();
    }
}

std::uint8_t flash_read(std::uint32_t address)
{
    address &= C64DTV_FLASH_SIZE - 1;
    if (c64dtvflash.state != FLASH_IDLE && c64dtvflash.log_enabled) {
        log_write_message(flash_log, "flash_read: addr %x, mode %i\n", address, c64dtvflash.state);
    }
    // Every other state reads the array, so a half-finished command sequence does not disturb
    // reads.
    if (c64dtvflash.state == FLASH_AUTOSELECT) {
        return autoselect_byte(address);
    }
    return c64dtvflash.array[address];
}

void c64dtv_flash_raw_store(std::uint32_t address, std::uint8_t value)
{
    // Ignores sector locks and the current command state and can turn 0 bits back into 1. It still
    // goes through set_byte, so the image counts as changed.
    set_byte(address & (C64DTV_FLASH_SIZE - 1), value);
}

std::uint8_t c64dtv_flash_raw_read(std::uint32_t address)
{
    return c64dtvflash.array[address & (C64DTV_FLASH_SIZE - 1)];
}

// Leaves the array usable whatever happens: it holds either the image file or the C64 ROMs at
// their usual addresses. The image field records which case applied, and the write-back depends on
// it.
int c64dtv_flash_load_image()
{
    dtv_flash_state &f = c64dtvflash;
    if (f.log_enabled) {
        log_write_message(flash_log, "loading ROM");
    }
    int result;
    if (!has_name(f.image_name)) {
        log_write_message(flash_log, "No C64DTV ROM image filename specified.");
        f.image = flash_image_state::none;
        result = -2;
    } else if (load_file(f.image_name, f.array, C64DTV_FLASH_SIZE, 0) < 0) {
        log_write_message(flash_log, "Reading C64DTV ROM image %s failed.", f.image_name);
        // A file that is there but unusable is never overwritten by what the array holds instead.
        f.image = hostfs_access(f.image_name, 0) == 0 ? flash_image_state::refused : flash_image_state::none;
        result = -1;
    } else {
        log_write_message(flash_log, "Read C64DTV ROM image %s.", f.image_name);
        f.image = flash_image_state::loaded;
        // The array equals the file at this point.
        f.changed = false;
        return 0;
    }
    if (f.log_enabled) {
        log_write_message(flash_log, "copy ROMs to Flash");
    }
    copy_c64_roms();
    // The fallback contents count as unchanged, so a missing image file is not created merely
    // because the machine started without it.
    f.changed = false;
    return result;
}

// Takes the case of a name whose file does not exist: the load sets none and clears changed, so
// nothing is written. Once a byte is programmed, changed is set, the file gets created here, and
// from then on the image counts as loaded.
int c64dtv_flash_write_back()
{
    dtv_flash_state &f = c64dtvflash;
    if (!f.rw || !has_name(f.image_name) || f.image == flash_image_state::refused) {
        return 0;
    }
    if (f.image != flash_image_state::loaded && !f.changed) {
        return 0;
    }
    // When the write fails, image and changed keep their values, so a later write-back tries
    // again.
    if (save_file(f.image_name, f.array, C64DTV_FLASH_SIZE) < 0) {
        log_write_message(flash_log, "Writing C64DTV ROM image %s failed.", f.image_name);
        return -1;
    }
    log_write_message(flash_log, "Wrote C64DTV ROM image %s.", f.image_name);
    // The file now holds the array.
    f.image = flash_image_state::loaded;
    f.changed = false;
    return 0;
}

// Before init it only stores the name. Afterwards it swaps images: the old one is written back,
// the new name is resolved and stored, and its file is loaded into the array.
int c64dtv_flash_set_image_name(const char *name, void *)
{
    dtv_flash_state &f = c64dtvflash;
    if (has_name(f.image_name) && has_name(name) && std::strcmp(f.image_name, name) == 0) {
        return 0;
    }
    // At start-up the name is only stored (the chip's init reads the image): a folder where no file
    // can be created must not stop the program, nor should a start create and remove files there.
    if (f.initialised && has_name(name) && util_probe_file_creatable(name) < 0) {
        return -1;
    }
    if (f.initialised) {
        // Has to come before the name is replaced, because the write-back takes its target from
        // image_name.
        c64dtv_flash_write_back();
    }
    std::string chosen = name != nullptr ? name : "";
    // A name that cannot be read as given is looked up among the system files, and the full path
    // found there replaces it. If that fails too, the name stays as typed.
    if (!chosen.empty() && !util_file_readable(chosen.c_str())) {
        std::string full;
        std::FILE *found = sysfile_open_found(chosen.c_str(), &full, "rb");
        if (found) {
            std::fclose(found);
            chosen = full;
        }
    }
    util_replace_string(&f.image_name, chosen.c_str());
    if (!f.initialised) {
        // Start-up: the chip's init reads the image.
        return 0;
    }
    int r = c64dtv_flash_load_image();
    // The machine restarts when a new image was read or the name was cleared. After a failed read
    // it keeps running.
    if (r == 0 || r == -2) {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
    }
    // A named image that could not be read is reported; the array then holds the fallback contents.
    return r == -1 ? -1 : 0;
}

void create_blank_image(const char *name, int copy_roms)
{
    if (!has_name(name)) {
        log_write_message(flash_log, "No file name given for create_blank_image.");
        show_error("No filename!");
        return;
    }
    // Probes the name before fopen, whose "wb" mode would empty an existing file.
    if (util_probe_file_creatable(name) < 0) {
        log_write_message(flash_log, "Illegal filename in create_blank_image.");
        show_error("Illegal filename!");
        return;
    }
    // One 64 KB block is written 32 times, which makes up the 2 MB.
    std::vector<std::uint8_t> block(0x10000, 0xFF);
    if (copy_roms) {
        static const struct {
            std::uint32_t first, size;
        } ranges[] = {{0xE000, 0x2000}, {0xA000, 0x2000}, {0x1000, 0x1000}, {0x9000, 0x1000}, {0xD000, 0x1000}};
        // These are the ranges that copy_c64_roms fills, but the bytes come from the current
        // array, so a loaded image passes on its own ROMs.
        for (const auto &r : ranges) {
            std::memcpy(block.data() + r.first, c64dtvflash.array + r.first, r.size);
        }
    }
    std::FILE *file = std::fopen(name, "wb");
    if (!file) {
        log_write_message(flash_log, "Error creating file %s in create_blank_image.", name);
        std::string text = std::string("Error creating file ") + name + "!";
        show_error(text.c_str());
        return;
    }
    for (int i = 0; i < 32; i++) {
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
            log_write_message(flash_log, "Error while writing to file %s in create_blank_image.", name);
            std::string text = std::string("Error writing to file ") + name + "!";
            show_error(text.c_str());
            std::fclose(file);
            return;
        }
        // The ROM ranges belong to the first block only.
        if (i == 0 && copy_roms) {
            std::memset(block.data(), 0xFF, block.size());
        }
    }
    // Buffered data may reach the disk only now, so closing can still fail, and success is
    // reported only after it.
    if (std::fclose(file) != 0) {
        log_write_message(flash_log, "Error while writing to file %s in create_blank_image.", name);
        std::string text = std::string("Error writing to file ") + name + "!";
        show_error(text.c_str());
        return;
    }
    if (c64dtv_flash_ui.info_box) {
        c64dtv_flash_ui.info_box("DTV ROM image created successfully");
    }
}

void c64dtv_flash_init()
{
    if (flash_log == LOG_ERR) {
        flash_log = log_new_handle("C64DTVFLASH");
    }
    // From here on the name setter loads images itself instead of only storing the name.
    c64dtvflash.initialised = true;
    c64dtv_flash_load_image();
    if (c64dtvflash.log_enabled) {
        log_write_message(flash_log, "END init");
    }
}

// Returns the chip to reading its array and unlocks all sectors. The array and its changed flag
// survive.
void c64dtv_flash_reset()
{
    c64dtvflash.state = FLASH_IDLE;
    // Flash pages have no direct pointers while a command is in progress, so they must be looked
    // up again now that the array is readable.
    c64dtvmem_direct_invalidate();
    std::memset(c64dtvflash.locks, 0, sizeof c64dtvflash.locks);
}

void c64dtv_flash_shutdown()
{
    // Writes the array as it stands, so the caller has to remove planted trap bytes first, as
    // c64dtvmem_shutdown does.
    c64dtv_flash_write_back();
    if (c64dtvflash.log_enabled) {
        log_write_message(flash_log, "END shutdown");
    }
}

int c64dtv_flash_resources_init()
{
    if (resource_declare_strings(string_resources) < 0) {
        return -1;
    }
    return resource_declare_ints(int_resources);
}

int c64dtv_flash_cmdline_options_init()
{
    return option_add_table(options);
}

void c64dtv_flash_resources_shutdown()
{
    // Belongs after c64dtv_flash_shutdown, whose write-back still needs the name.
    util_replace_string(&c64dtvflash.image_name, nullptr);
}

} // namespace ktr
