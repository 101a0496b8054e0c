// DIGIMAX sound cartridge: the register latches, the DAC outputs that the sound stream sets, the user-port
// variant and the mixing into the samples.
#include "cart/digimax.h"

#include <algorithm>
#include <array>

#include "cart/expport.h"
#include "cart/cartridge.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/util.h"
#include "core/translate.h"
#include "sound/sid.h"
#include "sound/sound.h"

namespace ktr {

namespace {

// Keeps two values per DAC channel: the latch, written at once and returned on reads, and the
// output, set when the sound layer delivers the store to chip_store(). Expansion-area and
// user-port writes both end in digimax_write_io(), which feeds the two. The chip hooks wrap the
// SID layer's: registers 32 to 63 are handled here, the rest is passed on, and mix() adds the
// outputs to the samples the SID has just made. The shared state is in dm, and the settings decide
// whether and where the registers appear.
constexpr int USERPORT_BASE = 0xDD00;
// The DAC registers follow the SID's 32 registers in the sound chip's register space.
constexpr std::uint16_t DAC_OFFSET = 32;
// The user port drives this DAC channel.
constexpr int USERPORT_CHANNEL = 2;

struct digimax_state {
    int enabled = 0;
    int base = 0xDE00;
    std::array<std::uint8_t, 4> latch{};
    std::array<std::uint8_t, 4> output{};
    std::uint8_t port_a = 0;
    std::uint8_t ddr_a = 0;
    std::uint8_t ddr_b = 0;
};
digimax_state dm;

// Refuses to switch on while the resampling engine is selected and leaves the setting as it was;
// switching off is not refused. The message goes to the host's error box if there is one,
// otherwise to the log.
int set_enabled(int value, void *)
{
    const int on = value != 0 ? 1 : 0;
    int engine = SID_ENGINE_FASTSID;
    resource_fetch_int("SidEngine", &engine);
    if (on && engine == SID_ENGINE_RESAMPLING) {
        const char *text = lang_text_of("Digimax cannot be used with ExactSID\nPlease switch SID Engine to FastSID");
        const sound_host_hooks *host = sound_get_host_hooks();
        if (host != nullptr && host->error_box != nullptr) {
            host->error_box(text);
        } else {
            log_write_error(LOG_DEFAULT, "%s", text);
        }
        return -1;
    }
    dm.enabled = on;
    return 0;
}

int set_base(int value, void *)
{
    // The low five bits must be zero, so $DE20 is accepted and $DE10 is not.
    const bool in_area = value >= 0xDE00 && value <= 0xDFE0 && (value & 0x1F) == 0;
    if (value != USERPORT_BASE && !in_area) {
        log_write_error(LOG_DEFAULT, "Unknown DIGIMAX base address $%X: $%X (user port) or $DE00-$DFE0 in steps of "
                                     "$20 expected.",
                        static_cast<unsigned>(value), static_cast<unsigned>(USERPORT_BASE));
        return -1;
    }
    dm.base = value;
    return 0;
}

// The option takes the address as the monitor does: "$de00", "0xde00", "de00" (or decimal).
int option_base(const char *text, void *)
{
    int value = 0;
    if (util_parse_io_address(text, &value) < 0) {
        log_write_error(LOG_DEFAULT, "DIGIMAX base address `%s' is not an address.", text != nullptr ? text : "");
        return -1;
    }
    // Goes through the setting rather than to dm.base, so that set_base() checks the range.
    return resource_assign_int("DIGIMAXbase", value);
}

const resource_int_decl int_settings[] = {
    {"DIGIMAX", 0, RES_EVENT_STRICT, 0, &dm.enabled, set_enabled, nullptr},
    {"DIGIMAXbase", 0xDE00, RES_EVENT_NO, 0, &dm.base, set_base, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row digimax_options[] = {
    {"-digimax", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DIGIMAX", 1, {}, "Enable the digimax cartridge"},
    {"+digimax", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DIGIMAX", 0, {}, "Disable the digimax cartridge"},
    {"-digimaxbase", CALL_FUNCTION, NEEDS_ARG, option_base, nullptr, "DIGIMAXbase", {}, "<base address>",
     "Base address of the digimax cartridge"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

void clear_dacs()
{
    dm.output.fill(0);
    dm.latch.fill(0);
}

void mix(std::int16_t *buffer, int count, int interleave)
{
    // set_enabled() looks at the engine only when the cartridge is switched on, so it is asked
    // again here for each batch of samples.
    if (!dm.enabled || sid_uses_cycle_exact_engine()) {
        return;
    }
    int sum = 0;
    for (std::uint8_t o : dm.output) {
        sum += o;
    }
    // One channel at 255 adds 16320. Four of them add 65280, more than a sample can hold, hence
    // the int arithmetic and the clamp below.
    const int add = sum * 64;
    if (add == 0) {
        return;
    }
    // Four loud channels together clip instead of wrapping round to the other end of the range.
    for (int i = 0; i < count; ++i) {
        // Steps by interleave, so one channel of the buffer gets the sound: with 2, sample 3 is at
        // index 6.
        std::int16_t &v = buffer[static_cast<std::ptrdiff_t>(i) * interleave];
        v = static_cast<std::int16_t>(std::clamp(v + add, -32768, 32767));
    }
}

// The machine's hooks around the SID layer's own.
int chip_init(sound_chip_state *psid, int speed, int cycles_per_sec)
{
    // Silences the outputs but keeps the latches, so reads still return the last bytes written;
    // chip_reset() clears both.
    dm.output.fill(0);
    return sid_sound_chip_hooks.init(psid, speed, cycles_per_sec);
}

std::uint8_t chip_read(sound_chip_state *psid, std::uint16_t addr)
{
    if (addr >= DAC_OFFSET && addr < 2 * DAC_OFFSET) {
        // The four registers repeat through the 32-byte range: 32 and 36 both give channel 0.
        return dm.latch[(addr - DAC_OFFSET) & 3];
    }
    return sid_sound_chip_hooks.read(psid, addr);
}

void chip_store(sound_chip_state *psid, std::uint16_t addr, std::uint8_t val)
{
    if (addr >= DAC_OFFSET && addr < 2 * DAC_OFFSET) {
        dm.output[(addr - DAC_OFFSET) & 3] = val;
        return;
    }
    sid_sound_chip_hooks.store(psid, addr, val);
}

void chip_reset(sound_chip_state *psid, CLOCK clk)
{
    clear_dacs();
    sid_sound_chip_hooks.reset(psid, clk);
}

int chip_calculate(sound_chip_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    const int made = sid_sound_chip_hooks.calculate_samples(psid, pbuf, nr, interleave, delta_t);
    // Must follow the SID's calculation, which supplies the samples added to, and covers the
    // number made, not the number asked for.
    mix(pbuf, made, interleave);
    return made;
}

sound_chip_hooks make_hooks()
{
    // Starts from a copy, so a hook not replaced below still leads straight to the SID layer.
    sound_chip_hooks h = sid_sound_chip_hooks;
    h.init = chip_init;
    h.read = chip_read;
    h.store = chip_store;
    h.reset = chip_reset;
    h.calculate_samples = chip_calculate;
    return h;
}

} // namespace

int digimax_register_resources()
{
    return resource_declare_ints(int_settings);
}

int digimax_register_options()
{
    return option_add_table(digimax_options);
}

bool digimax_io_at(std::uint16_t addr)
{
    // Four addresses respond although bases are 32 apart: base $DE20 covers $DE20 to $DE23.
    return dm.enabled && dm.base != USERPORT_BASE && addr >= dm.base && addr < dm.base + 4;
}

std::uint8_t digimax_read_io(std::uint16_t reg)
{
    cart_machine.set_io_source(IO_SOURCE_DIGIMAX);
    return static_cast<std::uint8_t>(sound_read(static_cast<std::uint16_t>(DAC_OFFSET + (reg & 3)), 0, sound_clock_now()));
}

void digimax_write_io(std::uint16_t reg, std::uint8_t byte)
{
    // Latched directly, because the output changes only when the sound layer carries out the
    // store.
    dm.latch[reg & 3] = byte;
    sound_store(static_cast<std::uint16_t>(DAC_OFFSET + (reg & 3)), byte, 0, sound_clock_now());
}

void digimax_track_userport_write(int reg, std::uint8_t byte)
{
    switch (reg) {
    case 0:
        dm.port_a = byte;
        break;
    case 1:
        if (dm.enabled && dm.base == USERPORT_BASE) {
            // Bits whose port B direction bit is 0 reach the DAC as 0: $FF with direction $0F
            // gives $0F.
            digimax_write_io(USERPORT_CHANNEL, static_cast<std::uint8_t>(byte & dm.ddr_b));
        }
        break;
    case 2:
        dm.ddr_a = byte;
        break;
    case 3:
        dm.ddr_b = byte;
        break;
    default:
        break;
    }
}

const sound_chip_hooks &digimax_c64_sound_chip_hooks()
{
    // Built on the first call; later calls return the same table, so the reference stays valid.
    static const sound_chip_hooks hooks = make_hooks();
    return hooks;
}

} // namespace ktr
