// MMC64: BIOS flash, the SPI card protocol on a raw card image, the control and unlock registers,
// the clock port, the expansion-port claim, and the settings and options.
#include "cart/mmc64.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cart/expport.h"
#include "cart/cartridge.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/util.h"

namespace ktr {

namespace {

// Serves register, ROML and clock port accesses from the single mmc record. Bytes written to the
// data register pass through spi_write, which gathers them into a command; execute_command then
// sets the card state, and that state decides what later spi_read calls return and whether written
// bytes go to the card image. The control register decides whether ROML shows the BIOS. The unit
// becomes active through the MMC64 setting, which claims the port and loads the BIOS and the card,
// so the BIOS name has to be set before it.
constexpr int BIOS_SIZE = 0x2000;

// spi_read answers by this state, and spi_write takes data instead of commands while it is
// CARD_WRITE or CARD_WRITE_DISCARDED. CARD_READ_NO_DATA and CARD_WRITE_DISCARDED run the same byte
// sequence as their partners without touching the image.
enum card_state : int {
    CARD_IDLE = 0,
    CARD_RESET_RESPONSE = 1,
    CARD_INIT_RESPONSE = 2,
    CARD_READ = 3,
    CARD_READ_NO_DATA = 4,
    CARD_WRITE = 5,
    CARD_WRITE_DISCARDED = 6,
    CARD_WRITE_DONE = 7,
};

constexpr std::uint8_t CTRL_DISABLED = 0x80;
constexpr std::uint8_t CTRL_READ_TRIGGER = 0x40;
constexpr std::uint8_t CTRL_FLASH = 0x10;
constexpr std::uint8_t CTRL_CLOCKPORT_DF22 = 0x08;
constexpr std::uint8_t CTRL_ID = 0x02;
constexpr std::uint8_t CTRL_BIOS_OFF = 0x01;

struct mmc64_state {
    int enabled = 0;
    int read_only = 0;
    int flash_jumper = 0;
    int revision = 0;
    int bios_write = 0;
    char *bios_name = nullptr;
    char *card_name = nullptr;

    std::array<std::uint8_t, BIOS_SIZE + 2> bios{};
    int bios_offset = 0;
    bool bios_changed = false;

    // The card image: a regular file, its size fixed while it is open, and the current position.
    int card_fd = -1;
    off_t card_size = 0;
    off_t card_pos = 0;
    // True while the image could only be opened for reading; set_read_only then refuses any change
    // until close_all clears it.
    bool forced_read_only = false;

    std::uint8_t control = 0;
    // Set by the 0x55, 0xAA pair in write_id and used up by the next control write that is
    // accepted.
    bool unlocked = false;
    std::uint8_t last_id_write = 0;
    int clockport_base = 0xDE02;
    bool clockport_enabled = true;

    int state = CARD_IDLE;
    // Byte 0 is the leading 0xFF, byte 1 the command, bytes 2 to 5 the argument with the high byte
    // first.
    std::array<std::uint8_t, 10> command{};
    int command_count = 0;
    std::uint32_t block_size = 512;
    std::uint32_t read_counter = 0;
    int write_phase = 0;
    std::uint32_t write_counter = 0;
    int reset_counter = 0;

    log_handle log = LOG_DEFAULT;
};
mmc64_state mmc;

expport_claim_record claim_record = {"MMC64", 1, 0};

bool card_present()
{
    return mmc.card_fd >= 0;
}

std::uint8_t status()
{
    // The bits do not overlap, so adding works like OR: jumper set, read-only and no card give
    // 0x20 + 0x10 + 0x08 + 0x06 = 0x3E. This relies on flash_jumper being 0 or 1, which its setter
    // ensures.
    return static_cast<std::uint8_t>((mmc.flash_jumper << 5) + (mmc.read_only != 0 ? 0x10 : 0) +
                                     (card_present() ? 0 : 0x08) + 0x06);
}

void set_exrom(int asserted)
{
    cart_machine.set_lines(cart_machine.game_asserted(), asserted);
    cart_machine.apply_pla_config();
}

// The register state every reset (and the card's reset command) puts back; the card state stays.
void register_reset()
{
    mmc.clockport_enabled = true;
    mmc.clockport_base = 0xDE02;
    mmc.control = 0;
    mmc.reset_counter = 0;
    mmc.write_counter = 0;
    mmc.block_size = 512;
    mmc.command_count = 0;
    if (mmc.enabled != 0) {
        set_exrom(1);
    }
}

void close_card()
{
    if (mmc.card_fd >= 0) {
        ::close(mmc.card_fd);
        mmc.card_fd = -1;
    }
    mmc.card_size = 0;
    mmc.card_pos = 0;
}

// Opens the card image; only a regular file is taken (a device or a pipe is no card).
int open_card(int flags)
{
    // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one, since the file type is only checked afterwards.
    const int fd = ::open(mmc.card_name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    mmc.card_fd = fd;
    mmc.card_size = st.st_size;
    mmc.card_pos = 0;
    return 0;
}

// Each refusal says why: the BIOS is the one file the cartridge cannot run without.
int load_bios()
{
    if (mmc.bios_name == nullptr || mmc.bios_name[0] == '\0') {
        log_write_error(mmc.log, "The MMC64 needs its BIOS file: name it with -mmc64bios before -mmc64 "
                                 "(setting MMC64BIOSfilename).");
        return -1;
    }
    std::FILE *f = std::fopen(mmc.bios_name, "rb");
    if (f == nullptr) {
        log_write_error(mmc.log, "Cannot open the MMC64 BIOS file `%s': %s.", mmc.bios_name, std::strerror(errno));
        return -1;
    }
    const long length = util_file_length(f);
    const bool sized = length == BIOS_SIZE || length == BIOS_SIZE + 2;
    const bool ok = sized && std::fread(mmc.bios.data(), 1, static_cast<std::size_t>(length), f) ==
                                 static_cast<std::size_t>(length);
    std::fclose(f);
    if (!sized) {
        log_write_error(mmc.log, "The MMC64 BIOS file `%s' holds %ld bytes; %d (or %d with a load address) expected.",
                        mmc.bios_name, length, BIOS_SIZE, BIOS_SIZE + 2);
        return -1;
    }
    if (!ok) {
        log_write_error(mmc.log, "Cannot read the MMC64 BIOS file `%s'.", mmc.bios_name);
        return -1;
    }
    // A two-byte load address stays in the buffer and is skipped on access, so saving writes the
    // file back in the layout it had.
    mmc.bios_offset = length == BIOS_SIZE + 2 ? 2 : 0;
    mmc.bios_changed = false;
    return 0;
}

// Only the BIOS decides success. A card image that cannot be opened leaves the slot empty, and the
// cartridge still runs.
int load()
{
    if (load_bios() < 0) {
        return -1;
    }
    close_card();
    if (mmc.card_name == nullptr || mmc.card_name[0] == '\0') {
        return 0;
    }
    if (open_card(O_RDWR) == 0) {
        mmc.forced_read_only = false;
    } else if (open_card(O_RDONLY) == 0) {
        mmc.read_only = 1;
        mmc.forced_read_only = true;
    }
    mmc64_reset();
    return 0;
}

void close_all()
{
    close_card();
    mmc.forced_read_only = false;
    // The changed mark is cleared only after a successful save; a failed one leaves it set. The
    // length is 8192 or 8194 bytes, load address included.
    if (mmc.bios_changed && mmc.bios_write != 0 &&
        save_file(mmc.bios_name, mmc.bios.data(), static_cast<std::size_t>(mmc.bios_offset + BIOS_SIZE)) == 0) {
        mmc.bios_changed = false;
    }
}

std::uint8_t &bios_byte(std::uint16_t addr)
{
    // The mask maps $8000-$9FFF to 0-0x1FFF: with a load address, $9FFF gives 2 + 8191 = 8193, the
    // last byte of the buffer.
    return mmc.bios[static_cast<std::size_t>(mmc.bios_offset + (addr & 0x1FFF))];
}

// ---- The card ---------------------------------------------------------------------------------

bool card_seek(std::uint32_t address)
{
    // Only inside the image: the card never grows the host file.
    if (!card_present() || static_cast<off_t>(address) > mmc.card_size) {
        return false;
    }
    // An address equal to the size is accepted; reads there give 0 and writes are dropped.
    mmc.card_pos = static_cast<off_t>(address);
    return true;
}

// Past the end, without a card or in CARD_READ_NO_DATA the byte is 0, yet the position still moves
// on, so the block keeps its length.
std::uint8_t card_read_byte()
{
    std::uint8_t value = 0;
    if (card_present() && mmc.state == CARD_READ && mmc.card_pos < mmc.card_size) {
        if (pread(mmc.card_fd, &value, 1, mmc.card_pos) != 1) {
            value = 0;
        }
    }
    mmc.card_pos++;
    return value;
}

void card_write_byte(std::uint8_t value)
{
    if (card_present() && mmc.card_pos < mmc.card_size) {
        if (pwrite(mmc.card_fd, &value, 1, mmc.card_pos) != 1) {
            log_write_message(mmc.log, "Writing the card image failed: %s.", std::strerror(errno));
        }
    }
    mmc.card_pos++;
}

void execute_command()
{
    const std::array<std::uint8_t, 10> &c = mmc.command;
    log_write_message(mmc.log, "Executing CMD %02x %02x %02x %02x %02x %02x %02x %02x %02x", c[0], c[1], c[2], c[3],
                      c[4], c[5], c[6], c[7], c[8]);
    // For example, bytes 00 00 02 00 give 0x200, a block size or byte address of 512.
    const std::uint32_t argument = static_cast<std::uint32_t>(c[2]) << 24 | static_cast<std::uint32_t>(c[3]) << 16 |
                                   static_cast<std::uint32_t>(c[4]) << 8 | c[5];
    switch (c[1]) {
    case 0x40:
        log_write_message(mmc.log, "CMD Reset received");
        // register_reset leaves the card state alone, so the response state is set after it; the
        // call also returns the block size to 512 and clears the control register.
        register_reset();
        mmc.state = CARD_RESET_RESPONSE;
        break;
    case 0x41:
        log_write_message(mmc.log, "CMD Init received");
        mmc.state = CARD_INIT_RESPONSE;
        break;
    case 0x4C:
        log_write_message(mmc.log, "CMD Stop received");
        mmc.state = CARD_IDLE;
        break;
    case 0x50:
        log_write_message(mmc.log, "CMD Set Block Size received");
        mmc.block_size = argument;
        mmc.state = CARD_IDLE;
        break;
    case 0x51:
        log_write_message(mmc.log, "CMD Block Read received");
        mmc.read_counter = 0;
        if (!card_present()) {
            mmc.state = CARD_READ_NO_DATA;
        } else {
            log_write_message(mmc.log, "Address: %08x", argument);
            mmc.state = card_seek(argument) ? CARD_READ : CARD_READ_NO_DATA;
        }
        break;
    case 0x58:
        log_write_message(mmc.log, "CMD Block Write received");
        mmc.write_phase = 0;
        // spi_write stores a byte before it compares the count, so a block size of 0 must not
        // reach CARD_WRITE.
        if (!card_present() || mmc.block_size == 0) {
            mmc.state = CARD_WRITE_DISCARDED;
        } else {
            log_write_message(mmc.log, "Address: %08x", argument);
            // A refused write still enters a write state, so its data bytes are swallowed and not
            // taken for commands.
            mmc.state = card_seek(argument) && mmc.read_only == 0 ? CARD_WRITE : CARD_WRITE_DISCARDED;
        }
        break;
    case 0xFF:
        log_write_message(mmc.log, "Hard reset received");
        mmc.state = CARD_IDLE;
        break;
    default:
        break;
    }
    mmc.command_count = 0;
}

void spi_write(std::uint8_t value)
{
    // The phases wait for the 0xFE start byte, take block_size data bytes, then swallow two
    // trailing bytes. With 512-byte blocks that is 1 + 512 + 2 = 515 writes before
    // CARD_WRITE_DONE.
    if (mmc.state == CARD_WRITE || mmc.state == CARD_WRITE_DISCARDED) {
        switch (mmc.write_phase) {
        case 0:
            if (value == 0xFE) {
                mmc.write_phase = 1;
                mmc.write_counter = 0;
            }
            break;
        case 1:
            if (mmc.state == CARD_WRITE) {
                card_write_byte(value);
            }
            if (++mmc.write_counter >= mmc.block_size) {
                mmc.write_phase = 2;
            }
            break;
        case 2:
            mmc.write_phase = 3;
            break;
        default:
            mmc.state = CARD_WRITE_DONE;
            break;
        }
        return;
    }
    if (mmc.command_count == 0) {
        if (value == 0xFF) {
            mmc.command[0] = value;
            mmc.command_count = 1;
        }
        return;
    }
    // A second 0xFF cancels the first, so a command begins only when another value directly
    // follows a counted 0xFF. Later bytes may be 0xFF, as the check applies at count 1 only.
    if (mmc.command_count == 1 && value == 0xFF) {
        mmc.command_count = 0;
        return;
    }
    mmc.command[static_cast<std::size_t>(mmc.command_count++)] = value;
    // Set Block Size runs after 9 bytes, the other commands after 10, so the index never passes
    // the end of the array.
    if ((mmc.command_count == 9 && mmc.command[1] == 0x50) || mmc.command_count == 10) {
        execute_command();
    }
}

std::uint8_t block_read_byte()
{
    const std::uint32_t n = mmc.block_size;
    std::uint32_t &k = mmc.read_counter;
    if ((mmc.control & CTRL_READ_TRIGGER) == 0) {
        if (k != n + 2) {
            ++k;
        }
        if (k == n + 1) {
            return 0;
        }
        if (k == n + 2) {
            return 1;
        }
        if (k == 1) {
            return 0xFE;
        }
        return card_read_byte();
    }
    // With the trigger bit the start byte shows twice. For n = 512, reads 1 and 2 give 0xFE, 3 to
    // 514 the 512 data bytes, 515 gives 0, 516 gives 1, and from 517 on, where the counter stops,
    // 0.
    if (k != n + 5) {
        ++k;
    }
    if (k == n + 3 || k == n + 5) {
        return 0;
    }
    if (k == n + 4) {
        return 1;
    }
    if (k == 1 || k == 2) {
        return 0xFE;
    }
    return card_read_byte();
}

std::uint8_t spi_read()
{
    switch (mmc.state) {
    case CARD_RESET_RESPONSE: {
        static constexpr std::uint8_t responses[6] = {0, 1, 1, 0, 1, 1};
        log_write_message(mmc.log, "Card Reset Response!");
        const int n = mmc.reset_counter;
        log_write_message(mmc.log, "Reset %d", n);
        mmc.reset_counter = n == 5 ? 0 : n + 1;
        return responses[n];
    }
    case CARD_INIT_RESPONSE:
        log_write_message(mmc.log, "SPI Card Init Response!");
        return 0;
    case CARD_READ:
    case CARD_READ_NO_DATA:
        return block_read_byte();
    case CARD_WRITE_DONE:
        // The 0xFF is given once; after it the card is idle and reads give 0.
        mmc.state = CARD_IDLE;
        return 0xFF;
    default:
        return 0;
    }
}

void write_control(std::uint8_t value)
{
    // While the unit is disabled, writes are ignored here; write_id still works and can bring the
    // register back with 0x0A, 0x1C.
    if ((mmc.control & CTRL_DISABLED) != 0) {
        return;
    }
    if (mmc.unlocked && (value & 0x80) != 0) {
        log_write_message(mmc.log, "disabling MMC64");
        mmc.control |= CTRL_DISABLED;
        set_exrom(0);
    }
    // The unlock lasts for one control write, whether or not that write used it.
    mmc.unlocked = false;
    // Bit 7 is left out, as only the unlocked path above may set it. Without the jumper the flash
    // bit keeps its old value: from 0, writing 0x51 stores 0x51 & 0x6F = 0x41.
    constexpr std::uint8_t plain = 0x40 | 0x20 | 0x04 | 0x02 | CTRL_CLOCKPORT_DF22 | CTRL_BIOS_OFF;
    const std::uint8_t kept = mmc.flash_jumper != 0 ? plain | CTRL_FLASH : plain;
    mmc.control = static_cast<std::uint8_t>((mmc.control & ~kept) | (value & kept));
    mmc.clockport_base = (value & CTRL_CLOCKPORT_DF22) != 0 ? 0xDF22 : 0xDE02;
    set_exrom((value & CTRL_BIOS_OFF) != 0 ? 0 : 1);
}

void write_id(std::uint8_t value)
{
    const std::uint8_t previous = mmc.last_id_write;
    mmc.last_id_write = value;
    if (previous == 0x55 && value == 0xAA) {
        log_write_message(mmc.log, "bit 7 unlocked");
        mmc.unlocked = true;
    } else if (previous == 0x0A && value == 0x1C) {
        mmc.control &= static_cast<std::uint8_t>(~CTRL_DISABLED);
        set_exrom(1);
    }
}

// ---- Settings ---------------------------------------------------------------------------------

int set_enabled(int value, void *)
{
    const int on = value != 0 ? 1 : 0;
    if (on == mmc.enabled) {
        return 0;
    }
    if (on != 0) {
        // The claim fails, after its message, while another device holds ROML.
        if (cart_machine.claim(&claim_record) < 0) {
            return -1;
        }
        // The BIOS may fail to load, and the claim must then be given back or the port would stay
        // taken by a unit that is off.
        if (load() < 0) {
            cart_machine.release(&claim_record);
            return -1;
        }
        machine_request_reset(1);
        mmc.enabled = 1;
        set_exrom(1);
        return 0;
    }
    close_all();
    machine_request_reset(1);
    cart_machine.release(&claim_record);
    mmc.enabled = 0;
    set_exrom(0);
    return 0;
}

int set_read_only(int value, void *)
{
    if (mmc.forced_read_only) {
        mmc.read_only = 1;
        return -1;
    }
    mmc.read_only = value != 0 ? 1 : 0;
    return 0;
}

int set_flash_jumper(int value, void *)
{
    mmc.flash_jumper = value != 0 ? 1 : 0;
    return 0;
}

int store_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

int set_name(char **slot, const char *name, bool reset)
{
    const char *now = *slot != nullptr ? *slot : "";
    const char *next = name != nullptr ? name : "";
    if (std::strcmp(now, next) == 0) {
        return 0;
    }
    // Checked before anything is closed, so a refused name leaves the running cartridge as it was.
    // An empty name skips the check.
    if (next[0] != '\0' && util_probe_file_creatable(next) < 0) {
        return -1;
    }
    if (mmc.enabled == 0) {
        util_replace_string(slot, next);
        return 0;
    }
    // Closing must come before the new name is stored, since a changed BIOS is saved under the
    // name still in the slot.
    close_all();
    util_replace_string(slot, next);
    // This reads the BIOS again too, even when only the card changed, so flash changes that were
    // not saved give way to the file's contents.
    load();
    if (reset) {
        machine_request_reset(1);
    }
    return 0;
}

int set_bios_name(const char *name, void *)
{
    return set_name(&mmc.bios_name, name, true);
}

int set_card_name(const char *name, void *)
{
    return set_name(&mmc.card_name, name, false);
}

const resource_string_decl string_settings[] = {
    {"MMC64BIOSfilename", "", RES_EVENT_NO, nullptr, &mmc.bios_name, set_bios_name, nullptr},
    {"MMC64imagefilename", "", RES_EVENT_NO, nullptr, &mmc.card_name, set_card_name, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"MMC64", 0, RES_EVENT_STRICT, 0, &mmc.enabled, set_enabled, nullptr},
    {"MMC64_RO", 0, RES_EVENT_NO, 0, &mmc.read_only, set_read_only, nullptr},
    {"MMC64_flashjumper", 0, RES_EVENT_NO, 0, &mmc.flash_jumper, set_flash_jumper, nullptr},
    {"MMC64_revision", 0, RES_EVENT_NO, 0, &mmc.revision, store_int, &mmc.revision},
    {"MMC64_bios_write", 0, RES_EVENT_NO, 0, &mmc.bios_write, store_int, &mmc.bios_write},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row mmc64_options[] = {
    {"-mmc64", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MMC64", 1, {}, "Enable the MMC64 expansion"},
    {"+mmc64", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MMC64", 0, {}, "Disable the MMC64 expansion"},
    {"-mmc64bios", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "MMC64BIOSfilename", {}, "<name>",
     "Specify name of MMC64 BIOS image"},
    {"-mmc64image", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "MMC64imagefilename", {}, "<name>",
     "Specify name of MMC64 image"},
    {"-mmc64readonly", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MMC64_RO", 1, {}, "Set the MMC64 card to read-only"},
    {"-mmc64readwrite", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MMC64_RO", 0, {},
     "Set the MMC64 card to read/write"},
    {"-mmc64bioswrite", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MMC64_bios_write", 1, {},
     "Save the MMC64 bios when changed"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

} // namespace

int mmc64_register_resources()
{
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void mmc64_free_resources()
{
    util_replace_string(&mmc.bios_name, nullptr);
    util_replace_string(&mmc.card_name, nullptr);
}

int mmc64_register_options()
{
    return option_add_table(mmc64_options);
}

void mmc64_init()
{
    if (mmc.log == LOG_DEFAULT) {
        mmc.log = log_new_handle("MMC64");
    }
}

void mmc64_reset()
{
    register_reset();
}

bool mmc64_enabled()
{
    return mmc.enabled != 0;
}

std::uint8_t mmc64_read_io2(std::uint16_t addr)
{
    switch (addr & 3) {
    case 0:
        return spi_read();
    case 1:
        return mmc.control;
    case 2:
        return status();
    default:
        // The CTRL_ID bit selects what is shown: 0x64 when clear, the revision when set (1 for
        // revision 0, otherwise 2).
        if ((mmc.control & CTRL_ID) == 0) {
            return 0x64;
        }
        return mmc.revision == 0 ? 1 : 2;
    }
}

void mmc64_write_io2(std::uint16_t addr, std::uint8_t value)
{
    switch (addr & 3) {
    case 0:
        if ((mmc.control & CTRL_DISABLED) == 0) {
            spi_write(value);
        }
        break;
    case 1:
        write_control(value);
        break;
    case 2:
        break;
    default:
        write_id(value);
        break;
    }
}

void mmc64_write_clockport_control(std::uint8_t value)
{
    mmc.clockport_enabled = (value & 1) != 0;
}

int mmc64_clockport_base()
{
    return mmc.clockport_base;
}

bool mmc64_clockport_enabled()
{
    return mmc.clockport_enabled;
}

std::uint8_t mmc64_read_roml(std::uint16_t addr)
{
    // Either bit hides the BIOS, and the address then reads as if no cartridge were there.
    if ((mmc.control & (CTRL_DISABLED | CTRL_BIOS_OFF)) != 0) {
        return cart_machine.read_no_cart(addr);
    }
    return bios_byte(addr);
}

void mmc64_write_roml(std::uint16_t addr, std::uint8_t value)
{
    // Flashing needs a visible BIOS, the jumper and the control bit together. Only a byte that
    // differs sets bios_changed, so rewriting equal contents causes no save.
    if ((mmc.control & (CTRL_DISABLED | CTRL_BIOS_OFF)) == 0 && mmc.flash_jumper != 0 &&
        (mmc.control & CTRL_FLASH) != 0 && bios_byte(addr) != value) {
        bios_byte(addr) = value;
        mmc.bios_changed = true;
        return;
    }
    cart_machine.write_no_cart(addr, value);
}

void mmc64_refresh_after_rebuild()
{
    // Clearing the register turns both hiding bits off, which matches the EXROM line asserted
    // next: the BIOS shows again.
    mmc.control = 0;
    set_exrom(1);
}

int mmc64_save_at_exit()
{
    close_all();
    return 0;
}

} // namespace ktr
