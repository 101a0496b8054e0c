// Monitor file and drive commands: memory to and from host files or files on a unit's virtual
// drive, media attach and detach, and block access and DOS commands on drive 8.
#include "monitor/mon_file.h"

#include <cstring>

#include "core/maincpu.h"
#include "media/attach.h"
#include "media/diskimage.h"
#include "media/serial.h"
#include "media/vdrive.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "monitor/mon_machine.h"

namespace ktr {

namespace {

// The transfer file in use: a host file (device 0) or a unit's virtual drive.
struct transfer {
    // At most one of the two pointers is set while a transfer runs, and close_transfer clears it
    // again. As the struct is a single shared object, one transfer must be closed before the next
    // is opened.
    std::FILE *file = nullptr;
    virtual_drive *drive = nullptr;
    // Indexed by unit minus 8 and by secondary address, so a load from unit 9 uses eof[1][0].
    bool eof[4][16] = {};
} xfer;

// Opens host files in binary mode, or a channel on units 8 to 11. The direction, 0 for reading and
// 1 for writing, also serves as the secondary address, so the later read, write and close calls
// must pass the same number. A failed open leaves no file or drive set, and the caller has nothing
// to close.
int open_transfer(const char *name, int direction, int device)
{
    if (device == 0) {
        xfer.file = std::fopen(name, direction ? "wb" : "rb");
        return xfer.file ? 0 : -1;
    }
    if (device < 8 || device > 11) {
        return -1;
    }
    xfer.drive = attach_unit_vdrive(static_cast<unsigned>(device));
    if (!xfer.drive || !xfer.drive->image) {
        xfer.drive = nullptr;
        return -1;
    }
    if (vdrive_channel_open(xfer.drive, reinterpret_cast<const std::uint8_t *>(name),
                            static_cast<unsigned>(std::strlen(name)), static_cast<unsigned>(direction), nullptr) != 0) {
        xfer.drive = nullptr;
        return -1;
    }
    // The flag outlives the transfer that set it. Without this reset, a second load from the same
    // unit would end before its first byte.
    xfer.eof[device - 8][direction] = false;
    return 0;
}

// Returns 0 with a byte, or -1 at the end. On a drive the end may be noticed one call early: a
// non-zero status without the time-out bit still delivers its byte, and the stored flag makes the
// next call return -1 without touching the channel.
int read_transfer(std::uint8_t *byte, int secondary, int device)
{
    if (device == 0) {
        const int c = std::fgetc(xfer.file);
        if (c == EOF) {
            return -1;
        }
        *byte = static_cast<std::uint8_t>(c);
        return 0;
    }
    bool &eof = xfer.eof[device - 8][secondary];
    if (eof) {
        return -1;
    }
    // The byte that comes with the end status is still a byte of the file; one that comes
    // with a read time-out is the drive's filler after the end and is not.
    const int status = vdrive_channel_read(xfer.drive, byte, static_cast<unsigned>(secondary));
    eof = status != 0;
    return (status & SERIAL_STATUS_TIMEOUT_READ) ? -1 : 0;
}

int write_transfer(std::uint8_t byte, int secondary, int device)
{
    if (device == 0) {
        return std::fputc(byte, xfer.file) == EOF ? -1 : 0;
    }
    return vdrive_channel_write(xfer.drive, byte, static_cast<unsigned>(secondary)) == 0 ? 0 : -1;
}

// 0, or -1 when the last buffered bytes could not be written.
int close_transfer(int secondary, int device)
{
    int r = 0;
    if (device == 0) {
        // fclose flushes the stream, so a write error such as a full disk may show up only here.
        // The pointer is dropped either way, since the stream is gone even after a failed close.
        r = xfer.file && std::fclose(xfer.file) != 0 ? -1 : 0;
        xfer.file = nullptr;
    } else if (xfer.drive) {
        vdrive_channel_close(xfer.drive, static_cast<unsigned>(secondary));
        xfer.drive = nullptr;
    }
    return r;
}

// Prints the message itself, so a caller only has to return on null.
virtual_drive *drive8_with_image()
{
    virtual_drive *vd = attach_unit_vdrive(8);
    if (!vd || !vd->image) {
        mon_print("No disk attached\n");
        return nullptr;
    }
    return vd;
}

// A load on the DTV runs on from the end of one 64 KB RAM page into the next one ("ram1f" being
// followed by "ram00"), since its memory is reached by bank and the low 16 bits. The bank the load
// started with is given back at the end.
class bank_stepper {
public:
    // The bank numbers are looked up only when addresses are wider than 16 bits and the space can
    // resolve bank names. Otherwise first_ stays -1, which turns after_byte and restore into
    // no-ops and also keeps them from using a null binding_.
    explicit bank_stepper(mon_memspace space) : binding_(mon_binding_of(space))
    {
        if (mon_addr_bits > 16 && binding_ && binding_->bank_from_name) {
            first_ = binding_->bank_from_name("ram00");
            last_ = binding_->bank_from_name("ram1f");
            saved_ = binding_->current_bank;
        }
    }
    // Must be called after the byte is written, because the byte at $FFFF still belongs to the old
    // bank. Only that offset causes a step: from ram00 to the next bank number, and from ram1f
    // back to ram00. Adding one relies on the RAM banks being numbered consecutively. A load that
    // started in a bank outside this range is left alone.
    void after_byte(std::uint16_t written)
    {
        if (written != 0xFFFF || first_ < 0 || last_ < first_ || binding_->current_bank < first_ ||
            binding_->current_bank > last_) {
            return;
        }
        binding_->current_bank = binding_->current_bank == last_ ? first_ : binding_->current_bank + 1;
        mon_print("Crossing 64k boundary.\n");
    }
    // No destructor does this, so any new way out of the load loop has to call it, or the monitor
    // stays in the last bank reached.
    void restore()
    {
        if (first_ >= 0) {
            binding_->current_bank = saved_;
        }
    }

private:
    monitor_binding *binding_;
    int first_ = -1;
    int last_ = -1;
    int saved_ = 0;
};

} // namespace

void mon_load_file(const char *name, int device, mon_addr address, bool raw)
{
    if (open_transfer(name, 0, device) < 0) {
        mon_print("Cannot open %s.\n", name);
        return;
    }
    std::uint8_t lo = 0, hi = 0;
    bool have_header = false;
    if (!raw) {
        // The two header bytes are consumed even when the caller gives an address, so the data
        // starts at the third byte. A file shorter than two bytes is refused here.
        have_header = read_transfer(&lo, 0, device) == 0 && read_transfer(&hi, 0, device) == 0;
        if (!have_header) {
            mon_print("Cannot open %s.\n", name);
            close_transfer(0, device);
            return;
        }
    }
    bool basic = false;
    if (mon_addr_is_valid(address)) {
        address = mon_addr_fill_default_space(address);
    } else if (raw) {
        mon_print("No LOAD address given.\n");
        close_transfer(0, device);
        // From here on, a low byte of 1 marks a BASIC program. With the header 01 08, the high
        // byte is ignored and the program goes to the start that the machine reports for BASIC, in
        // computer memory whatever the default space is.
        return;
    } else if (lo == 1 && mon_machine_hooks.basic_bounds_get) {
        std::uint16_t start = 0;
        mon_machine_hooks.basic_bounds_get(&start, nullptr);
        address = mon_make_addr(MON_SPACE_COMPUTER, start);
        basic = true;
    } else {
        // The header is low byte first: 00 C0 gives $C000.
        address = mon_make_addr(mon_state.default_space, lo | (hi << 8));
        basic = lo == 1 && mon_state.default_space == MON_SPACE_COMPUTER;
    }
    mon_print("Loading %s", name);
    mon_print(" from %04X\n", mon_addr_offset(address));
    mon_addr at = address;
    long count = 0;
    std::uint8_t b = 0;
    bank_stepper banks(mon_addr_space(address));
    while (read_transfer(&b, 0, device) == 0) {
        mon_write_byte(mon_addr_space(at), mon_addr_offset(at), b);
        banks.after_byte(mon_addr_offset(at));
        mon_addr_advance(&at, 1);
        ++count;
    }
    banks.restore();
    // The address shown is one past the last byte written, and the count is in hex: 16 bytes
    // loaded at $C000 print "to C010 (10 bytes)". The same end address is handed to the BASIC
    // bounds below.
    mon_print("to %04X (%lx bytes)\n", mon_addr_offset(at), count);
    if (basic && mon_machine_hooks.basic_bounds_set) {
        mon_machine_hooks.basic_bounds_set(mon_addr_offset(address), mon_addr_offset(at));
    }
    close_transfer(0, device);
}

void mon_save_file(const char *name, int device, mon_addr start, mon_addr end, bool raw)
{
    const long length = mon_evaluate_address_range(&start, &end, true, -1);
    if (length < 0) {
        mon_print("Invalid range.\n");
        return;
    }
    // A range that wraps past $FFFF, such as $FF00 to $00FF, is refused before the file is opened,
    // so an existing host file is not truncated for it.
    if (mon_addr_offset(end) < mon_addr_offset(start)) {
        mon_print("Start address must be below end address.\n");
        return;
    }
    if (open_transfer(name, 1, device) < 0) {
        mon_print("Cannot open %s.\n", name);
        return;
    }
    std::printf("Saving file `%s'...\n", name);
    std::fflush(stdout);
    bool ok = true;
    if (!raw) {
        // Writes the start address low byte first, $0801 as 01 08, which is the order
        // mon_load_file reads back.
        ok = write_transfer(static_cast<std::uint8_t>(mon_addr_offset(start) & 0xFF), 1, device) == 0 &&
             write_transfer(static_cast<std::uint8_t>(mon_addr_offset(start) >> 8), 1, device) == 0;
    }
    // The test of ok ends the loop at the first failed write, and also skips it when the header
    // could not be written.
    for (long i = 0; ok && i < length; ++i) {
        ok = write_transfer(mon_read_byte(mon_addr_space(start), (mon_addr_offset(start) + i) & 0xFFFF), 1,
                            device) == 0;
    }
    // A file whose last bytes did not reach the disk is a failed save too.
    if (close_transfer(1, device) != 0) {
        ok = false;
    }
    if (!ok) {
        mon_print("Saving for `%s' failed.\n", name);
    }
}

// Device 1 is the tape, 8 to 11 are the disk units and 32 is the cartridge. Tape and cartridge go
// through hooks that a machine may leave null, hence the checks before the calls.
void mon_attach_to_device(const char *name, int device)
{
    int r = 0;
    if (device == 1) {
        if (!mon_machine_hooks.tape_attach) {
            mon_print("Unsupported.\n");
            return;
        }
        r = mon_machine_hooks.tape_attach(name);
    } else if (device >= 8 && device <= 11) {
        r = attach_disk_image(device, name);
    } else if (device == 32) {
        if (!mon_cartridge_hooks.insert_image) {
            mon_print("Unsupported.\n");
            return;
        }
        r = mon_cartridge_hooks.insert_image(0, name);
    } else {
        mon_print("Unknown device %i.\n", device);
        return;
    }
    if (r != 0) {
        mon_print("Failed.\n");
    }
}

void mon_detach_device(int device)
{
    if (device == 1) {
        if (!mon_machine_hooks.tape_detach) {
            mon_print("Unsupported.\n");
            return;
        }
        mon_machine_hooks.tape_detach();
    } else if (device >= 8 && device <= 11) {
        attach_detach_disk_image(device);
    } else if (device == 32) {
        if (!mon_cartridge_hooks.remove_image) {
            mon_print("Unsupported.\n");
            return;
        }
        mon_cartridge_hooks.remove_image(device);
    } else {
        mon_print("Unknown device %i.\n", device);
    }
}

void mon_block_access(bool write, int track, int sector, mon_addr address)
{
    virtual_drive *vd = drive8_with_image();
    if (!vd) {
        return;
    }
    std::uint8_t block[256];
    if (write) {
        address = mon_addr_fill_default_space(address);
        for (unsigned i = 0; i < 256; ++i) {
            // The offset wraps within 64 KB: a block taken from $FF80 has its last 128 bytes read
            // from $0000 to $007F.
            block[i] = mon_read_byte(mon_addr_space(address), (mon_addr_offset(address) + i) & 0xFFFF);
        }
        if (diskimage_write_block(vd->image, block, static_cast<unsigned>(track), static_cast<unsigned>(sector)) == 0) {
            mon_print("Write data from address $%04x to track %d sector %d\n", mon_addr_location(address), track,
                      sector);
        } else {
            mon_print("Error writing track %d sector %d\n", track, sector);
        }
        return;
    }
    if (diskimage_read_block(vd->image, block, static_cast<unsigned>(track), static_cast<unsigned>(sector)) < 0) {
        mon_print("Error reading track %d sector %d\n", track, sector);
        return;
    }
    // Without a valid address the block is not stored but dumped below, as 16 rows of 16 bytes in
    // groups of four. The row label is the offset in the block, so the second row starts with
    // >0010.
    if (mon_addr_is_valid(address)) {
        address = mon_addr_fill_default_space(address);
        for (unsigned i = 0; i < 256; ++i) {
            mon_write_byte(mon_addr_space(address), (mon_addr_offset(address) + i) & 0xFFFF, block[i]);
        }
        mon_print("Read track %d sector %d into address $%04x\n", track, sector, mon_addr_location(address));
        return;
    }
    for (unsigned row = 0; row < 16; ++row) {
        mon_print(">%04x", row * 16);
        for (unsigned i = 0; i < 16; ++i) {
            mon_print(i % 4 == 0 ? "  %02x" : " %02x", block[row * 16 + i]);
        }
        mon_print("\n");
    }
}

// Asks only for the drive and not for an image, unlike block access, so a command is passed on
// even when no disk is attached. Without a drive it returns silently.
void mon_disk_command(const char *text)
{
    virtual_drive *vd = attach_unit_vdrive(8);
    if (!vd) {
        return;
    }
    vdrive_run_dos_command(vd, reinterpret_cast<const std::uint8_t *>(text), static_cast<unsigned>(std::strlen(text)));
}

} // namespace ktr
