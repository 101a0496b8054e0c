// Flash file-system traps: the KERNAL's directory search gets one 32-byte entry per call at $0100
// (the named host file, then an empty entry, then $FF entries), and its body load copies the open
// file into RAM at the 21-bit address in $FB-$FD.
#include "dtv/c64dtvflashtrap.h"

#include <cstring>
#include <string>

#include "core/charset.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/traps.h"
#include "core/lib.h"
#include "dtv/c64dtvmem.h"
#include "dtv/c64dtvrom.h"
#include "media/hostfile.h"

namespace ktr {

// Lets the KERNAL's flash loader work on a host folder, by taking over two of its subroutine
// calls. The seek trap starts a search by opening the named file and reading its load address, and
// the body trap later copies the rest of that file into RAM. Both share the state in ft, above all
// the open file, so a body load finds data only after a search has opened it. While
// c64dtv_flash_true_fs is nonzero, both traps step aside and change nothing.
int c64dtv_flash_true_fs = 1;
char *c64dtv_fs_flash_dir = nullptr;

namespace {

// A successful search runs through the three values in order. One whose file could not be opened
// starts at ENTRY_GIVEN, so the KERNAL gets the empty entry straight away.
enum : int { FOUND = 0, ENTRY_GIVEN = 1, NO_MORE = 2 };

struct flashtrap_state {
    int search = NO_MORE;
    // The name length comes from one byte, so 255 characters and the terminator fit exactly.
    char name[256] = {};
    int name_length = 0;
    std::uint16_t load_address = 0;
    host_file_handle *file = nullptr;
};
flashtrap_state ft;

log_handle trap_log = LOG_ERR;
// Remembers the planted table so that the next install can take it out again. The table must
// outlive its installation.
const trap_record *installed = nullptr;

// Each row covers a three-byte 6502 JSR and gives the address behind it: $F77F + 3 is $F782. The
// bytes $20 $79 $F8 are JSR $F879. A row without a name ends the table.
trap_record flash_traps[] = {
    {"FlashSeekNext", 0xF77F, 0xF782, {0x20, 0x79, 0xF8}, c64dtv_flashtrap_seek_next, c64dtvrom_trap_read,
     c64dtvrom_trap_store},
    {"FlashLoadBody", 0xF7CF, 0xF7D2, {0x20, 0xE9, 0xF7}, c64dtv_flashtrap_load_body, c64dtvrom_trap_read,
     c64dtvrom_trap_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

int set_true_fs(int value, void *)
{
    c64dtv_flash_true_fs = value ? 1 : 0;
    return 0;
}

int set_fs_dir(const char *value, void *)
{
    util_replace_string(&c64dtv_fs_flash_dir, value);
    return 0;
}

const resource_string_decl string_settings[] = {
    {"FSFlashDir", ".", RES_EVENT_NO, nullptr, &c64dtv_fs_flash_dir, set_fs_dir, nullptr},
    {},
};

const resource_int_decl int_settings[] = {
    {"FlashTrueFS", 1, RES_EVENT_SAME, 0, &c64dtv_flash_true_fs, set_true_fs, nullptr},
    {},
};

const option_row options[] = {
    {"-fsflash", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "FSFlashDir", {}, "<name>",
     "Use <name> as directory for flash file system device"},
    {"-trueflashfs", SET_RESOURCE, NO_ARG, nullptr, nullptr, "FlashTrueFS", 1, nullptr,
     "Enable true hardware flash file system"},
    {"+trueflashfs", SET_RESOURCE, NO_ARG, nullptr, nullptr, "FlashTrueFS", 0, nullptr,
     "Disable true hardware flash file system"},
    {},
};

void close_file()
{
    // Clearing the pointer makes repeated calls harmless.
    if (ft.file != nullptr) {
        hostfile_close(ft.file);
        ft.file = nullptr;
    }
}

// The name as the host sees it, and whether it stays inside the folder.
host_file_handle *open_named_file()
{
    // The check runs on a converted copy, because separators and dots have to be judged as host
    // characters. ft.name itself stays in PETSCII for the open and for the directory entry.
    std::string host(ft.name);
    petscii_convert_string(host.data(), PETSCII_TO_HOST);
    if (!c64dtv_flashtrap_name_allowed(host.c_str())) {
        log_write_warning(trap_log, "Refused file name `%s'.", host.c_str());
        return nullptr;
    }
    // An empty folder setting is passed on as null, the same as one that is not set.
    const char *dir = c64dtv_fs_flash_dir != nullptr && *c64dtv_fs_flash_dir ? c64dtv_fs_flash_dir : nullptr;
    return hostfile_open(ft.name, dir, HOSTFILE_FLAG_RAW, 0, 0);
}

void start_search()
{
    // $B7 holds the length of the file name and $BB/$BC its address, the KERNAL's usual places.
    // The bytes are read as the processor sees them, through the current mapping.
    ft.name_length = c64dtvmem_read_byte(0xB7);
    const std::uint16_t at =
        static_cast<std::uint16_t>(c64dtvmem_read_byte(0xBB) | (c64dtvmem_read_byte(0xBC) << 8));
    for (int i = 0; i < ft.name_length; i++) {
        // The cast makes a name that runs past $FFFF continue at $0000.
        ft.name[i] = static_cast<char>(c64dtvmem_read_byte(static_cast<std::uint16_t>(at + i)));
    }
    ft.name[ft.name_length] = '\0';
    // An empty name is answered with the made-up entry DUMMY, without looking for a host file.
    if (ft.name_length == 0) {
        std::strcpy(ft.name, "DUMMY");
        ft.name_length = 5;
        ft.search = FOUND;
        return;
    }
    // Drops a file left over from an earlier search that no body load consumed.
    close_file();
    ft.file = open_named_file();
    if (ft.file == nullptr) {
        ft.search = ENTRY_GIVEN;
        return;
    }
    // A file shorter than its load address loads nothing and keeps the bytes it has as the address.
    std::uint8_t address[2] = {0, 0};
    // Takes the first two bytes off the file, so the body load starts at the data behind them. The
    // bytes $01 $08 give the load address $0801.
    hostfile_read(ft.file, address, 2);
    ft.load_address = static_cast<std::uint16_t>(address[0] | (address[1] << 8));
    ft.search = FOUND;
}

} // namespace

bool c64dtv_flashtrap_name_allowed(const char *host_name)
{
    if (host_name == nullptr || *host_name == '\0') {
        return false;
    }
    // Two dots are refused anywhere in the name, so a harmless name such as "a..b" is turned down
    // as well.
    if (std::strcmp(host_name, ".") == 0 || std::strstr(host_name, "..") != nullptr) {
        return false;
    }
    return std::strpbrk(host_name, "/\\:") == nullptr;
}

int c64dtv_flashtrap_resources_init()
{
    return resource_declare_strings(string_settings) < 0 ? -1 : resource_declare_ints(int_settings);
}

int c64dtv_flashtrap_cmdline_options_init()
{
    return option_add_table(options);
}

void c64dtv_flashtrap_resources_shutdown()
{
    util_replace_string(&c64dtv_fs_flash_dir, nullptr);
}

const trap_record *c64dtv_flashtrap_table()
{
    return flash_traps;
}

int c64dtv_flashtrap_install(const trap_record *table)
{
    if (trap_log == LOG_ERR) {
        trap_log = log_new_handle("FlashTrap");
    }
    // The old traps come out before new ones go in. A null or empty table therefore just removes
    // what was installed.
    if (installed != nullptr) {
        for (const trap_record *t = installed; t->name != nullptr; ++t) {
            trap_delete(t);
        }
        installed = nullptr;
    }
    if (table != nullptr && table->name != nullptr) {
        for (const trap_record *t = table; t->name != nullptr; ++t) {
            trap_insert(t);
        }
        installed = table;
    }
    return 0;
}

// Returns 0 to leave the call to the KERNAL and 1 when the entry at $0100 has been supplied.
int c64dtv_flashtrap_seek_next()
{
    if (c64dtv_flash_true_fs) {
        return 0;
    }
    // The values 0, 0, 1 in $F8-$FA mark the first step of a search. Any other values continue the
    // one in progress.
    if (c64dtvmem_read_byte(0xF8) == 0 && c64dtvmem_read_byte(0xF9) == 0 && c64dtvmem_read_byte(0xFA) == 1) {
        start_search();
    }
    std::uint8_t entry[32];
    switch (ft.search) {
    case FOUND:
        std::memset(entry, 0, sizeof entry);
        // The name field has 24 bytes. Longer names are cut, and shorter ones are padded by the
        // zeros set before.
        std::memcpy(entry, ft.name, static_cast<std::size_t>(ft.name_length < 24 ? ft.name_length : 24));
        entry[24] = 0x11;
        entry[25] = 0x10;
        entry[26] = 0x02;
        // The load address is stored low byte first.
        entry[27] = static_cast<std::uint8_t>(ft.load_address & 0xFF);
        entry[28] = static_cast<std::uint8_t>(ft.load_address >> 8);
        ft.search = ENTRY_GIVEN;
        break;
    case ENTRY_GIVEN:
        std::memset(entry, 0, sizeof entry);
        ft.search = NO_MORE;
        break;
    default:
        // This state does not advance, so further calls keep returning $FF entries until a new
        // search starts.
        std::memset(entry, 0xFF, sizeof entry);
        break;
    }
    for (int i = 0; i < 32; i++) {
        c64dtvmem_write_byte(static_cast<std::uint16_t>(0x0100 + i), entry[i]);
    }
    return 1;
}

int c64dtv_flashtrap_load_body()
{
    if (c64dtv_flash_true_fs) {
        return 0;
    }
    std::uint32_t address = c64dtvmem_read_byte(0xFB) | (c64dtvmem_read_byte(0xFC) << 8) |
                            (static_cast<std::uint32_t>(c64dtvmem_read_byte(0xFD)) << 16);
    // Without an open file nothing is copied, and the end address reported below equals the start
    // address.
    if (ft.file != nullptr) {
        std::uint8_t byte = 0;
        while (hostfile_read(ft.file, &byte, 1) == 1) {
            // Bytes go straight to physical RAM and wrap at its end, bypassing segment mapping and
            // page handlers.
            c64dtvmem_ram[address & (C64DTV_RAM_SIZE - 1)] = byte;
            address++;
        }
        close_file();
    }
    // Reports the address after the last byte where the loader and the KERNAL's LOAD callers look
    // for it. Three bytes loaded at $010801 end at $010804, so $FB-$FD become $04, $08, $01, with
    // X = $04 and Y = $08.
    c64dtvmem_write_byte(0xFB, static_cast<std::uint8_t>(address & 0xFF));
    c64dtvmem_write_byte(0xFC, static_cast<std::uint8_t>((address >> 8) & 0xFF));
    c64dtvmem_write_byte(0xFD, static_cast<std::uint8_t>((address >> 16) & 0xFF));
    maincpu_registers.x = static_cast<std::uint8_t>(address & 0xFF);
    maincpu_registers.y = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    c64dtvmem_write_byte(0xAE, static_cast<std::uint8_t>(address & 0xFF));
    c64dtvmem_write_byte(0xAF, static_cast<std::uint8_t>((address >> 8) & 0xFF));
    return 1;
}

void c64dtv_flashtrap_reset()
{
    // Ends the search but leaves an open file to c64dtv_flashtrap_close.
    ft.search = NO_MORE;
    ft.name_length = 0;
    ft.load_address = 0;
}

void c64dtv_flashtrap_close()
{
    close_file();
}

} // namespace ktr
