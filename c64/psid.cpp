// Tune player: PSID loading and checks, driver placement with o65 relocation, tune start through
// the Kernal's cartridge check, frame counting, settings and options.
#include "c64/psid.h"

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/modes.h"
#include "core/resources.h"
#include "core/zfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ktr {

// A tune passes through three steps that share the one record in psid: psid_load_file reads and
// checks it, psid_install_driver puts the relocated driver and the tune data into the C64's RAM,
// and psid_start_tune fills in the song number and plants a cartridge signature. The Kernal's next
// reset then enters the driver. Without a record the later steps do nothing. Choosing another song
// through the setting requests a soft reset so that the start can happen again.
psid_tune_display_fn psid_tune_display = nullptr;

namespace {

constexpr std::size_t PSID_V1_HEADER = 118;
constexpr std::size_t PSID_V2_HEADER = 124;
constexpr std::size_t PSID_MAX_DATA = 65536;

// Parameter block of the driver, offsets from its base.
enum : unsigned {
    // Nine bytes, 3 to 11, keep what lay at $8000-$8008 before the signature was written there.
    DRV_SAVED = 3,
    DRV_TUNE = 12,
    DRV_SONGS = 13,
    DRV_LOAD = 14,
    DRV_INIT = 16,
    DRV_PLAY = 18,
    // Four bytes, 20 to 23, lowest first; the addresses above are also stored low byte first.
    DRV_SPEED = 20,
    DRV_PAL = 24,
};

// The Kernal's reset looks for "CBM80" at $8004 and then starts through the word at $8000.
constexpr std::uint16_t CART_SIGNATURE = 0x8000;
constexpr std::uint8_t signature_tail[5] = {0xC3, 0xC2, 0xCD, 0x38, 0x30};

// Lets the loader return from any of its checks without closing the file by hand.
struct zfile_closer {
    void operator()(std::FILE *f) const { zfile_close(f); }
};
using zfile_ptr = std::unique_ptr<std::FILE, zfile_closer>;

// Null means that no tune is loaded; other functions test this before touching the record.
std::unique_ptr<psid_record> psid;
log_handle tunex_log = LOG_ERR;
bool log_opened = false;
// 0 stands for the tune's own default song.
int psid_tune = 0;
int keepenv = 0;

log_handle tlog()
{
    if (!log_opened) {
        tunex_log = log_new_handle("Tunex");
        log_opened = true;
    }
    return tunex_log;
}

// The PSID header stores its numbers high byte first, whereas 6502 addresses and o65 fields need
// le16.
std::uint16_t be16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint16_t le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void copy_text(char (&out)[32], const std::uint8_t *in)
{
    std::memcpy(out, in, 32);
    // A text that fills all 32 bytes loses its last character to the terminator.
    out[31] = '\0';
}

// The largest run of free pages (ties keep the first); start page $FF when there is none.
void find_driver_space(psid_record &p)
{
    bool used[256] = {};
    // Clips to pages 0 to 255, so data reaching past $FFFF cannot index outside the table. An
    // empty range marks nothing.
    auto mark = [&](long first, long last) {
        for (long page = std::max(first, 0L); page <= std::min(last, 255L); ++page) {
            used[page] = true;
        }
    };
    // The system's low memory, BASIC ROM, and the I/O and Kernal areas are ruled out for each
    // tune. With data at $1000-$1FFF the free runs are $04-$0F, $20-$9F and $C0-$CF; the second
    // wins with start page $20 and 128 pages.
    mark(0x00, 0x03);
    mark(0xA0, 0xBF);
    mark(0xD0, 0xFF);
    mark(p.load_addr >> 8, (static_cast<long>(p.load_addr) + static_cast<long>(p.data_size) - 1) >> 8);

    int best_start = 0xFF;
    int best_len = 0;
    int run_start = -1;
    for (int page = 0; page < 256; ++page) {
        if (!used[page]) {
            if (run_start < 0) {
                run_start = page;
            }
            continue;
        }
        // Pages $D0-$FF are marked, so every free run is closed inside the loop and needs no check
        // after it.
        if (run_start >= 0) {
            int len = page - run_start;
            if (len > best_len) {
                best_len = len;
                best_start = run_start;
            }
            run_start = -1;
        }
    }
    p.start_page = static_cast<std::uint8_t>(best_start);
    p.max_pages = static_cast<std::uint8_t>(best_len);
}

int fail(const char *reason)
{
    log_write_error(tlog(), "%s", reason);
    // Destroys the record, so references to it end here; callers return at once.
    psid.reset();
    return -1;
}

// One relocation table; pos stands at its first byte and ends after its end mark.
bool relocate_table(std::vector<std::uint8_t> &b, std::size_t &pos, std::size_t seg_start, std::size_t seg_len,
                    unsigned text_offset)
{
    // Starts one before the segment, so a first step of 1 means offset 0.
    long addr = -1;
    for (;;) {
        if (pos >= b.size()) {
            return false;
        }
        std::uint8_t step = b[pos++];
        if (step == 0) {
            return true;
        }
        // 255 moves on by 254 without an entry, for gaps too wide for one byte. The steps 255 and
        // 3 lead from -1 to offset 256.
        if (step == 255) {
            addr += 254;
            continue;
        }
        addr += step;
        if (pos >= b.size()) {
            return false;
        }
        std::uint8_t type_byte = b[pos++];
        unsigned type = type_byte & 0xE0;
        unsigned segment = type_byte & 0x07;
        if (segment == 0) {
            // An undefined reference: the symbol index, and for a high byte the low byte too.
            pos += type == 0x40 ? 3 : 2;
            continue;
        }
        // Only references into the text segment (2) are shifted; the others get a delta of 0 and
        // keep their values.
        unsigned delta = segment == 2 ? text_offset : 0;
        std::size_t at = seg_start + static_cast<std::size_t>(addr);
        switch (type) {
        case 0x80: { // WORD
            // Both bytes of the word must lie inside the segment, otherwise the table is rejected
            // before a write.
            if (static_cast<std::size_t>(addr) + 2 > seg_len) {
                return false;
            }
            unsigned v = (le16(&b[at]) + delta) & 0xFFFF;
            b[at] = static_cast<std::uint8_t>(v);
            b[at + 1] = static_cast<std::uint8_t>(v >> 8);
            break;
        }
        case 0x40: { // HIGH, with the low byte in the table
            if (static_cast<std::size_t>(addr) >= seg_len || pos >= b.size()) {
                return false;
            }
            // The low byte is needed for the carry. High $10 with low $F0 moved by $0120 gives
            // $1210, so the new high byte is $12; adding the high bytes alone would give $11.
            unsigned v = ((b[at] << 8 | b[pos]) + delta) & 0xFFFF;
            b[at] = static_cast<std::uint8_t>(v >> 8);
            b[pos] = static_cast<std::uint8_t>(v);
            ++pos;
            break;
        }
        case 0x20: // LOW
            if (static_cast<std::size_t>(addr) >= seg_len) {
                return false;
            }
            // Only the low eight bits are kept; a carry belongs to the matching high-byte entry.
            b[at] = static_cast<std::uint8_t>(b[at] + delta);
            break;
        default:
            break;
        }
    }
}

// Leaves pos just behind the terminating zero, or returns false if the image ends first.
bool skip_name(const std::vector<std::uint8_t> &b, std::size_t &pos)
{
    while (pos < b.size() && b[pos] != 0) {
        ++pos;
    }
    if (pos >= b.size()) {
        return false;
    }
    ++pos;
    return true;
}

int option_tunex(const char *, void *)
{
    tunex_mode = 1;
    c64_tune_player_mode = 1;
    return 0;
}

int option_tune(const char *argument, void *)
{
    // Text that is not a number becomes 0, the default song. The range is checked later, in
    // psid_start_tune, when the number of songs is known.
    psid_tune = argument != nullptr ? std::atoi(argument) : 0;
    return 0;
}

const resource_int_decl int_settings[] = {
    {"PSIDKeepEnv", 0, RES_EVENT_NO, 0, &keepenv, psid_keepenv_setter, nullptr},
    {"PSIDTune", 0, RES_EVENT_NO, 0, &psid_tune, psid_tune_setter, nullptr},
    {},
};

const option_row options[] = {
    {"-pal", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_PAL, 0,
     "Use PAL sync factor"},
    {"-ntsc", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_NTSC, 0,
     "Use NTSC sync factor"},
    {"-ntscold", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_NTSCOLD, 0,
     "Use old NTSC sync factor"},
    {"-tunex", CALL_FUNCTION, NO_ARG, option_tunex, nullptr, nullptr, 0, 0, "SID player mode"},
    {"-keepenv", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PSIDKeepEnv", 1, 0,
     "Override PSID settings for Video standard and SID model"},
    {"-tune", CALL_FUNCTION, NEEDS_ARG, option_tune, nullptr, nullptr, 0, "<number>", "Specify PSID tune <number>"},
    {},
};

int fetch_int(const char *name, int fallback)
{
    int v = fallback;
    // The type is asked first, so a setting that is not registered as an integer yields the
    // fallback.
    if (resource_type_of(name) == RES_INTEGER) {
        resource_fetch_int(name, &v);
    }
    return v;
}

} // namespace

const psid_record *psid_current()
{
    return psid.get();
}

int psid_load_file(const char *path)
{
    // The old tune goes first, so after a failed load there is none, rather than the previous one.
    psid.reset();
    if (path == nullptr) {
        return -1;
    }
    zfile_ptr f(zfile_open(path, "rb"));
    if (f == nullptr) {
        return -1;
    }
    psid = std::make_unique<psid_record>();
    psid_record &p = *psid;

    std::uint8_t header[PSID_V2_HEADER] = {};
    // Six bytes hold the magic and the version, and the version decides how much header follows. A
    // wrong magic fails without a log message.
    if (std::fread(header, 1, 6, f.get()) != 6 ||
        (std::memcmp(header, "PSID", 4) != 0 && std::memcmp(header, "RSID", 4) != 0)) {
        psid.reset();
        return -1;
    }
    p.version = be16(header + 4);
    if (p.version != 1 && p.version != 2) {
        log_write_error(tlog(), "Unknown PSID version number: %d.", static_cast<int>(p.version));
        psid.reset();
        return -1;
    }
    // Version 2 adds six bytes at 118: flags, start page, page count and a reserved word.
    std::size_t header_size = p.version == 1 ? PSID_V1_HEADER : PSID_V2_HEADER;
    if (std::fread(header + 6, 1, header_size - 6, f.get()) != header_size - 6) {
        return fail("Reading PSID header.");
    }
    p.data_offset = be16(header + 6);
    p.load_addr = be16(header + 8);
    p.init_addr = be16(header + 10);
    p.play_addr = be16(header + 12);
    p.songs = be16(header + 14);
    p.start_song = be16(header + 16);
    p.speed = static_cast<std::uint32_t>(be16(header + 18)) << 16 | be16(header + 20);
    copy_text(p.name, header + 22);
    copy_text(p.author, header + 54);
    copy_text(p.copyright, header + 86);
    if (p.version == 2) {
        p.flags = be16(header + 118);
        p.start_page = header[120];
        p.max_pages = header[121];
        p.reserved = be16(header + 122);
    }
    p.frames_played = 0;

    if (p.flags & PSID_FLAG_MUS) {
        return fail("SIDPLAYER MUS files not supported.");
    }
    // A zero load address means that the data begins with it, low byte first: 00 10 gives $1000.
    // These two bytes are consumed and do not count as tune data.
    if (p.load_addr == 0) {
        std::uint8_t addr[2];
        if (std::fread(addr, 1, 2, f.get()) != 2) {
            return fail("Reading PSID load address.");
        }
        p.load_addr = le16(addr);
    }
    // Has to follow the step above, because the final load address is the default for the init
    // address.
    if (p.init_addr == 0) {
        p.init_addr = p.load_addr;
    }
    p.data.assign(PSID_MAX_DATA, 0);
    p.data_size = static_cast<std::uint32_t>(std::fread(p.data.data(), 1, PSID_MAX_DATA, f.get()));
    if (std::ferror(f.get())) {
        return fail("Reading PSID data.");
    }
    // fread stops at 65536 bytes, so one more readable byte proves that the file is too large.
    if (std::fgetc(f.get()) != EOF) {
        return fail("More than 64K PSID data.");
    }
    // Must wait until load address and size are known. A non-zero page from the header is taken as
    // given.
    if (p.start_page == 0) {
        find_driver_space(p);
    }
    // Covers both sources: $FF marks "no free page", and a space of fewer than two pages is
    // refused.
    if (p.start_page == 0xFF || p.max_pages < 2) {
        return fail("No space for driver.");
    }
    return 0;
}

void psid_install_driver()
{
    if (!psid) {
        return;
    }
    psid_record &p = *psid;
    if (!keepenv) {
        // 1 asks for PAL and 2 for NTSC; 0 and 3 leave the user's setting alone. The SID model
        // below follows the same pattern.
        unsigned clock = (p.flags >> PSID_CLOCK_SHIFT) & 3;
        if (clock == 1) {
            resource_assign_int("MachineVideoStandard", MACHINE_SYNC_PAL);
        } else if (clock == 2) {
            resource_assign_int("MachineVideoStandard", MACHINE_SYNC_NTSC);
        }
        unsigned model = (p.flags >> PSID_MODEL_SHIFT) & 3;
        if (model == 1) {
            resource_assign_int("SidModel", 0);
        } else if (model == 2) {
            resource_assign_int("SidModel", 1);
        }
    }
    // Read after the tune's wishes were applied, so the driver's PAL flag matches the standard
    // really in use.
    int standard = fetch_int("MachineVideoStandard", MACHINE_SYNC_PAL);

    // Clears $0000-$07FF before copying, since the driver itself may be placed as low as page 4.
    std::memset(c64mem_ram, 0, 0x800);

    // Relocation replaces the vector's contents, so it works on a copy and the built-in image can
    // be used again for the next tune.
    std::vector<std::uint8_t> driver(psid_driver_image, psid_driver_image + psid_driver_image_size);
    std::size_t length = driver.size();
    unsigned base = static_cast<unsigned>(p.start_page) << 8;
    if (!o65_relocate(&driver, &length, base)) {
        log_write_error(tlog(), "Relocation.");
        // Drops the record, so p must not be used after this line.
        psid_set_tune(-1);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        c64mem_ram[(base + i) & 0xFFFF] = driver[i];
    }
    // Copied after the driver; where the two overlap, the tune's bytes win. Addresses wrap from
    // $FFFF to $0000.
    for (std::uint32_t i = 0; i < p.data_size; ++i) {
        c64mem_ram[(p.load_addr + i) & 0xFFFF] = p.data[i];
    }

    std::uint8_t *block = &c64mem_ram[base];
    // Stays 0 until psid_start_tune enters the song number.
    block[DRV_TUNE] = 0;
    block[DRV_SONGS] = static_cast<std::uint8_t>(p.songs);
    block[DRV_LOAD] = static_cast<std::uint8_t>(p.load_addr);
    block[DRV_LOAD + 1] = static_cast<std::uint8_t>(p.load_addr >> 8);
    block[DRV_INIT] = static_cast<std::uint8_t>(p.init_addr);
    block[DRV_INIT + 1] = static_cast<std::uint8_t>(p.init_addr >> 8);
    block[DRV_PLAY] = static_cast<std::uint8_t>(p.play_addr);
    block[DRV_PLAY + 1] = static_cast<std::uint8_t>(p.play_addr >> 8);
    for (int i = 0; i < 4; ++i) {
        block[DRV_SPEED + i] = static_cast<std::uint8_t>(p.speed >> (8 * i));
    }
    block[DRV_PAL] = standard == MACHINE_SYNC_PAL ? 1 : 0;
}

void psid_start_tune()
{
    if (!psid) {
        return;
    }
    psid_record &p = *psid;
    p.frames_played = 0;
    unsigned base = static_cast<unsigned>(p.start_page) << 8;
    log_write_message(tlog(), "driver=$%04X, image=$%04X-$%04X, init=$%04X, play=$%04X", base, p.load_addr,
                      static_cast<unsigned>(p.load_addr + p.data_size - 1), p.init_addr, p.play_addr);

    int tune = psid_tune;
    if (tune == 0) {
        tune = p.start_song;
    }
    // Catches numbers from options and settings, which were stored unchecked.
    if (tune < 1 || tune > p.songs) {
        log_write_warning(tlog(), "Tune out of range.");
        tune = p.start_song;
    }
    if (p.flags & PSID_FLAG_PLAYSID) {
        log_write_warning(tlog(), "Image is PlaySID specific - trying anyway.");
    }

    // One speed bit per song, with song 1 in bit 0; songs from 32 on share bit 31, so song 40 uses
    // it too. The test for a negative bit covers a default song of 0.
    int speed_bit = std::min(tune, 32) - 1;
    const char *source = speed_bit >= 0 && (p.speed >> speed_bit) & 1 ? "CIA 1" : "VICII";
    std::string irq = source;
    // Without a play address the tune sets up its own interrupt, so the source shown is only a
    // presumption.
    if (p.play_addr == 0) {
        irq = std::string("custom (") + source + " ?)";
    }
    int standard = fetch_int("MachineVideoStandard", MACHINE_SYNC_PAL);
    const char *sync = standard == MACHINE_SYNC_PAL ? "PAL" : "NTSC";
    const char *model = fetch_int("SidModel", 0) != 0 ? "MOS8580" : "MOS6581";
    if (c64_console_mode) {
        log_write_message(tlog(), "Name: %s", p.name);
        log_write_message(tlog(), "Author: %s", p.author);
        log_write_message(tlog(), "Copyright: %s", p.copyright);
        log_write_message(tlog(), "Using %s sync", sync);
        log_write_message(tlog(), "Using %s emulation", model);
        log_write_message(tlog(), "Using %s interrupt", irq.c_str());
        log_write_message(tlog(), "Playing tune %d out of %d (default=%d)", tune, p.songs, p.start_song);
    } else if (psid_tune_display != nullptr) {
        psid_tune_display(p.name, p.author, p.copyright, sync, model, irq.c_str(), tune, p.start_song, p.songs, 0);
    }

    std::uint8_t *block = &c64mem_ram[base];
    // Must come before the signature is written, and after psid_install_driver, whose copy would
    // overwrite the saved bytes. Called again with the signature still in place, this would save
    // the signature itself.
    for (int i = 0; i < 9; ++i) {
        block[DRV_SAVED + i] = c64mem_ram[CART_SIGNATURE + i];
    }
    // The start word at $8000 points to the driver's first byte, low byte first; the word at $8002
    // is zero.
    c64mem_ram[CART_SIGNATURE + 0] = static_cast<std::uint8_t>(base);
    c64mem_ram[CART_SIGNATURE + 1] = static_cast<std::uint8_t>(base >> 8);
    c64mem_ram[CART_SIGNATURE + 2] = 0;
    c64mem_ram[CART_SIGNATURE + 3] = 0;
    std::memcpy(&c64mem_ram[CART_SIGNATURE + 4], signature_tail, sizeof signature_tail);
    block[DRV_TUNE] = static_cast<std::uint8_t>(tune);
}

std::uint32_t psid_frame_counter_step()
{
    if (!psid) {
        return 0;
    }
    // Counts before returning, so the first frame gives 1 and 0 is left to mean "no tune".
    return ++psid->frames_played;
}

void psid_set_tune(int tune)
{
    // -1 unloads the tune and forgets the selection; other numbers are stored as they are.
    if (tune == -1) {
        psid.reset();
        psid_tune = 0;
        return;
    }
    psid_tune = tune;
}

int psid_tune_setter(int tune, void *)
{
    // -1 is turned into 0, so that the setting can select the default song but cannot unload the
    // tune.
    psid_set_tune(tune == -1 ? 0 : tune);
    framesync_pause_speed_eval();
    // A song starts through the Kernal's reset, so a new number needs one to be heard.
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    return 0;
}

int psid_keepenv_setter(int flag, void *)
{
    keepenv = flag;
    return 0;
}

int psid_register_resources()
{
    // Start-up checks the tune named on the command line through this loader.
    startup_tune_file_loader = psid_load_file;
    return resource_declare_ints(int_settings);
}

int psid_register_options()
{
    return option_add_table(options);
}

int o65_relocate(std::vector<std::uint8_t> *image, std::size_t *length, unsigned address)
{
    if (image == nullptr || length == nullptr) {
        return 0;
    }
    // Work on a copy, so a damaged image is left as it was.
    std::vector<std::uint8_t> b(image->begin(), image->begin() + static_cast<long>(std::min(*length, image->size())));
    // 26 bytes is the fixed o65 header, so the fields read below are sure to lie inside the image.
    if (b.size() < 26 || b[0] != 0x01 || b[1] != 0x00 || std::memcmp(&b[2], "o65", 3) != 0) {
        return 0;
    }
    unsigned mode = le16(&b[6]);
    if (mode & 0x6000) { // 32-bit sizes or page-wise relocation
        return 0;
    }
    unsigned tbase = le16(&b[8]);
    std::size_t tlen = le16(&b[10]);
    std::size_t dlen = le16(&b[14]);

    // Header options follow, each starting with a length that includes its own byte; a zero ends
    // the list.
    std::size_t pos = 26;
    for (;;) {
        if (pos >= b.size()) {
            return 0;
        }
        std::uint8_t n = b[pos];
        if (n == 0) {
            ++pos;
            break;
        }
        pos += n;
    }
    std::size_t text_start = pos;
    // Both segments must fit before relocation starts, as relocate_table checks offsets against
    // the segment lengths only.
    if (text_start + tlen + dlen > b.size()) {
        return 0;
    }
    std::size_t data_start = text_start + tlen;
    pos = data_start + dlen;

    if (pos + 2 > b.size()) {
        return 0;
    }
    // The names of undefined symbols are passed over just to find where the relocation tables
    // begin.
    unsigned undefined = le16(&b[pos]);
    pos += 2;
    for (unsigned i = 0; i < undefined; ++i) {
        if (!skip_name(b, pos)) {
            return 0;
        }
    }

    // Taken modulo 64K, so a move downward works as well: from $1000 to $0400 the offset is $F400,
    // and $1050 + $F400 wraps to $0450.
    unsigned text_offset = (address - tbase) & 0xFFFF;
    // The text table precedes the data table, and pos carries on from one to the other, so the
    // order is fixed.
    if (!relocate_table(b, pos, text_start, tlen, text_offset) ||
        !relocate_table(b, pos, data_start, dlen, text_offset)) {
        return 0;
    }

    if (pos + 2 > b.size()) {
        return 0;
    }
    // Each exported entry is a name, a segment byte and a two-byte value; a list that breaks off
    // makes the whole call fail.
    unsigned exported = le16(&b[pos]);
    pos += 2;
    for (unsigned i = 0; i < exported; ++i) {
        if (!skip_name(b, pos) || pos + 3 > b.size()) {
            return 0;
        }
        unsigned segment = b[pos] & 0x07;
        if (segment == 2) {
            unsigned v = (le16(&b[pos + 1]) + text_offset) & 0xFFFF;
            b[pos + 1] = static_cast<std::uint8_t>(v);
            b[pos + 2] = static_cast<std::uint8_t>(v >> 8);
        }
        pos += 3;
    }

    b[8] = static_cast<std::uint8_t>(address);
    b[9] = static_cast<std::uint8_t>(address >> 8);
    // Reached only when every check has passed. The caller gets the bare text segment, without
    // header, data segment or tables, so its first byte belongs at address.
    image->assign(b.begin() + static_cast<long>(text_start), b.begin() + static_cast<long>(text_start + tlen));
    *length = tlen;
    return 1;
}

} // namespace ktr
