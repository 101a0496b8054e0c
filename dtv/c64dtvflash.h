// DTV flash chip and flash image: the 2 MB flash ROM with its command state machine (unlock
// cycles, byte program, sector and chip erase, sector lockdown, autoselect), the raw image file it
// is read from and written back to, and the creation of blank image files.
//
// Sectors: 0-30 are 64 KB ($000000-$1EFFFF), 31-38 are 8 KB ($1F0000-$1FFFFF).
#pragma once

#include <cstdint>

namespace ktr {

inline constexpr std::uint32_t C64DTV_FLASH_SIZE = 0x200000;
inline constexpr int C64DTV_FLASH_SECTORS = 39;

// Command states.
enum : int {
    FLASH_IDLE = 0,             // read array
    FLASH_CMD1 = 1,             // first unlock cycle seen
    FLASH_CMD2 = 2,             // unlocked, waiting for a command
    FLASH_ERASE_SETUP = 3,      // erase set-up seen
    FLASH_ERASE_CMD1 = 4,       // erase: first unlock cycle seen
    FLASH_ERASE_CMD2 = 5,       // erase: unlocked, waiting for the erase command
    FLASH_AUTOSELECT = 6,       // identification bytes
    FLASH_PROGRAM = 7,          // byte program: waiting for the byte
    FLASH_CONFIG_REG = 8,       // configuration register: waiting for the value
    FLASH_PROTECTION_REG = 9,   // protection register: waiting for the value
    FLASH_SINGLE_PULSE = 10,    // every write programs a byte, until a reset
};

// What the image file holds compared with the array, for the write-back.
enum class flash_image_state {
    none,    // no image was read (no name, or no such file): the array holds other contents
    loaded,  // the named file was read into the array
    refused, // a file of that name exists but could not be used (unreadable, not 2 MB)
};

struct dtv_flash_state {
    int state = FLASH_IDLE;
    std::uint8_t locks[C64DTV_FLASH_SECTORS] = {}; // 0 unlocked, $FF locked
    std::uint8_t array[C64DTV_FLASH_SIZE] = {};
    char *image_name = nullptr; // setting c64dtvromfilename
    int rw = 0;                 // setting c64dtvromrw
    int log_enabled = 0;        // setting DtvFlashLog
    flash_image_state image = flash_image_state::none;
    bool changed = false;       // the array changed since it was read or written
    bool initialised = false;   // c64dtv_flash_init has run (the name setter then loads)
};
extern dtv_flash_state c64dtvflash;

// Message boxes for create_blank_image; the user interface installs them (null: log only).
struct c64dtv_flash_ui_hooks {
    void (*error_box)(const char *text) = nullptr;
    void (*info_box)(const char *text) = nullptr;
};
extern c64dtv_flash_ui_hooks c64dtv_flash_ui;

// One bus write and one bus read of the chip (address 0-$1FFFFF).
void flash_store(std::uint32_t address, std::uint8_t value);
std::uint8_t flash_read(std::uint32_t address);

// The array without the command state machine (monitor banks, flash traps).
void c64dtv_flash_raw_store(std::uint32_t address, std::uint8_t value);
std::uint8_t c64dtv_flash_raw_read(std::uint32_t address);

int c64dtv_flash_sector_of(std::uint32_t address);

void c64dtv_flash_init();
void c64dtv_flash_reset();
void c64dtv_flash_shutdown();

// 0 when the image was read, -1 when reading failed, -2 when no name is set. After a failure the
// C64 ROM images of the memory model are copied to their C64 addresses in the array.
int c64dtv_flash_load_image();

// Writes the array to the image file when writing is on and the file has something to receive:
// the array was read from it or has changed, and the file was not refused. 0 when written or
// nothing was due, -1 when the write failed.
int c64dtv_flash_write_back();

// Setter of c64dtvromfilename.
int c64dtv_flash_set_image_name(const char *name, void *param);

// Creates a 2 MB image file of $FF bytes; with copy_roms the KERNAL, BASIC and character ROM
// ranges of the current array go into its first 64 KB block.
void create_blank_image(const char *name, int copy_roms);

int c64dtv_flash_resources_init();
int c64dtv_flash_cmdline_options_init();
void c64dtv_flash_resources_shutdown();

} // namespace ktr
