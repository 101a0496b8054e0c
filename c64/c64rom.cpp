// C64 system ROMs: loading, byte sums, Kernal revision patches, image accessors.
#include "c64/c64rom.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "c64/c64mem.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/sysfile.h"
#include "core/traps.h"

namespace ktr {

// Fills the memory map's Kernal, BASIC and character ROM arrays from ROM files, or the Kernal from
// a buffer, and checks Kernal and BASIC by their byte sums. Until c64rom_load_all enables loading,
// the name setters merely store names; afterwards each of them reloads its image at once. A Kernal
// load lifts the traps, replaces the data image, applies the wanted revision patch, copies the
// result to the trap image and then restores the traps. The accessors at the end reach either the
// data images or the trap image, and the two Kernal copies must not be confused.
char *c64rom_kernal_name = nullptr;
char *c64rom_basic_name = nullptr;
char *c64rom_chargen_name = nullptr;
char *c64rom_kernal_rev_text = nullptr;

namespace {

// Short names for the public variables. They are references, so assigning or freeing through them
// changes what the settings table sees.
char *&kernal_name = c64rom_kernal_name;
char *&basic_name = c64rom_basic_name;
char *&chargen_name = c64rom_chargen_name;
char *&kernal_rev = c64rom_kernal_rev_text;

log_handle rom_log = LOG_DEFAULT;
// While 0, the three load functions return 0 without touching an image, which lets settings be
// given their first values early.
int loading_enabled = 0;
// Set once a Kernal was supplied from memory. From then on loading one by name fails with -1, so a
// name setting cannot overwrite the supplied image until the flag is cleared.
int kernal_from_buffer = 0;


// Where the revisions differ (address and byte count of each row). The byte columns would be the
// contents of those Kernal revisions, which are not part of this program.
constexpr c64rom_patch_row shipped_patch_table[] = {
    {3, 0xE42D, {}},  {54, 0xE477, {}}, {21, 0xE4C8, {}}, {1, 0xE535, {}},  {30, 0xE57C, {}},
    {1, 0xE5EF, {}},  {2, 0xE5F4, {}},  {2, 0xE622, {}},  {12, 0xEA07, {}}, {14, 0xECD9, {}},
    {3, 0xEF94, {}},  {15, 0xF0D8, {}}, {1, 0xF387, {}},  {1, 0xF4B7, {}},  {1, 0xF5F9, {}},
    {1, 0xF81F, {}},  {1, 0xF82C, {}},  {1, 0xFF80, {}},  {2, 0xFFF8, {}},  {0, 0, {}},
};
// Rows are read until one with a count of 0. A row holds one byte column for each of four target
// revisions, and an empty column makes the patch refuse that revision.
const c64rom_patch_row *patch_table = shipped_patch_table;

constexpr std::uint16_t BASIC_SUM = 15702;

// VirtualDevices off while the Kernal changes under the traps, back to its value afterwards, so
// that the traps are lifted from the old image and planted into the new one.
struct traps_lifted {
    // Initialised before the constructor body runs, so it holds the value from before the traps
    // were switched off. The destructor restores it on every way out, failed loads included.
    int saved = virtual_devices_enabled;
    traps_lifted() { trap_set_enabled(0); }
    ~traps_lifted() { trap_set_enabled(saved); }
    traps_lifted(const traps_lifted &) = delete;
    traps_lifted &operator=(const traps_lifted &) = delete;
};

// An empty text is not a number, which also makes a lone "-" an invalid revision. The cast is
// needed because std::isdigit is undefined for negative char values.
bool all_digits(const char *text)
{
    if (!*text) {
        return false;
    }
    for (const char *p = text; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

bool equals_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop also stops when one text ends; both must be at their terminator to match, so "sx"
    // against "sx6" compares 0 with '6' and fails.
    return *a == *b;
}

} // namespace

void c64rom_set_patch_table(const c64rom_patch_row *table)
{
    // The pointer is kept, not the rows, so the caller's table must outlive its use. Null goes
    // back to the shipped table.
    patch_table = table ? table : shipped_patch_table;
}

void c64rom_enable_loading(int on)
{
    loading_enabled = on;
}

std::uint16_t c64rom_byte_sum(const std::uint8_t *image, int size)
{
    unsigned sum = 0;
    for (int i = 0; i < size; ++i) {
        sum += image[i];
    }
    // The sum is kept modulo 65536. An 8K image full of $FF adds up to $1FE000 and yields $E000,
    // so reference sums must be 16-bit values too.
    return static_cast<std::uint16_t>(sum);
}

int c64rom_load_all()
{
    c64mem_power_up_fill();
    rom_log = log_new_handle("C64MEM");
    // Must precede the loads, which would otherwise report success without reading anything. They
    // run in the order Kernal, BASIC, character ROM, and the first failure skips the rest.
    loading_enabled = 1;
    if (c64rom_kernal_load(kernal_name, nullptr) < 0 || c64rom_basic_load(basic_name) < 0 ||
        c64rom_chargen_load(chargen_name) < 0) {
        return -1;
    }
    return 0;
}

int c64rom_kernal_check()
{
    std::uint16_t sum = c64rom_byte_sum(c64mem_kernal_rom, C64_KERNAL_ROM_SIZE);
    // Offset $1F80 is address $FF80, the Kernal's revision byte.
    int rev = c64mem_kernal_rom[0x1F80];
    log_write_message(rom_log, "Kernal rev #%d.", rev);
    // Sums are compared just for revisions 0, 3, 67 and 100; revision 3 has two accepted sums. An
    // image with any other revision byte goes on to the patch step without a warning.
    bool unknown = (rev == 0 && sum != 50955) || (rev == 3 && sum != 50954 && sum != 50633) ||
                   (rev == 67 && sum != 50955) || (rev == 100 && sum != 49680);
    if (unknown) {
        log_write_warning(rom_log, "Warning: Unknown Kernal image.  Sum: %d ($%04X).", sum, sum);
        // An unrecognised image is kept but not patched, since the patch rows assume the layout of
        // a known Kernal. This still counts as success.
        return 0;
    }
    if (kernal_rev && c64rom_kernal_patch(kernal_rev) < 0) {
        return -1;
    }
    return 0;
}

int c64rom_kernal_load(const char *name, const std::uint8_t *buffer)
{
    if (!loading_enabled) {
        return 0;
    }
    // Declared after the early return, so a disabled load leaves the traps alone. It goes out of
    // scope after the trap image has been copied, and so the traps are planted into the new copy.
    traps_lifted lifted;
    if (buffer) {
        // The buffer must hold the full 8192 bytes; no length is passed or checked.
        std::memcpy(c64mem_kernal_rom, buffer, C64_KERNAL_ROM_SIZE);
        kernal_from_buffer = 1;
    } else {
        if (kernal_from_buffer) {
            return -1;
        }
        // Read into a scratch image, so that a failed load leaves the Kernal in place.
        std::uint8_t image[C64_KERNAL_ROM_SIZE];
        if (!name || sysfile_read_rom(name, image, C64_KERNAL_ROM_SIZE, C64_KERNAL_ROM_SIZE) < 0) {
            log_write_error(rom_log, "Couldn't load kernal ROM `%s'.", name ? name : "(null)");
            return -1;
        }
        std::memcpy(c64mem_kernal_rom, image, sizeof image);
    }
    // Has to run before the copy below, because a patch writes to the data image alone. Its result
    // is not used: a refused patch leaves the Kernal loaded in its own revision.
    c64rom_kernal_check();
    std::memcpy(c64mem_kernal_trap_rom, c64mem_kernal_rom, C64_KERNAL_ROM_SIZE);
    return 0;
}

int c64rom_basic_load(const char *name)
{
    if (!loading_enabled) {
        return 0;
    }
    std::uint8_t image[C64_BASIC_ROM_SIZE];
    if (!name || sysfile_read_rom(name, image, C64_BASIC_ROM_SIZE, C64_BASIC_ROM_SIZE) < 0) {
        log_write_error(rom_log, "Couldn't load basic ROM `%s'.", name ? name : "(null)");
        return -1;
    }
    // BASIC has no trap copy, so the traps need not be lifted here. An unexpected sum gives a
    // warning and the image stays in use.
    std::memcpy(c64mem_basic_rom, image, sizeof image);
    c64rom_basic_check();
    return 0;
}

void c64rom_basic_check()
{
    const std::uint16_t sum = c64rom_byte_sum(c64mem_basic_rom, C64_BASIC_ROM_SIZE);
    if (sum != BASIC_SUM) {
        log_write_warning(rom_log, "Warning: Unknown Basic image.  Sum: %d ($%04X).", sum, sum);
    }
}

int c64rom_chargen_load(const char *name)
{
    if (!loading_enabled) {
        return 0;
    }
    std::uint8_t image[C64_CHARGEN_ROM_SIZE];
    if (!name || sysfile_read_rom(name, image, C64_CHARGEN_ROM_SIZE, C64_CHARGEN_ROM_SIZE) < 0) {
        log_write_error(rom_log, "Couldn't load character ROM `%s'.", name ? name : "(null)");
        return -1;
    }
    std::memcpy(c64mem_chargen_rom, image, sizeof image);
    return 0;
}

// Turns the text into a revision number, the number into a byte column, and then writes that
// column's rows into the data image. "SX" becomes 67 and so column 2; "3" picks column 1; "100"
// and "4064" share column 3. An empty text means no patch and succeeds. The trap image is not
// updated here; c64rom_kernal_load copies it afterwards.
int c64rom_kernal_patch(const char *text)
{
    if (!text || !*text) {
        return 0;
    }
    int rev;
    if (equals_ignoring_case(text, "sx")) {
        rev = 67;
    } else if (all_digits(text)) {
        rev = std::atoi(text);
    } else if (text[0] == '-' && all_digits(text + 1)) {
        // A negative number asks for the first revision.
        rev = -std::atoi(text + 1);
    } else {
        log_write_error(LOG_DEFAULT, "Invalid ROM revision `%s'.", text);
        return -1;
    }
    if (rev == c64mem_kernal_rom[0x1F80]) {
        log_write_warning(LOG_DEFAULT, "ROM not patched: Already revision #%d.", rev);
        return 0;
    }
    int column;
    // Negative numbers end up here as well: "-5" selects column 0 and is reported as revision 0.
    if (rev <= 0) {
        column = 0;
        rev = 0;
    } else if (rev == 3) {
        column = 1;
    } else if (rev == 67) {
        column = 2;
    } else if (rev == 100 || rev == 4064) {
        column = 3;
    } else {
        log_write_error(LOG_DEFAULT, "Cannot patch ROM to revision #%d.", rev);
        return -1;
    }
    // A column without its bytes cannot be applied: refuse before anything is changed.
    for (const c64rom_patch_row *row = patch_table; row->count; ++row) {
        if (!row->bytes[column]) {
            log_write_error(LOG_DEFAULT, "Cannot patch ROM to revision #%d.", rev);
            return -1;
        }
    }
    log_write_message(LOG_DEFAULT, "Installing ROM patch for revision #%d:", rev);
    for (const c64rom_patch_row *row = patch_table; row->count; ++row) {
        log_write_message(LOG_DEFAULT, "%.4X (%d byte%s)", row->address, row->count, row->count > 1 ? "s" : "");
        for (int i = 0; i < row->count; ++i) {
            // A row covers consecutive addresses: the row at $FFF8 with count 2 writes $FFF8 and
            // $FFF9, which c64rom_store maps to offsets $1FF8 and $1FF9 of the Kernal.
            c64rom_store(static_cast<std::uint16_t>(row->address + i),
                         static_cast<std::uint8_t>(row->bytes[column][i]));
        }
    }
    log_write_message(LOG_DEFAULT, "Patch installed.");
    return 0;
}

void c64rom_kernal_clear_buffer_flag()
{
    kernal_from_buffer = 0;
}

int c64rom_kernal_from_buffer()
{
    return kernal_from_buffer;
}

// The masks turn addresses into image offsets: $BFFF gives $1FFF in BASIC, $D123 gives $123 in the
// character ROM. Addresses with no ROM, such as $C000, read as 0. Kernal bytes come from the image
// without traps.
std::uint8_t c64rom_read(std::uint16_t addr)
{
    if (addr >= 0xA000 && addr <= 0xBFFF) {
        return c64mem_basic_rom[addr & 0x1FFF];
    }
    if (addr >= 0xD000 && addr <= 0xDFFF) {
        return c64mem_chargen_rom[addr & 0x0FFF];
    }
    if (addr >= 0xE000) {
        return c64mem_kernal_rom[addr & 0x1FFF];
    }
    return 0;
}

void c64rom_store(std::uint16_t addr, std::uint8_t value)
{
    if (addr >= 0xA000 && addr <= 0xBFFF) {
        c64mem_basic_rom[addr & 0x1FFF] = value;
    } else if (addr >= 0xD000 && addr <= 0xDFFF) {
        c64mem_chargen_rom[addr & 0x0FFF] = value;
    } else if (addr >= 0xE000) {
        c64mem_kernal_rom[addr & 0x1FFF] = value;
    }
}

// No range check: the address is folded into 8K, so $0000 and $E000 both give the first byte.
std::uint8_t c64rom_kernal_read(std::uint16_t addr)
{
    return c64mem_kernal_rom[addr & 0x1FFF];
}

std::uint8_t c64rom_basic_read(std::uint16_t addr)
{
    return c64mem_basic_rom[addr & 0x1FFF];
}

std::uint8_t c64rom_trap_read(std::uint16_t addr)
{
    if (addr >= 0xE000) {
        return c64mem_kernal_trap_rom[addr & 0x1FFF];
    }
    return 0;
}

// Changes the trap image alone, so data reads of the Kernal still see the original byte. Addresses
// below $E000 are ignored.
void c64rom_trap_store(std::uint16_t addr, std::uint8_t value)
{
    if (addr >= 0xE000) {
        c64mem_kernal_trap_rom[addr & 0x1FFF] = value;
    }
}

// ---- Settings ---------------------------------------------------------------------------------

namespace {

int set_name_and_reload(char **slot, const char *name, int (*load)(const char *))
{
    // A negative result counts as nothing to do: success, with no load. Otherwise the new name is
    // already stored when the load runs, and it stays even if the load fails and -1 is returned.
    if (util_replace_string(slot, name) < 0) {
        return 0;
    }
    return load(*slot) < 0 ? -1 : 0;
}

int load_kernal_by_name(const char *name)
{
    return c64rom_kernal_load(name, nullptr);
}

} // namespace

int c64rom_set_kernal_name(const char *name, void *)
{
    return set_name_and_reload(&kernal_name, name, load_kernal_by_name);
}

int c64rom_set_basic_name(const char *name, void *)
{
    return set_name_and_reload(&basic_name, name, c64rom_basic_load);
}

int c64rom_set_chargen_name(const char *name, void *)
{
    return set_name_and_reload(&chargen_name, name, c64rom_chargen_load);
}

int c64rom_set_kernal_rev(const char *rev, void *)
{
    // Neither checks the text nor patches anything; a bad revision is noticed when the next Kernal
    // load tries to apply it.
    util_replace_string(&kernal_rev, rev);
    return 0;
}

const char *c64rom_kernal_rev()
{
    return kernal_rev;
}

void c64rom_free_names()
{
    heap_release(kernal_name);
    heap_release(basic_name);
    heap_release(chargen_name);
    heap_release(kernal_rev);
    // Cleared so that a later setter or a second call does not meet freed pointers; being
    // references, these also reset the public variables.
    kernal_name = basic_name = chargen_name = kernal_rev = nullptr;
    // The settings are gone with the machine: the next machine's factory values must not load
    // before its own first load has found the ROM folders.
    loading_enabled = 0;
    kernal_from_buffer = 0;
}

} // namespace ktr
