// IDE64: 64 KB of ROM in four 16 KB banks, 32 KB of RAM, one ATA drive on a host image file and a serial
// real-time clock, all behind registers in I/O 1.
#include "cart/ide64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "cart/carttypes.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/lib.h"
#include "core/util.h"

namespace ktr {

namespace {

constexpr int sector_size = 512;
constexpr int buffer_base = 0x0200; // the sector buffer is cartridge RAM $0200-$03FF
constexpr int clock_ram_letters = 64;

// ATA status and error bits as the drive reports them.
enum : std::uint8_t {
    STATUS_DRQ = 0x08,
    ERROR_ABORT = 0x04,
    ERROR_ID_NOT_FOUND = 0x10,
    ERROR_MEDIA = 0x44,
};

enum class transfer : int { none = 0, read = 0x20, write = 0x30, identify = 0xEC };

struct ata_registers {
    std::uint8_t error = 1;
    std::uint8_t features = 0;
    std::uint8_t sector_count = 1;
    std::uint8_t sector_number = 1;
    std::uint8_t cylinder_low = 0;
    std::uint8_t cylinder_high = 0;
    std::uint8_t drive_head = 0;
    std::uint8_t status = 0x50;
    std::uint8_t device_control = 0;
};

// The image is held by a plain descriptor: pread/pwrite keep the position with the transfer.
struct image_file {
    int fd = -1;
    ~image_file() { close(); }
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

struct ide64_state {
    // Settings.
    char *image_name = nullptr;
    char *config = nullptr; // the clock RAM: 64 letters, two per byte
    int cylinders = 256;
    int heads = 4;
    int sectors = 16;
    int autodetect = 1;

    std::array<std::uint8_t, sector_size> identify{};
    image_file image;

    ata_registers ata;
    transfer state = transfer::none;
    int sectors_left = 0;
    int position = 510;
    std::uint32_t sector = 0; // the image sector the transfer is at
    std::uint16_t write_latch = 0;
    std::uint16_t read_latch = 0;

    std::uint8_t control = 0;
    int rom_bank = 0;
    int memory_mode = 0;

    std::uint8_t clock_shift = 0;
    int clock_count = 0;
    std::uint8_t clock_command = 0;
    int clock_address = 0;
};
ide64_state ide;

// ---- IDENTIFY data ----

void put_word(int word, unsigned value)
{
    ide.identify[static_cast<std::size_t>(word) * 2] = static_cast<std::uint8_t>(value);
    ide.identify[static_cast<std::size_t>(word) * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
}

unsigned word(int w)
{
    return ide.identify[static_cast<std::size_t>(w) * 2] | ide.identify[static_cast<std::size_t>(w) * 2 + 1] << 8;
}

void put_long(int w, std::uint32_t value)
{
    put_word(w, value & 0xFFFF);
    put_word(w + 1, value >> 16);
}

std::uint32_t get_long(int w)
{
    return word(w) | static_cast<std::uint32_t>(word(w + 1)) << 16;
}

// ATA strings hold each pair of characters swapped.
void put_text(int first_word, int words, const char *text)
{
    const std::size_t length = std::strlen(text);
    for (int i = 0; i < words * 2; ++i) {
        const char c = static_cast<std::size_t>(i) < length ? text[i] : ' ';
        ide.identify[static_cast<std::size_t>(first_word) * 2 + static_cast<std::size_t>(i ^ 1)] =
            static_cast<std::uint8_t>(c);
    }
}

void build_identify()
{
    ide.identify.fill(0);
    put_word(0, 0x0040);
    put_word(1, 256);
    put_word(3, 4);
    put_word(6, 16);
    put_text(10, 10, "20030815");
    put_text(23, 4, "2");
    put_text(27, 20, "KTR IDE64 HARD DISK IMAGE");
    put_word(47, 1);
    put_word(49, 0x0200);
    put_word(53, 1);
    put_word(54, 256);
    put_word(55, 4);
    put_word(56, 16);
    put_long(57, 16384);
    put_word(59, 0x0101);
    put_long(60, 16384);
}

void set_geometry(int cylinders, int heads, int sectors, std::uint32_t total)
{
    for (int w : {1, 54}) {
        put_word(w, static_cast<unsigned>(cylinders));
    }
    for (int w : {3, 55}) {
        put_word(w, static_cast<unsigned>(heads));
    }
    for (int w : {6, 56}) {
        put_word(w, static_cast<unsigned>(sectors));
    }
    put_long(57, total);
    put_long(60, total);
    ide.cylinders = cylinders;
    ide.heads = heads;
    ide.sectors = sectors;
}

// ---- The drive ----

std::uint8_t *buffer()
{
    return cartridge_ram + buffer_base;
}

void ata_reset()
{
    ide.ata = ata_registers{};
    ide.ata.device_control = 0;
    ide.state = transfer::none;
    ide.position = 510;
    ide.sectors_left = 0;
}

void fail(std::uint8_t error)
{
    ide.state = transfer::none;
    ide.position = 510;
    ide.ata.error = error;
    ide.ata.status = static_cast<std::uint8_t>((ide.ata.status & 0x57) | 0x41);
}

// The image sector the registers name; false when it lies outside the disk the drive reports.
bool address_sector(std::uint32_t *sector)
{
    const ata_registers &a = ide.ata;
    std::uint32_t lba = 0;
    if (a.drive_head & 0x40) {
        lba = static_cast<std::uint32_t>(a.drive_head & 0x0F) << 24 | a.cylinder_high << 16 | a.cylinder_low << 8 |
              a.sector_number;
    } else {
        const unsigned cylinders = word(54);
        const unsigned heads = word(55);
        const unsigned sectors = word(56);
        const unsigned head = a.drive_head & 0x0F;
        const unsigned cylinder = a.cylinder_high << 8 | a.cylinder_low;
        if (a.sector_number < 1 || a.sector_number > sectors || head >= heads || cylinder >= cylinders) {
            return false;
        }
        lba = (cylinder * heads + head) * sectors + a.sector_number - 1;
    }
    if (lba >= get_long(57)) {
        return false;
    }
    *sector = lba;
    return true;
}

off_t offset_of(std::uint32_t sector)
{
    return static_cast<off_t>(sector) * sector_size;
}

// Reads the transfer's sector into the buffer; false (after the error) when the disk ends there or the
// image holds less.
bool read_sector()
{
    if (ide.sector >= get_long(57)) {
        fail(ERROR_ID_NOT_FOUND);
        return false;
    }
    std::memset(buffer(), 0, sector_size);
    if (pread(ide.image.fd, buffer(), sector_size, offset_of(ide.sector)) != sector_size) {
        fail(ERROR_MEDIA);
        return false;
    }
    ide.ata.status |= STATUS_DRQ;
    ide.position = 0;
    return true;
}

int count_of(std::uint8_t count)
{
    return count == 0 ? 256 : count;
}

void command(std::uint8_t cmd)
{
    ata_registers &a = ide.ata;
    switch (cmd) {
    case 0x20:
    case 0x21:
    case 0x30:
    case 0x31: {
        a.status = static_cast<std::uint8_t>((a.status & 0x56) | 0x40);
        if (!address_sector(&ide.sector)) {
            fail(ERROR_ID_NOT_FOUND);
            return;
        }
        if (cmd < 0x30 && !read_sector()) {
            return;
        }
        a.status |= STATUS_DRQ;
        ide.sectors_left = count_of(a.sector_count);
        ide.position = 0;
        ide.state = cmd < 0x30 ? transfer::read : transfer::write;
        return;
    }
    case 0x91: {
        const std::uint8_t status = static_cast<std::uint8_t>((a.status & 0x56) | 0x40);
        const std::uint32_t total = word(54) * static_cast<std::uint32_t>((a.drive_head & 0x0F) + 1) * a.sector_count;
        if (total == 0 || total > get_long(60)) {
            fail(ERROR_ABORT);
            return;
        }
        put_word(55, (a.drive_head & 0x0Fu) + 1);
        put_word(56, a.sector_count);
        put_long(57, total);
        a.status = status;
        return;
    }
    case 0xEC:
        ide.position = 0;
        a.status = static_cast<std::uint8_t>((a.status & 0x5E) | 0x48);
        std::memcpy(buffer(), ide.identify.data(), 128);
        std::memset(buffer() + 128, 0, sector_size - 128);
        ide.sectors_left = 1;
        ide.state = transfer::identify;
        return;
    default:
        fail(ERROR_ABORT);
        return;
    }
}

// One sector fewer to go; false when the transfer is over.
bool sector_done()
{
    if (--ide.sectors_left == 0) {
        ide.ata.status &= static_cast<std::uint8_t>(~STATUS_DRQ);
        ide.state = transfer::none;
        return false;
    }
    ++ide.sector;
    return true;
}

void data_read()
{
    ide.read_latch = static_cast<std::uint16_t>(buffer()[ide.position] | buffer()[ide.position + 1] << 8);
    if (ide.position < 510) {
        ide.position += 2;
        return;
    }
    if (sector_done()) {
        read_sector();
    }
}

void data_write()
{
    buffer()[ide.position] = static_cast<std::uint8_t>(ide.write_latch);
    buffer()[ide.position + 1] = static_cast<std::uint8_t>(ide.write_latch >> 8);
    if (ide.position < 510) {
        ide.position += 2;
        return;
    }
    // Below the capacity a write may extend the image.
    if (pwrite(ide.image.fd, buffer(), sector_size, offset_of(ide.sector)) != sector_size) {
        fail(ERROR_MEDIA);
        return;
    }
    if (!sector_done()) {
        return;
    }
    if (ide.sector >= get_long(57)) {
        fail(ERROR_ID_NOT_FOUND);
        return;
    }
    ide.ata.status |= STATUS_DRQ;
    ide.position = 0;
}

bool slave_selected()
{
    return (ide.ata.drive_head & 0x10) != 0;
}

// ---- The clock ----

void preset_clock()
{
    constexpr std::uint8_t preset[] = {0x80, 0x00, 0x00, 0x15, 0x08, 0x06, 0x03};
    std::memcpy(cartridge_ram, preset, sizeof preset);
}

std::uint8_t clock_ram_read(int address)
{
    const char *text = ide.config + (address & 0x1F) * 2;
    return static_cast<std::uint8_t>(((text[0] - 0x40) & 0x0F) << 4 | ((text[1] - 0x40) & 0x0F));
}

void clock_ram_write(int address, std::uint8_t value)
{
    char *text = ide.config + (address & 0x1F) * 2;
    text[0] = static_cast<char>(0x40 + (value >> 4));
    text[1] = static_cast<char>(0x40 + (value & 0x0F));
}

bool clock_burst()
{
    return (ide.clock_address & 0x20) != 0;
}

void clock_write(std::uint8_t value)
{
    ide.clock_shift = static_cast<std::uint8_t>((ide.clock_shift >> 1) | (value & 1) << 7);
    if (ide.clock_count < 17) {
        ++ide.clock_count;
    }
    if (ide.clock_count == 8) {
        ide.clock_command = ide.clock_shift;
        ide.clock_address = (ide.clock_command >> 1) & 0x1F;
        if (ide.clock_address == 31) {
            ide.clock_address = 32;
        }
        if (ide.clock_command & 1) {
            ide.clock_count = 15;
        }
    } else if (ide.clock_count == 16 && !(ide.clock_command & 1)) {
        if (ide.clock_command & 0x40) {
            clock_ram_write(ide.clock_address, ide.clock_shift);
        } else {
            cartridge_ram[ide.clock_address & 0x1F] = ide.clock_shift;
        }
        if (clock_burst()) {
            ++ide.clock_address;
        }
        ide.clock_count = 8;
    }
}

std::uint8_t clock_read()
{
    if (ide.clock_count < 17) {
        ++ide.clock_count;
    }
    std::uint8_t value = ide.clock_shift;
    if (ide.clock_count == 16 && (ide.clock_command & 1)) {
        value = (ide.clock_command & 0x40) ? clock_ram_read(ide.clock_address)
                                           : cartridge_ram[ide.clock_address & 0x1F];
        if (clock_burst()) {
            ++ide.clock_address;
        }
        ide.clock_count = 8;
    }
    ide.clock_shift = static_cast<std::uint8_t>(value >> 1);
    return value;
}

// ---- Mapping and memory ----

void apply_mapping()
{
    cartridge_set_config(4, ide.rom_bank * 8 + ide.memory_mode, 0);
}

std::size_t rom_offset(std::uint16_t addr)
{
    return (addr & 0x3FFFu) | static_cast<std::size_t>(ide.rom_bank) * 0x4000;
}

void ide64_setup(const std::uint8_t *image)
{
    cart_copy_mirrored(image, 0x10000);
    cartridge_set_config(4, 0, 0);
}

void ide64_init_config()
{
    cartridge_set_config(4, 0, 0);
    ide.control = 0;
    ide.rom_bank = 0;
    ide.memory_mode = 0;
    ide.clock_shift = 0;
    ata_reset();
    preset_clock();
}

std::uint8_t ide64_read_roml(std::uint16_t addr)
{
    return cartridge_roml[rom_offset(addr)];
}

std::uint8_t ide64_read_romh(std::uint16_t addr)
{
    return cartridge_romh[rom_offset(addr)];
}

std::uint8_t ide64_ram_read(std::uint16_t addr)
{
    return cartridge_ram[addr & 0x7FFF];
}

void ide64_ram_store(std::uint16_t addr, std::uint8_t value)
{
    cartridge_ram[addr & 0x7FFF] = value;
}

std::uint8_t register_read(std::uint16_t addr)
{
    const std::uint8_t bus = cart_bus_value();
    const int reg = addr & 0xFF;
    const ata_registers &a = ide.ata;
    switch (reg) {
    case 0x20:
        if (ide.state == transfer::read || ide.state == transfer::identify) {
            data_read();
        } else {
            ide.read_latch = bus;
        }
        return bus;
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26: {
        const std::uint8_t values[] = {a.error, a.sector_count, a.sector_number, a.cylinder_low, a.cylinder_high,
                                       a.drive_head};
        ide.read_latch = values[reg - 0x21];
        return bus;
    }
    case 0x27:
    case 0x2E:
        ide.read_latch = slave_selected() ? 0 : a.status;
        return bus;
    case 0x30:
        return static_cast<std::uint8_t>(ide.read_latch);
    case 0x31:
        return static_cast<std::uint8_t>(ide.read_latch >> 8);
    case 0x32:
        return static_cast<std::uint8_t>(0x10 | ide.rom_bank << 2 | (~ide.memory_mode & 1) << 1 |
                                         ((ide.memory_mode >> 1) & 1));
    case 0x5F:
        return (ide.control & 2) ? clock_read() : 1;
    default:
        if (reg >= 0x28 && reg <= 0x2F) {
            ide.read_latch = bus;
            return bus;
        }
        if (reg >= 0x60) {
            return cartridge_roml[rom_offset(addr)];
        }
        return bus;
    }
}

std::uint8_t ide64_read_io1(std::uint16_t addr)
{
    const int reg = addr & 0xFF;
    if ((ide.control & 1) && reg > 0x5E) {
        return cart_bus_value();
    }
    const std::uint8_t value = register_read(addr);
    if ((reg >= 0x20 && reg <= 0x37) || reg >= 0x5A) {
        cart_drive_io(IO_SOURCE_IDE64);
    }
    return value;
}

void ide64_write_io1(std::uint16_t addr, std::uint8_t value)
{
    const int reg = addr & 0xFF;
    if ((ide.control & 1) && reg > 0x5E) {
        return;
    }
    ata_registers &a = ide.ata;
    const std::uint8_t latch = static_cast<std::uint8_t>(ide.write_latch);
    switch (reg) {
    case 0x30:
        ide.write_latch = static_cast<std::uint16_t>((ide.write_latch & 0xFF00) | value);
        return;
    case 0x31:
        ide.write_latch = static_cast<std::uint16_t>((ide.write_latch & 0x00FF) | value << 8);
        return;
    case 0x20:
        if (ide.state == transfer::write) {
            data_write();
        }
        return;
    case 0x21:
        a.features = latch;
        return;
    case 0x22:
        a.sector_count = latch;
        return;
    case 0x23:
        a.sector_number = latch;
        return;
    case 0x24:
        a.cylinder_low = latch;
        return;
    case 0x25:
        a.cylinder_high = latch;
        return;
    case 0x26:
        a.drive_head = latch;
        return;
    case 0x27:
        if (!slave_selected() && ide.image.fd >= 0) {
            command(latch);
        }
        return;
    case 0x2E:
        // Letting go of the reset bit resets the drive.
        if ((a.device_control & 4) && !(value & 4)) {
            ata_reset();
        }
        ide.ata.device_control = value;
        return;
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
        ide.rom_bank = reg - 0x32;
        apply_mapping();
        return;
    case 0x5F:
        if (ide.control & 2) {
            clock_write(value);
        }
        return;
    case 0xFB:
        if (!(ide.control & 2) && (value & 2)) {
            ide.clock_count = 0;
        }
        ide.control = value;
        if (value & 1) {
            ide.memory_mode = 2;
        }
        apply_mapping();
        return;
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF: {
        constexpr int modes[] = {1, 0, 3, 2};
        ide.memory_mode = modes[reg - 0xFC];
        apply_mapping();
        return;
    }
    default:
        return;
    }
}

void ide64_detach()
{
    ide64_detach_image();
}

// ---- The image ----

// Only a regular file is used: a device or a pipe named by the setting is refused.
int open_regular(const char *name, int flags)
{
    const int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void detect_geometry()
{
    std::uint8_t h[24];
    if (pread(ide.image.fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        log_write_message(LOG_DEFAULT, "IDE64: Couldn't read disk geometry from image, using default 8MB.");
        return;
    }
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;
    std::uint32_t total = 0;
    if (std::memcmp(h, "C64-IDE V", 9) == 0) {
        cylinders = (h[16] << 8 | h[17]) + 1;
        heads = (h[18] & 0x0F) + 1;
        sectors = h[19];
    } else if (std::memcmp(h + 8, "C64 CFS V", 9) == 0) {
        if (h[4] & 0x40) {
            total = static_cast<std::uint32_t>(h[4] & 0x0F) << 24 | h[5] << 16 | h[6] << 8 | h[7];
            set_geometry(1, 1, 1, total);
            log_write_message(LOG_DEFAULT, "IDE64: LBA geometry, %lu sectors total.", static_cast<unsigned long>(total));
            return;
        }
        cylinders = (h[5] << 8 | h[6]) + 1;
        heads = (h[4] & 0x0F) + 1;
        sectors = h[7];
    } else {
        log_write_message(LOG_DEFAULT, "IDE64: Disk is not formatted, using default 8MB.");
        return;
    }
    total = static_cast<std::uint32_t>(cylinders) * static_cast<std::uint32_t>(heads) * static_cast<std::uint32_t>(sectors);
    set_geometry(cylinders, heads, sectors, total);
    log_write_message(LOG_DEFAULT, "IDE64: using %i/%i/%i CHS geometry, %lu sectors total.", cylinders, heads, sectors,
                      static_cast<unsigned long>(total));
}

// ---- Settings ----

int set_image_name(const char *value, void *)
{
    util_replace_string(&ide.image_name, value);
    return cartridge_settings_changed(32);
}

// The 64 letters are preset to 0x40 (value 0) and the text copied over them.
int set_config(const char *value, void *)
{
    std::string text(clock_ram_letters, '@');
    if (value != nullptr) {
        text.replace(0, std::min<std::size_t>(std::strlen(value), clock_ram_letters), value,
                     std::min<std::size_t>(std::strlen(value), clock_ram_letters));
    }
    util_replace_string(&ide.config, text.c_str());
    return cartridge_settings_changed(16);
}

struct geometry_row {
    int *value;
    int max;
    int word;
};

int set_geometry_value(int value, void *param)
{
    const geometry_row &row = *static_cast<const geometry_row *>(param);
    if (value < 0 || value > row.max) {
        return -1;
    }
    *row.value = value;
    put_word(row.word, static_cast<unsigned>(value));
    return 0;
}

int set_autodetect(int value, void *)
{
    ide.autodetect = value != 0 ? 1 : 0;
    return 0;
}

const geometry_row cylinders_row{&ide.cylinders, 1024, 54};
const geometry_row heads_row{&ide.heads, 16, 55};
const geometry_row sectors_row{&ide.sectors, 63, 56};

void *param_of(const geometry_row &row)
{
    return const_cast<geometry_row *>(&row);
}

const resource_string_decl string_settings[] = {
    {"IDE64Image", "ide.hdd", RES_EVENT_NO, nullptr, &ide.image_name, set_image_name, nullptr},
    {"IDE64Config", "", RES_EVENT_NO, nullptr, &ide.config, set_config, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"IDE64Cylinders", 256, RES_EVENT_NO, 0, &ide.cylinders, set_geometry_value, param_of(cylinders_row)},
    {"IDE64Heads", 4, RES_EVENT_NO, 0, &ide.heads, set_geometry_value, param_of(heads_row)},
    {"IDE64Sectors", 16, RES_EVENT_NO, 0, &ide.sectors, set_geometry_value, param_of(sectors_row)},
    {"IDE64AutodetectSize", 1, RES_EVENT_NO, 0, &ide.autodetect, set_autodetect, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row ide64_options[] = {
    {"-IDE64image", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "IDE64Image", {}, "<name>",
     "Specify name of IDE64 image file"},
    {"-IDE64cyl", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "IDE64Cylinders", {}, "<value>",
     "Set number of cylinders for the IDE64 emulation"},
    {"-IDE64hds", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "IDE64Heads", {}, "<value>",
     "Set number of heads for the IDE64 emulation"},
    {"-IDE64sec", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "IDE64Sectors", {}, "<value>",
     "Set number of sectors for the IDE64 emulation"},
    {"-IDE64autosize", SET_RESOURCE, NO_ARG, nullptr, nullptr, "IDE64AutodetectSize", 1, {},
     "Autodetect geometry of formatted images"},
    {"+IDE64autosize", SET_RESOURCE, NO_ARG, nullptr, nullptr, "IDE64AutodetectSize", 0, {},
     "Do not autodetect geometry of formatted images"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

constexpr expport_claim_record claim_ide64{"IDE64", 1, 1};

} // namespace

int ide64_register_resources()
{
    build_identify();
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

int ide64_register_options()
{
    return option_add_table(ide64_options);
}

void ide64_attach_image()
{
    ide64_detach_image();
    const char *name = ide.image_name != nullptr ? ide.image_name : "";
    int fd = open_regular(name, O_RDWR);
    if (fd < 0) {
        fd = open_regular(name, O_RDWR | O_CREAT | O_EXCL);
    }
    if (fd < 0) {
        fd = open_regular(name, O_RDONLY);
    }
    if (fd < 0) {
        log_write_message(LOG_DEFAULT, "IDE64: Cannot use image file `%s'. NO DRIVE EMULATION!", name);
        return;
    }
    ide.image.fd = fd;
    log_write_message(LOG_DEFAULT, "IDE64: Using imagefile `%s'.", name);
    if (ide.autodetect) {
        detect_geometry();
    }
}

void ide64_detach_image()
{
    ide.image.close();
}

const cart_type_ops cart_ide64_ops{
    .type = CARTRIDGE_IDE64,
    .claim = &claim_ide64,
    .setup = ide64_setup,
    .init_config = ide64_init_config,
    .detach = ide64_detach,
    .read_io1 = ide64_read_io1,
    .write_io1 = ide64_write_io1,
    .read_roml = ide64_read_roml,
    .read_romh = ide64_read_romh,
    .ultimax_low_read = ide64_ram_read,
    .ultimax_low_store = ide64_ram_store,
    .ultimax_a000_read = ide64_read_romh,
    .ultimax_c000_read = ide64_ram_read,
    .ultimax_c000_store = ide64_ram_store,
};

} // namespace ktr
