// CRT cartridge files: reads the big-endian header and CHIP packets into the work buffer. Every copy is
// bounded by the type's image area; a short read or a bad packet refuses the whole file.
#include "cart/crt.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cart/cartridge.h"
#include "cart/cartridge_claims.h"
#include "core/log.h"

namespace ktr {

namespace {

// Turns a CRT file into ROM contents plus a type number, with crt_load_file as the entry: it
// checks the header, empties the port, then picks a loader by hardware type. The loaders share one
// crt_reader and its file position, so next_packet and read_into must alternate in file order.
// Most fill the caller's buffer; the EPROM boards write cartridge_roml and rex_ep256_sockets
// instead. A loader claims the expansion-port lines as its last step, so a file refused earlier
// leaves no claim behind, though its target may already be partly overwritten.
constexpr char signature[] = "C64 CARTRIDGE   ";
constexpr int header_size = 64;
constexpr int packet_header_size = 16;
// The generic types' image: the $8000 chip at 0, the $E000 chip at 0x2000.
constexpr std::size_t generic_area = 0x4000;

// Lets file_ptr close the file on every return path. unique_ptr skips the deleter for a null
// pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The three packet fields the loaders use, each an unsigned 16-bit value widened to int, so none
// is negative and a size can be at most 0xFFFF.
struct chip_header {
    int bank = 0;
    int address = 0;
    int size = 0;
};

// A cursor over the open file. It borrows both pointers: file_ptr in crt_load_file owns the stream
// and must outlive it.
struct crt_reader {
    std::FILE *file;
    const char *name;

    // False at the end of the file (no further packet).
    bool next_packet(chip_header &chip)
    {
        std::uint8_t h[packet_header_size];
        // A header cut short counts as the end of the file too, and chip then keeps its old
        // values.
        if (std::fread(h, 1, sizeof h, file) != sizeof h) {
            return false;
        }
        // The fields are big-endian: bytes 0x20 0x00 at h[14] give a size of 0x2000. The first ten
        // header bytes are not examined, so the data is taken to follow directly, and a loader
        // must consume exactly the chip's bytes for the next header to be found.
        chip.bank = h[10] << 8 | h[11];
        chip.address = h[12] << 8 | h[13];
        chip.size = h[14] << 8 | h[15];
        return true;
    }

    // Reads chip data at the current file position to image + offset. area is the part of the
    // buffer that belongs to the type, often far smaller than the buffer itself. Answers 0, or -1
    // after logging.
    int read_into(std::span<std::uint8_t> image, std::size_t offset, std::size_t size, std::size_t area)
    {
        // Both limits are tested before anything is read, so a chip that does not fit leaves the
        // buffer untouched; a short read below may leave part of the chip in it.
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

    // Logs and answers -1, so that a loader can refuse the file in a single return statement.
    int fail(const char *what)
    {
        log_write_error(LOG_DEFAULT, "Cartridge file `%s': %s", name, what);
        return -1;
    }
};

// Hardware type 0: the chips decide between 8 KB, 16 KB and Ultimax.
int load_generic(crt_reader &crt, std::span<std::uint8_t> image, int *type)
{
    // The record is global and keeps the flag of an earlier load, so it is cleared before the
    // chips are looked at.
    cartridge_claim_ultimax.claims_roml = 0;
    chip_header chip;
    if (!crt.next_packet(chip)) {
        return crt.fail("no chip packet.");
    }
    if ((chip.address >> 8) == 0x80) {
        // Sizes count in whole 256-byte pages; the low byte of the size field is dropped. 0x2000
        // gives 32 pages, the largest size still taken as an 8 KB cartridge.
        const int pages = chip.size >> 8;
        if (pages < 1 || pages > 64) {
            return crt.fail("a chip at $8000 must hold 256 bytes to 16 KB.");
        }
        if (crt.read_into(image, 0, static_cast<std::size_t>(pages) * 256, generic_area) < 0) {
            return -1;
        }
        *type = pages <= 32 ? CARTRIDGE_GENERIC_8KB : CARTRIDGE_GENERIC_16KB;
        // With no second packet this is a plain 8 KB or 16 KB cartridge. Otherwise the second chip
        // must pass the Ultimax test below, so one at $A000 is refused.
        if (!crt.next_packet(chip)) {
            return cartridge_claim(*type);
        }
        // Must be set before cartridge_claim runs, since the claim is made from this record.
        cartridge_claim_ultimax.claims_roml = 1;
    }
    const int high = chip.address >> 8;
    const int pages = chip.size >> 8;
    // The chip has to reach the top of memory, where the processor fetches its vectors: $F000 with
    // 16 pages passes (0xF0 + 16 = 256), $E000 with 16 pages does not.
    if (high < 0xE0 || pages == 0 || high + pages != 256) {
        return crt.fail("an Ultimax chip must end at $FFFF.");
    }
    // The mask folds the address into the 16 KB image: $E000 goes to 0x2000 and $F000 to 0x3000,
    // so the chip always ends at 0x4000.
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
        // The address gives the place, so the chips may come in either order: $8000 loads at 0 and
        // $A000 at 0x2000. The test above keeps the subtraction from going negative.
        if (crt.read_into(image, static_cast<std::size_t>(chip.address - 0x8000), 0x2000, generic_area) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// Packets until the end of the file, each `bank_size` bytes at bank x bank_size, the bank below `banks`.
// With `single_to_second` a file of one packet shows it in both banks.
int load_banks(crt_reader &crt, std::span<std::uint8_t> image, int type, std::size_t bank_size, int banks,
               bool single_to_second = false)
{
    int packets = 0;
    for (chip_header chip; crt.next_packet(chip); ++packets) {
        // Only the low byte of the bank field counts, here and in the read below: 0x0103 means
        // bank 3. When two packets name the same bank, the later one stays.
        if ((chip.bank & 0xFF) >= banks) {
            return crt.fail("a chip's bank lies past the cartridge's banks.");
        }
        if (crt.read_into(image, (chip.bank & 0xFF) * bank_size, bank_size, banks * bank_size) < 0) {
            return -1;
        }
    }
    // For a single 16 KB packet in bank 0, bytes 0-0x3FFF are repeated at 0x4000-0x7FFF. Without
    // the copy bank 1 would show whatever the buffer held before.
    if (single_to_second && packets == 1) {
        std::memcpy(image.data() + bank_size, image.data(), bank_size);
    }
    return cartridge_claim(type);
}

// The 512 KB bank switchers: 8 KB packets at $8000 or $A000 until the end of the file, each in the 8 KB
// bank its bank field names.
int load_512kb(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    constexpr std::size_t bank_size = 0x2000;
    constexpr int banks = 64;
    for (chip_header chip; crt.next_packet(chip);) {
        const int high = chip.address >> 8;
        if (high != 0x80 && high != 0xA0) {
            return crt.fail("a chip must sit at $8000 or $A000.");
        }
        int bank = chip.bank & 0xFF;
        if (type == CARTRIDGE_BANK_SWITCHER_B) {
            bank = ((bank >> 2) & 15) | (bank & 1);
        } else if (bank >= banks) {
            return crt.fail("a chip's bank lies past the cartridge's banks.");
        }
        if (crt.read_into(image, bank * bank_size, bank_size, banks * bank_size) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// One 8 KB chip at offset 0 (its header is not examined).
int load_one_8kb(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    chip_header chip;
    if (!crt.next_packet(chip)) {
        return crt.fail("no chip packet.");
    }
    // The length is fixed at 8 KB whatever the size field says; a file with less data is refused
    // as too short.
    if (crt.read_into(image, 0, 0x2000, 0x2000) < 0) {
        return -1;
    }
    return cartridge_claim(type);
}

// One 16 KB chip at $8000.
int load_one_16kb(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    chip_header chip;
    if (!crt.next_packet(chip)) {
        return crt.fail("no chip packet.");
    }
    // Comparing high bytes is enough, because the read below takes exactly 0x4000 bytes.
    if ((chip.address >> 8) != 0x80 || (chip.size >> 8) != 0x40) {
        return crt.fail("the chip must hold 16 KB at $8000.");
    }
    if (crt.read_into(image, 0, 0x4000, 0x4000) < 0) {
        return -1;
    }
    return cartridge_claim(type);
}

// Magic Formel: exactly eight 8 KB chips, banks 0-7.
int load_magic_formel(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    for (int n = 0; n < 8; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("eight chip packets are needed.");
        }
        // Bank 7 loads at 0xE000 and ends at 0x10000, the end of the area. The loop counts packets
        // and does not require ascending banks.
        if ((chip.bank & 0xFF) > 7) {
            return crt.fail("a chip's bank lies past the cartridge's banks.");
        }
        if (crt.read_into(image, (chip.bank & 0xFF) * 0x2000u, 0x2000, 0x10000) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// Zaxxon: a 4 KB or 8 KB chip at $8000 (4 KB shows twice), then exactly two 8 KB chips at $A000.
int load_zaxxon(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    // The layout is 8 KB for $8000 at 0, then the two $A000 banks at 0x2000 and 0x4000.
    constexpr std::size_t area = 0x6000;
    chip_header chip;
    if (!crt.next_packet(chip) || (chip.address >> 8) != 0x80 ||
        ((chip.size >> 8) != 0x10 && (chip.size >> 8) != 0x20)) {
        return crt.fail("the first chip must hold 4 KB or 8 KB at $8000.");
    }
    const std::size_t size = (chip.size >> 8) == 0x10 ? 0x1000 : 0x2000;
    if (crt.read_into(image, 0, size, area) < 0) {
        return -1;
    }
    // A 4 KB chip fills only half of the 8 KB window, so it is repeated in the upper half.
    if (size == 0x1000) {
        std::memcpy(image.data() + 0x1000, image.data(), 0x1000);
    }
    for (int n = 0; n < 2; ++n) {
        if (!crt.next_packet(chip) || (chip.address >> 8) != 0xA0 || (chip.size >> 8) != 0x20 ||
            (chip.bank & 0xFF) > 1) {
            return crt.fail("two 8 KB chips at $A000, banks 0 and 1, must follow.");
        }
        if (crt.read_into(image, 0x2000 + (chip.bank & 0xFF) * 0x2000u, 0x2000, area) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// StarDOS: two chips whatever their headers say: the cartridge ROM, then its Kernal.
int load_stardos(crt_reader &crt, std::span<std::uint8_t> image, int type)
{
    for (std::size_t n = 0; n < 2; ++n) {
        chip_header chip;
        if (!crt.next_packet(chip)) {
            return crt.fail("two chip packets are needed.");
        }
        // The order in the file alone decides the place: the first chip goes to 0, the second to
        // 0x2000.
        if (crt.read_into(image, n * 0x2000, 0x2000, 0x4000) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

// The EPROM boards load straight into the ROML area; empty sockets read $FF. Bank and size are the
// full 16-bit fields.
int load_eprom_board(crt_reader &crt, int type)
{
    const std::span<std::uint8_t> roml(cartridge_roml);
    constexpr std::size_t bank_size = 0x2000;
    // The whole reach of each board, also used as the bound for its reads: 8 KB plus 64 KB for the
    // EP64, eight 8 KB banks for the EP7x8, and 33 for the other two (for the REX, a base plus
    // eight sockets of up to 32 KB).
    const std::size_t fill = type == CARTRIDGE_DELA_EP64    ? 0x12000
                             : type == CARTRIDGE_DELA_EP7X8 ? 0x10000
                                                            : 0x42000;
    std::memset(roml.data(), 0xFF, fill);
    if (type == CARTRIDGE_REX_EP256) {
        for (rex_ep256_socket &s : rex_ep256_sockets) {
            // An empty socket points at the last filled bank: 31 counted from ROML bank 1 is
            // offset 0x40000, which holds $FF unless chips reach that far. Resetting all eight
            // also drops the sockets of an earlier file.
            s = {0x2000, 31};
        }
    }
    chip_header chip;
    if (type == CARTRIDGE_DELA_EP64 || type == CARTRIDGE_REX_EP256) {
        // The base EPROM comes first, into bank 0.
        if (!crt.next_packet(chip) || chip.size != 0x2000) {
            return crt.fail("the first chip must hold 8 KB.");
        }
        if (crt.read_into(roml, 0, bank_size, fill) < 0) {
            return -1;
        }
    }
    // further_size is the size all further EP64 chips must share (0 until one is seen); running is
    // the number of bytes the REX chips have taken after the base.
    int further_size = 0;
    std::size_t running = 0;
    while (crt.next_packet(chip)) {
        std::size_t offset = 0;
        switch (type) {
        case CARTRIDGE_DELA_EP64: {
            // The bank field counts in units of the chip size, so mixed sizes would overlap: one
            // 32 KB chip in bank 1 covers the same bytes as 8 KB banks 1 to 4.
            if ((chip.size != 0x2000 && chip.size != 0x8000) || (further_size != 0 && chip.size != further_size)) {
                return crt.fail("the further chips must all hold 8 KB or all 32 KB.");
            }
            further_size = chip.size;
            const int last = chip.size == 0x8000 ? 2 : 8;
            if (chip.bank < 1 || chip.bank > last) {
                return crt.fail("a chip's bank lies past the cartridge's sockets.");
            }
            // Bank 1 starts right after the base EPROM: 8 KB bank 3 loads at 0x6000, and 32 KB
            // bank 2 at 0xA000, ending at 0x12000.
            offset = bank_size + static_cast<std::size_t>(chip.bank - 1) * static_cast<std::size_t>(chip.size);
            break;
        }
        case CARTRIDGE_DELA_EP7X8:
        case CARTRIDGE_DELA_EP256:
            if (chip.size != 0x2000) {
                return crt.fail("every chip must hold 8 KB.");
            }
            // The highest bank ends exactly at the filled area: 7 at 0x10000, 32 at 0x42000.
            if (chip.bank > (type == CARTRIDGE_DELA_EP7X8 ? 7 : 32)) {
                return crt.fail("a chip's bank lies past the cartridge's sockets.");
            }
            offset = static_cast<std::size_t>(chip.bank) * bank_size;
            break;
        default: // REX EP256: the bank field names the socket; the chips follow one another.
            if (chip.bank < 1 || chip.bank > 8) {
                return crt.fail("a chip's socket lies past the cartridge's eight sockets.");
            }
            if (chip.size != 0x2000 && chip.size != 0x4000 && chip.size != 0x8000) {
                return crt.fail("a chip must hold 8, 16 or 32 KB.");
            }
            // Chips are packed in file order, whatever socket they name. A 16 KB chip for socket 3
            // followed by a 32 KB one for socket 1 gives {0x4000, 0} at offset 0x2000, then
            // {0x8000, 2} at 0x6000. The entry must be made before running advances.
            rex_ep256_sockets[chip.bank - 1] = {chip.size, static_cast<int>(running / bank_size)};
            offset = bank_size + running;
            running += static_cast<std::size_t>(chip.size);
            break;
        }
        if (crt.read_into(roml, offset, static_cast<std::size_t>(chip.size), fill) < 0) {
            return -1;
        }
    }
    return cartridge_claim(type);
}

} // namespace

// Answers 0 once the chips are loaded and the lines claimed, else -1 after a message.
// *hardware_type is written only when the header has been accepted, and may be set even if the
// load then fails.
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
    // Compares the 16 characters without the terminating zero of the constant.
    if (std::memcmp(header, signature, 16) != 0) {
        log_write_error(LOG_DEFAULT, "`%s' is not a CRT cartridge file.", filename);
        return -1;
    }
    const int type = header[22] << 8 | header[23];
    // A missing file or a bad header has returned by now and leaves the present cartridge in
    // place. From here on it is gone, even if the load fails; it has to go before a loader
    // overwrites cartridge_roml or claims the lines.
    cartridge_remove_image();
    *hardware_type = type;
    // Packets start at offset 64 whatever the header length field says.
    crt_reader crt{file.get(), filename};
    switch (type) {
    case 0:
        // This loader gets the pointer instead of the number, because it replaces the 0 with the
        // generic type it finds; the other types keep the header's number.
        return load_generic(crt, image, hardware_type);
    case CARTRIDGE_SIMONS_BASIC:
        return load_two_halves(crt, image, type);
    case CARTRIDGE_SUPER_GAMES:
    case CARTRIDGE_COMAL80:
        return load_banks(crt, image, type, 0x4000, 4);
    case CARTRIDGE_STRUCTURED_BASIC:
        return load_banks(crt, image, type, 0x2000, 2);
    case CARTRIDGE_ROSS:
        // Two 16 KB banks; the last argument allows a file with only one of them.
        return load_banks(crt, image, type, 0x4000, 2, true);
    case CARTRIDGE_BANK_SWITCHER_A:
    case CARTRIDGE_BANK_SWITCHER_B:
    case CARTRIDGE_BANK_SWITCHER_C:
    case CARTRIDGE_BANK_SWITCHER_D:
    case CARTRIDGE_BANK_SWITCHER_E:
        return load_512kb(crt, image, type);
    case CARTRIDGE_EPYX_FASTLOAD:
    case CARTRIDGE_REX:
    case CARTRIDGE_MIKRO_ASSEMBLER:
        return load_one_8kb(crt, image, type);
    case CARTRIDGE_WESTERMANN:
    case CARTRIDGE_WARPSPEED:
        return load_one_16kb(crt, image, type);
    case CARTRIDGE_MAGIC_FORMEL:
        return load_magic_formel(crt, image, type);
    case CARTRIDGE_ZAXXON:
        return load_zaxxon(crt, image, type);
    case CARTRIDGE_STARDOS:
        return load_stardos(crt, image, type);
    case CARTRIDGE_DELA_EP64:
    case CARTRIDGE_DELA_EP7X8:
    case CARTRIDGE_DELA_EP256:
    case CARTRIDGE_REX_EP256:
        // Takes no image, since the chips go straight to cartridge_roml.
        return load_eprom_board(crt, type);
    default:
        break;
    }
    log_write_error(LOG_DEFAULT, "Cartridge file `%s': hardware type %d is not supported.", filename, type);
    return -1;
}

} // namespace ktr
