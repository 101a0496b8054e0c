// CRT cartridge files: reads the big-endian header and CHIP packets into the work buffer. Every copy is
// bounded by the type's image area; a short read or a bad packet refuses the whole file.
#include "cart/crt.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cart/cartridge.h"
#include "cart/cartridge_claims.h"
#include "core/log.h"
#include "core/resources.h"

namespace ktr {

namespace {

constexpr char signature[] = "C64 CARTRIDGE   ";
constexpr int header_size = 64;
constexpr int packet_header_size = 16;
// The generic types' image: the $8000 chip at 0, the $E000 chip at 0x2000.
constexpr std::size_t generic_area = 0x4000;

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct chip_header {
    int bank = 0;
    int address = 0;
    int size = 0;
};

struct crt_reader {
    std::FILE *file;
    const char *name;

    // False at the end of the file (no further packet).
    bool next_packet(chip_header &chip)
    {
        std::uint8_t h[packet_header_size];
        if (std::fread(h, 1, sizeof h, file) != sizeof h) {
            return false;
        }
        chip.bank = h[10] << 8 | h[11];
        chip.address = h[12] << 8 | h[13];
        chip.size = h[14] << 8 | h[15];
        return true;
    }

    int read_into(std::span<std::uint8_t> image, std::size_t offset, std::size_t size, std::size_t area)
    {
        if (offset + size > area || offset + size > image.size()) {
            log_write_error(LOG_DEFAULT, "Cartridge file `%s': a chip does not fit the cartridge's ROM.", name);
            return -1;
        }
        if (std::fread(image.data() + offset, 1, size, file) != size) {
            log_write_error(LOG_DEFAULT, "Cartridge file `%s' is too short: a chip's data ends early.", name);
            return -1;
        }
        return 0;
    }

    int fail(const char *what)
    {
        log_write_error(LOG_DEFAULT, "Cartridge file `%s': %s", name, what);
        return -1;
    }
};

// Hardware type 0: the chips decide between 8 KB, 16 KB and Ultimax.
int load_generic(crt_reader &crt, std::span<std::uint8_t> image, int *type)
{
    cartridge_claim_ultimax.claims_roml = 0;
    chip_header chip;
    if (!crt.next_packet(chip)) {
        return crt.fail("no chip packet.");
    }
    if ((chip.address >> 8) == 0x80) {
        const int pages = chip.size >> 8;
        if (pages < 1 || pages > 64) {
            return crt.fail("a chip at $8000 must hold 256 bytes to 16 KB.");
        }
        if (crt.read_into(image, 0, static_cast<std::size_t>(pages) * 256, generic_area) < 0) {
            return -1;
        }
        *type = pages <= 32 ? CARTRIDGE_GENERIC_8KB : CARTRIDGE_GENERIC_16KB;
        if (!crt.next_packet(chip)) {
            return cartridge_claim(*type);
        }
        cartridge_claim_ultimax.claims_roml = 1;
    }
    const int high = chip.address >> 8;
    const int pages = chip.size >> 8;
    if (high < 0xE0 || pages == 0 || high + pages != 256) {
        return crt.fail("an Ultimax chip must end at $FFFF.");
    }
    if (crt.read_into(image, static_cast<std::size_t>(high * 256) & 0x3FFF, static_cast<std::size_t>(pages) * 256,
                      generic_area) < 0) {
        return -1;
    }
    *type = CARTRIDGE_ULTIMAX;
    return cartridge_claim(*type);
}

// Simon's Basic: exactly two 8 KB chips, one at $8000 and one at $A000.
int load_two_halves(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    for (int n = 0; n < 2; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("two chip packets are needed.");
        }
        const int high = chip.address >> 8;
        if (high != 0x80 && high != 0xA0) {
            return crt.fail("a chip must sit at $8000 or $A000.");
        }
        if (crt.read_into(image, static_cast<std::size_t>(chip.address - 0x8000), 0x2000, generic_area) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// Super Games and Comal-80: up to four 16 KB banks, as many packets as the file holds.
int load_16kb_banks(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    constexpr std::size_t bank_size = 0x4000;
    for (chip_header chip; crt.next_packet(chip);) {
        if ((chip.bank & 0xFF) > 3) {
            return crt.fail("a chip's bank lies past the cartridge's four banks.");
        }
        if (crt.read_into(image, (chip.bank & 0xFF) * bank_size, bank_size, 4 * bank_size) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// Exactly `count` packets of a fixed size, bank at most count - 1, at bank x size (the size field is not
// read). Action Replay, Action Power, Action Replay 4 (8 KB) and Final V3 (16 KB).
int load_exact_banks(crt_reader &crt, std::span<std::uint8_t> image, int type, int count, std::size_t size)
{
    for (int n = 0; n < count; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("too few chip packets for the cartridge.");
        }
        if (chip.bank > count - 1) {
            return crt.fail("a chip's bank lies past the cartridge's banks.");
        }
        if (crt.read_into(image, static_cast<std::size_t>(chip.bank) * size, size, static_cast<std::size_t>(count) * size) <
            0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// Super Snapshot 5: four 16 KB chips at $8000.
int load_super_snapshot5(crt_reader &crt, std::span<std::uint8_t> image)
{
    constexpr std::size_t bank_size = 0x4000;
    for (int n = 0; n < 4; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("four chip packets are needed.");
        }
        if ((chip.address >> 8) != 0x80 || (chip.size >> 8) != 0x40 || chip.bank > 3) {
            return crt.fail("each chip must be a 16 KB bank 0-3 at $8000.");
        }
        if (crt.read_into(image, static_cast<std::size_t>(chip.bank) * bank_size, bank_size, 4 * bank_size) < 0) {
            return -1;
        }
    }
    return cartridge_claim(CARTRIDGE_SUPER_SNAPSHOT_V5);
}

// Final V1: one 16 KB chip at $8000.
int load_one_16kb(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    chip_header chip;
    if (!crt.next_packet(chip) || (chip.address >> 8) != 0x80 || (chip.size >> 8) != 0x40) {
        return crt.fail("one 16 KB chip at $8000 is needed.");
    }
    if (crt.read_into(image, 0, 0x4000, 0x4000) < 0) {
        return -1;
    }
    return cartridge_claim(type);
}

// The Expert: its RAM's 8 KB from the one packet; the switch goes to "on".
int load_expert(crt_reader &crt, std::span<std::uint8_t> image)
{
    chip_header chip;
    if (!crt.next_packet(chip)) {
        return crt.fail("no chip packet.");
    }
    if (crt.read_into(image, 0, 0x2000, 0x2000) < 0 || cartridge_claim(CARTRIDGE_EXPERT) < 0) {
        return -1;
    }
    resource_assign_int("CartridgeMode", 2);
    return 0;
}

// Final type 29: the $E000 chip at 0, the 16 KB $8000 chip at 0x4000, any other 8 KB chip at 0x2000.
int load_final_plus(crt_reader &crt, std::span<std::uint8_t> image)
{
    for (int n = 0; n < 3; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("three chip packets are needed.");
        }
        const int high = chip.address >> 8;
        const std::size_t offset = high == 0x80 ? 0x4000 : high == 0xE0 ? 0 : 0x2000;
        if (crt.read_into(image, offset, high == 0x80 ? 0x4000 : 0x2000, 0x8000) < 0) {
            return -1;
        }
    }
    return cartridge_claim(CARTRIDGE_FINAL_PLUS);
}

} // namespace

int crt_load_file(const char *filename, std::span<std::uint8_t> image, int *hardware_type)
{
    file_ptr file(std::fopen(filename, "rb"));
    if (!file) {
        log_write_error(LOG_DEFAULT, "Cannot open cartridge file `%s'.", filename);
        return -1;
    }
    std::uint8_t header[header_size];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
        log_write_error(LOG_DEFAULT, "Cartridge file `%s' is too short for a CRT header.", filename);
        return -1;
    }
    if (std::memcmp(header, signature, 16) != 0) {
        log_write_error(LOG_DEFAULT, "`%s' is not a CRT cartridge file.", filename);
        return -1;
    }
    const int type = header[22] << 8 | header[23];
    cartridge_remove_image();
    *hardware_type = type;
    // Packets start at offset 64 whatever the header length field says.
    crt_reader crt{file.get(), filename};
    switch (type) {
    case 0:
        return load_generic(crt, image, hardware_type);
    case CARTRIDGE_SIMONS_BASIC:
    case CARTRIDGE_KCS_POWER:
        return load_two_halves(crt, image, type);
    case CARTRIDGE_ACTION_REPLAY:
    case CARTRIDGE_ATOMIC_POWER:
    case CARTRIDGE_ACTION_REPLAY4:
        return load_exact_banks(crt, image, type, 4, 0x2000);
    case CARTRIDGE_FINAL_III:
        return load_exact_banks(crt, image, type, 4, 0x4000);
    case CARTRIDGE_SUPER_SNAPSHOT_V5:
        return load_super_snapshot5(crt, image);
    case CARTRIDGE_FINAL_I:
        return load_one_16kb(crt, image, type);
    case CARTRIDGE_EXPERT:
        return load_expert(crt, image);
    case CARTRIDGE_FINAL_PLUS:
        return load_final_plus(crt, image);
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
        return load_16kb_banks(crt, image, type);
    default:
        break;
    }
    log_write_error(LOG_DEFAULT, "Cartridge file `%s': hardware type %d is not supported.", filename, type);
    return -1;
}

} // namespace ktr
