// SID register layer: latches, read side effects, access hooks, engine selection, settings and snapshots.
#include "sound/sid.h"

#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "sound/cyclesid.h"
#include "sound/fastsid.h"
#include "sound/sidhw.h"
#include "sound/sound.h"

namespace ktr {

namespace {

constexpr int SID_IO_SOURCE_ID = 7;

// Register latches of both chips: the last value written to each register.
std::uint8_t siddata[2][32];

// A null entry is a valid state: sid_read_chip then answers with fallback_value, and
// sid_store_chip stops after updating the latch. sid_select_access_hooks replaces the pair when
// playback or the engine changes.
sid_access_hooks access_hooks = {nullptr, nullptr};

int sid_enable;                 // playback on (the `Sound` setting)
// This follows the setting at once, while sid_engine_type changes only in sid_engine_open, so the
// two can differ until the requested reopen has happened.
int sid_hardware_selected = -1; // -1 until the first `SidEngine` value is applied
int sid_engine_type;            // `SidEngine` as read when an engine was opened
// One copy of the hook table serves both chips, so they run the same engine. sid_engine_open fills
// it, and the forwarding functions below rely on that having happened.
sid_engine_table active_engine;
bool machine_is_dtv;            // the settings were registered for the C64DTV

sid_machine_hooks machine_hooks{};
// Indexed by engine number. The two emulated engines occupy the first entries and have no back
// end, hence the nulls.
const sid_hardware_backend *hardware_backends[4] = {nullptr, nullptr, &catweasel_backend, &hardsid_backend};

// Settings.
int sid_engine_setting;
int sid_filters_enabled;
int sid_model;
int sid_stereo;
int sid_stereo_address_start;
int sid_stereo_address_end;
int sid_exact_sampling;
int sid_exact_passband;
int sid_exact_gain;
int sid_hardsid_main;
int sid_hardsid_right;

void catch_up_vicii(int cycles_back)
{
    if (machine_hooks.vicii_catch_up != nullptr) {
        machine_hooks.vicii_catch_up(cycles_back);
    }
}

// Registers as a machine without working sound reads them: the pots float high, the oscillator and
// envelope registers show the bus, everything else reads 0.
int fallback_value(std::uint16_t addr, CLOCK clk)
{
    switch (addr) {
    case SID_POTX:
    case SID_POTY:
        return 0xFF;
    case SID_OSC3:
    case SID_ENV3:
        // The low byte of the clock stands in for the changing value, so a read at clock 0x1234
        // gives 0x34.
        return static_cast<int>(clk & 0xFF);
    default:
        return 0;
    }
}

int sid_read_fallback(std::uint16_t addr, int chipno, CLOCK clk)
{
    return fallback_value(addr, clk);
}

// Only the forwarding is dropped here. sid_store_chip has already written the latch, so register
// contents are still tracked with playback off.
void sid_store_ignore(std::uint16_t addr, std::uint8_t val, int chipno, CLOCK clk) {}

int sound_read_hook(std::uint16_t addr, int chipno, CLOCK clk) { return sound_read(addr, chipno, clk); }
void sound_store_hook(std::uint16_t addr, std::uint8_t val, int chipno, CLOCK clk) { sound_store(addr, val, chipno, clk); }

// The real-SID back end in use; it takes no clock: it plays what it is given as it comes.
const sid_hardware_backend *selected_backend = nullptr;

// No null test is needed on the back end or its function: this hook is installed only after
// selected_backend has been set and its read entry found to be present.
int hardware_read_hook(std::uint16_t addr, int chipno, CLOCK)
{
    return selected_backend->read(addr, chipno);
}
void hardware_store_hook(std::uint16_t addr, std::uint8_t val, int chipno, CLOCK)
{
    selected_backend->store(addr, val, chipno);
}

// Combines two independent inputs, the playback flag and the selected engine, so it has to run
// after either changes; sid_set_enabled and sid_switch_hardware_engine both do this. Playback off
// wins over any engine, including real hardware.
void sid_select_access_hooks()
{
    if (!sid_enable) {
        access_hooks = {sid_read_fallback, sid_store_ignore};
        return;
    }
    switch (sid_hardware_selected) {
    case SID_ENGINE_FASTSID:
    case SID_ENGINE_RESAMPLING:
        access_hooks = {sound_read_hook, sound_store_hook};
        break;
    case SID_ENGINE_CATWEASELMKIII:
    case SID_ENGINE_HARDSID:
        if (const sid_hardware_backend *b = hardware_backends[sid_hardware_selected]) {
            selected_backend = b;
            // A back end may lack either function. Leaving the hook null, rather than installing a
            // wrapper that would call through a null pointer, hands that case to the null handling
            // in the chip read and store functions.
            access_hooks = {b->read != nullptr ? hardware_read_hook : nullptr,
                            b->store != nullptr ? hardware_store_hook : nullptr};
        }
        break;
    // Covers the initial -1, before an engine has been applied: the hooks stay as they are.
    default:
        break;
    }
}

// A missing back end or open function counts as failure, which makes set_sid_engine refuse a
// hardware engine that is not there. hardware_close, in contrast, treats missing pieces as nothing
// to do.
int hardware_open(int engine)
{
    const sid_hardware_backend *b = hardware_backends[engine];
    if (b == nullptr || b->open == nullptr) {
        return -1;
    }
    return b->open() < 0 ? -1 : 0;
}

void hardware_close(int engine)
{
    const sid_hardware_backend *b = hardware_backends[engine];
    if (b != nullptr && b->close != nullptr) {
        b->close();
    }
}

// Opens and closes real hardware as the selection moves, then refreshes the access hooks. Choosing
// the hardware engine already in use does not open it again, and going to an emulated engine
// closes whichever device was selected.
int sid_switch_hardware_engine(int engine)
{
    if (engine == SID_ENGINE_CATWEASELMKIII) {
        if (sid_hardware_selected != SID_ENGINE_CATWEASELMKIII) {
            // The new device is opened before HardSID is closed, so a failure here returns with
            // HardSID still open and still selected.
            if (hardware_open(SID_ENGINE_CATWEASELMKIII) < 0) {
                return -1;
            }
        }
        if (sid_hardware_selected == SID_ENGINE_HARDSID) {
            hardware_close(SID_ENGINE_HARDSID);
        }
    } else {
        if (sid_hardware_selected == SID_ENGINE_CATWEASELMKIII) {
            hardware_close(SID_ENGINE_CATWEASELMKIII);
        }
        if (engine == SID_ENGINE_HARDSID) {
            if (sid_hardware_selected != SID_ENGINE_HARDSID) {
                if (hardware_open(SID_ENGINE_HARDSID) < 0) {
                    return -1;
                }
            }
        } else if (sid_hardware_selected == SID_ENGINE_HARDSID) {
            hardware_close(SID_ENGINE_HARDSID);
        }
    }
    sid_hardware_selected = engine;
    sid_select_access_hooks();
    return 0;
}

std::uint8_t sid_read_chip(std::uint16_t addr, int chipno)
{
    catch_up_vicii(0);
    // Only the low five bits pick a register, so the 32 registers repeat through the address
    // range: 0xD41B and 0xD43B both become 0x1B.
    addr &= 0x1F;
    int val;
    // With the mouse enabled, the pots of the first chip come from the machine and the sound code
    // is not asked. The second chip never takes this path. A missing getter reads as 0xFF, the
    // same as a floating pot.
    if (chipno == 0 && (addr == SID_POTX || addr == SID_POTY) && machine_hooks.mouse_enabled != nullptr &&
        machine_hooks.mouse_enabled()) {
        val = addr == SID_POTX ? (machine_hooks.mouse_get_pot_x ? machine_hooks.mouse_get_pot_x() : 0xFF)
                               : (machine_hooks.mouse_get_pot_y ? machine_hooks.mouse_get_pot_y() : 0xFF);
    } else {
        const CLOCK clk = sound_clock_now();
        // The sound up to the read includes the cycle of the access itself.
        val = access_hooks.read != nullptr ? access_hooks.read(addr, chipno, clk + 1) : -1;
        // A negative result means that nobody supplied a value, either because the hook is null or
        // because it declined. The fallback then uses the clock without the extra cycle.
        if (val < 0) {
            val = fallback_value(addr, clk);
        }
    }
    return static_cast<std::uint8_t>(val);
}

void sid_store_chip(std::uint16_t addr, std::uint8_t byte, int chipno)
{
    // The register number is masked, but chipno indexes the latches directly and must be 0 or 1,
    // as the callers here ensure.
    addr &= 0x1F;
    // The latch is written before the hook is looked at, so it holds the last value even when no
    // one receives the store. Snapshots and newly opened engines take their registers from it.
    siddata[chipno][addr] = byte;
    if (machine_hooks.vicii_catch_up_store != nullptr) {
        machine_hooks.vicii_catch_up_store();
    }
    if (access_hooks.store == nullptr) {
        return;
    }
    access_hooks.store(addr, byte, chipno, sound_clock_now());
}

bool in_stereo_range(std::uint16_t addr)
{
    // The end is exclusive and the full address is compared, before any masking. With a start of
    // 0xDE00, 0xDE1F belongs to the second chip and 0xDE20 does not.
    return sid_stereo && addr >= sid_stereo_address_start && addr < sid_stereo_address_end;
}

int set_sid_engine(int value, void *param)
{
    if (value < SID_ENGINE_FASTSID || value > SID_ENGINE_HARDSID) {
        return -1;
    }
    // The hardware switch comes before the setting is stored, so a device that fails to open
    // leaves the old setting value and requests no reopen.
    if (sid_switch_hardware_engine(value) < 0) {
        return -1;
    }
    sid_engine_setting = value;
    // The emulation engine is chosen only in sid_engine_open, so a new selection needs the sound
    // reopened and not just the chips reinitialised.
    sound_request_reopen();
    return 0;
}

int set_sid_filters(int value, void *param)
{
    sid_filters_enabled = value;
    sound_request_chips_reinit();
    return 0;
}

int set_sid_model(int value, void *param)
{
    if (value < 0 || value > 4) {  // 6581, 8580, 8580 with digi boost, 6581R4, DTV
        return -1;
    }
    sid_model = value;
    sound_request_chips_reinit();
    return 0;
}

int set_sid_stereo(int value, void *param)
{
    sid_stereo = value;
    // sid_channel_count derives the number of chips from this setting, which is why it asks for a
    // reopen where the model and filter settings ask for a reinit.
    sound_request_reopen();
    return 0;
}

int set_sid_exact_sampling(int value, void *param)
{
    sid_exact_sampling = value;
    sound_request_chips_reinit();
    return 0;
}

// Values outside the range are clamped and accepted, not refused: 120 is stored as 90 and -5 as 0.
// The stored setting can therefore differ from the one passed in.
int set_sid_exact_passband(int value, void *param)
{
    if (value < 0) {
        value = 0;
    }
    if (value > 90) {
        value = 90;
    }
    sid_exact_passband = value;
    sound_request_chips_reinit();
    return 0;
}

// Clamps like the pass band, but to 90 through 100, so 50 becomes 90.
int set_sid_exact_gain(int value, void *param)
{
    if (value < 90) {
        value = 90;
    }
    if (value > 100) {
        value = 100;
    }
    sid_exact_gain = value;
    sound_request_chips_reinit();
    return 0;
}

int set_sid_hardsid_main(int value, void *param)
{
    sid_hardsid_main = value;
    // The device number goes straight to the HardSID code, whichever engine is selected. Index 0
    // is the main device and 1 the right one.
    hardsid_set_device(0, value);
    return 0;
}

int set_sid_hardsid_right(int value, void *param)
{
    sid_hardsid_right = value;
    hardsid_set_device(1, value);
    return 0;
}

// The C64's ranges for the second chip; the machine may install its own rule.
int default_stereo_address_valid(int address)
{
    // The upper limits leave room for the 32 registers: a chip at 0xD7E0 ends at 0xD7FF, and one
    // at 0xDFE0 ends at 0xDFFF.
    if ((address >= 0xD420 && address <= 0xD7E0) || (address >= 0xDE00 && address <= 0xDFE0)) {
        return 0;
    }
    return -1;
}

// The row with the null name ends the table and must stay last. sid_register_dtv_resources builds
// its own table from these rows, so a row added here reaches the DTV too unless its name starts
// with "SidStereo".
const resource_int_decl sid_resources_int[] = {
    {"SidEngine", SID_ENGINE_RESAMPLING, RES_EVENT_STRICT, SID_ENGINE_RESAMPLING, &sid_engine_setting, set_sid_engine, nullptr},
    {"SidFilters", 1, RES_EVENT_SAME, 0, &sid_filters_enabled, set_sid_filters, nullptr},
    {"SidModel", SID_MODEL_6581, RES_EVENT_SAME, 0, &sid_model, set_sid_model, nullptr},
    {"SidStereo", 0, RES_EVENT_SAME, 0, &sid_stereo, set_sid_stereo, nullptr},
    {"SidExactSampling", 0, RES_EVENT_NO, 0, &sid_exact_sampling, set_sid_exact_sampling, nullptr},
    {"SidExactPassband", 90, RES_EVENT_NO, 0, &sid_exact_passband, set_sid_exact_passband, nullptr},
    {"SidExactGain", 97, RES_EVENT_NO, 0, &sid_exact_gain, set_sid_exact_gain, nullptr},
    {"SidHardSIDMain", 0, RES_EVENT_STRICT, 0, &sid_hardsid_main, set_sid_hardsid_main, nullptr},
    {"SidHardSIDRight", 1, RES_EVENT_NO, 0, &sid_hardsid_right, set_sid_hardsid_right, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// Ends with a null row like the resource table. Options that concern the second chip must begin
// with "-sidstereo", since that prefix is what keeps them out of the DTV's table.
const option_row sid_options[] = {
    {"-sidengine", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidEngine", {}, "<engine>",
     "Specify SID engine (0: FastSID, 1: resampling, 2: CatWeasel MK3, 3: HardSID)"},
    {"-exactsamp", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidExactSampling", {}, "<method>",
     "Specify the sampling method of the resampling engine (0: fast, 1: interpolating, 2: resampling, "
     "3: fast resampling)"},
    {"-exactpass", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidExactPassband", {}, "<percent>",
     "Pass band of the resampling engine in percent of the total bandwidth (0 - 90)"},
    {"-exactgain", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidExactGain", {}, "<percent>",
     "Gain of the resampling engine in percent (90 - 100)"},
    {"-sidstereo", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SidStereo", 1, {}, "Enable second SID"},
    {"-sidstereoaddress", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidStereoAddressStart", {}, "<base address>",
     "Specify base address for 2nd SID"},
    {"-sidmodel", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SidModel", {}, "<model>",
     "Specify SID model (0: 6581, 1: 8580, 2: 8580 + digi boost, 3: 6581R4 (unimplemented), 4: DTV)"},
    {"-sidfilters", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SidFilters", 1, {}, "Emulate SID filters"},
    {"+sidfilters", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SidFilters", 0, {}, "Do not emulate SID filters"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

sid_engine_state *chip_open(int chipno) { return sid_engine_open(chipno); }
int chip_init(sound_chip_state *psid, int speed, int cycles_per_sec) { return sid_engine_init(psid, speed, cycles_per_sec); }
void chip_close(sound_chip_state *psid) { sid_engine_close(psid); }
std::uint8_t chip_read(sound_chip_state *psid, std::uint16_t addr) { return sid_engine_call_read(psid, addr); }
void chip_store(sound_chip_state *psid, std::uint16_t addr, std::uint8_t val) { sid_engine_store(psid, addr, val); }
void chip_reset(sound_chip_state *psid, CLOCK clk) { sid_engine_reset(psid, clk); }
int chip_calculate(sound_chip_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    return sid_engine_calculate_samples(psid, pbuf, nr, interleave, delta_t);
}
int chip_skip(sound_chip_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    return sid_engine_skip_samples(psid, pbuf, nr, interleave, delta_t);
}
void chip_overflow(sound_chip_state *psid, CLOCK sub) { sid_engine_clock_overflow(psid, sub); }
char *chip_dump(sound_chip_state *psid) { return sid_engine_describe(psid); }

} // namespace

// The entries are matched by position. chip_calculate and chip_skip share one signature, as do
// sid_channel_count and sid_uses_cycle_exact_engine, so the compiler would not notice if such a
// pair were swapped.
const sound_chip_hooks sid_sound_chip_hooks = {
    chip_open,  chip_init,      chip_close,    chip_read,  chip_store,          chip_reset,
    chip_calculate, chip_overflow, chip_dump, sid_channel_count, sid_uses_cycle_exact_engine, sid_set_enabled,
    chip_skip,
};

void sid_set_machine_hooks(const sid_machine_hooks *hooks)
{
    // The structure is copied, so the caller need not keep it. Passing null clears every hook,
    // which the users of the hooks test for.
    machine_hooks = hooks != nullptr ? *hooks : sid_machine_hooks{};
}

void sid_set_hardware_backend(int engine, const sid_hardware_backend *backend)
{
    if (engine == SID_ENGINE_CATWEASELMKIII || engine == SID_ENGINE_HARDSID) {
        // Only the pointer is kept, so the back end must stay alive while it is registered. The
        // access hooks are not refreshed here; they pick up the change the next time
        // sid_select_access_hooks runs.
        hardware_backends[engine] = backend;
    }
}

std::uint8_t sid_io_read(std::uint16_t addr)
{
    return sid_read_chip(addr, in_stereo_range(addr) ? 1 : 0);
}

void sid_io_store(std::uint16_t addr, std::uint8_t byte)
{
    sid_store_chip(addr, byte, in_stereo_range(addr) ? 1 : 0);
}

// Always addresses chip 1, without consulting the stereo setting or its range, so the caller has
// to decide whether the second chip is present. The I/O source is reported before the read takes
// place.
std::uint8_t sid_read_second_at_expansion(std::uint16_t addr)
{
    if (machine_hooks.set_io_source != nullptr) {
        machine_hooks.set_io_source(SID_IO_SOURCE_ID);
    }
    return sid_read_chip(addr, 1);
}

void sid_write_second_chip(std::uint16_t addr, std::uint8_t byte)
{
    sid_store_chip(addr, byte, 1);
}

void sid_reset_chips()
{
    sound_reset();
    // Clears in place, because the engines were handed pointers to these arrays when they were
    // opened.
    std::memset(siddata, 0, sizeof siddata);
}

std::uint8_t *sid_get_latch(int chipno)
{
    // Hands out the live array, not a copy. The mask keeps the index in bounds, so chip 2 would
    // give the latches of chip 0.
    return siddata[chipno & 1];
}

// Rereads the setting on each open and installs the matching hook table before opening the chip on
// its latches. If the setting cannot be read, the result is null and the installed table stays as
// it was.
sid_engine_state *sid_engine_open(int chipno)
{
    if (resource_fetch_int("SidEngine", &sid_engine_type) < 0) {
        sid_engine_type = SID_ENGINE_FASTSID;
        return nullptr;
    }
    if (sid_engine_type == SID_ENGINE_RESAMPLING) {
        active_engine = cyclesid_hooks;
    } else {
        // Hardware selections run the fast engine too: the core always needs one; it gets no stores.
        active_engine = fastsid_hooks;
    }
    return active_engine.open(siddata[chipno & 1]);
}

int sid_engine_init(sid_engine_state *psid, int speed, int cycles_per_sec)
{
    return active_engine.init(psid, speed, cycles_per_sec);
}

void sid_engine_close(sid_engine_state *psid)
{
    active_engine.close(psid);
}

std::uint8_t sid_engine_call_read(sid_engine_state *psid, std::uint16_t addr)
{
    return active_engine.read(psid, addr);
}

void sid_engine_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte)
{
    active_engine.store(psid, addr, byte);
}

void sid_engine_reset(sid_engine_state *psid, CLOCK cpu_clk)
{
    active_engine.reset(psid, cpu_clk);
}

int sid_engine_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    return active_engine.calculate_samples(psid, pbuf, nr, interleave, delta_t);
}

int sid_engine_skip_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    // Skipping is optional for an engine. Without it the samples are calculated in full and
    // written to pbuf, so the caller must supply a usable buffer even when it wants to discard the
    // output.
    if (active_engine.skip_samples == nullptr) {
        return active_engine.calculate_samples(psid, pbuf, nr, interleave, delta_t);
    }
    return active_engine.skip_samples(psid, pbuf, nr, interleave, delta_t);
}

void sid_engine_clock_overflow(sid_engine_state *psid, CLOCK sub)
{
    active_engine.clock_overflow(psid, sub);
}

char *sid_engine_describe(sid_engine_state *psid)
{
    return active_engine.describe(psid);
}

int sid_uses_cycle_exact_engine()
{
    // Answers for the engine that was last opened, not for a setting that is still waiting for the
    // reopen.
    return sid_engine_type == SID_ENGINE_RESAMPLING ? 1 : 0;
}

int sid_channel_count()
{
    // A machine without a second SID never registers the setting, which then stays 0.
    return sid_stereo ? 2 : 1;
}

void sid_set_enabled(int enabled)
{
    sid_enable = enabled;
    sid_select_access_hooks();
}

void sid_engine_get_state(int chipno, sid_engine_state_image *image)
{
    sound_chip_state *psid = sound_get_chip_state(chipno);
    // With no open chip, or an engine without state support, the image is left untouched. Callers
    // should therefore initialise it, as sid_save_snapshot does with zeros.
    if (psid != nullptr && active_engine.get_state_image != nullptr) {
        active_engine.get_state_image(psid, image);
    }
}

void sid_engine_set_state(int chipno, sid_engine_state_image *image)
{
    sound_chip_state *psid = sound_get_chip_state(chipno);
    if (psid != nullptr && active_engine.set_state_image != nullptr) {
        active_engine.set_state_image(psid, image);
    }
}

void sid_pass_clock_to_hardware(long cycles_per_sec)
{
    // Both back ends are told, not just the selected one, so a device chosen later already had the
    // clock rate passed to it.
    for (int engine : {SID_ENGINE_CATWEASELMKIII, SID_ENGINE_HARDSID}) {
        const sid_hardware_backend *b = hardware_backends[engine];
        if (b != nullptr && b->set_machine_parameter != nullptr) {
            b->set_machine_parameter(cycles_per_sec);
        }
    }
}

namespace {

int set_stereo_address_start(int value, void *param)
{
    int valid = machine_hooks.stereo_address_valid != nullptr ? machine_hooks.stereo_address_valid(value)
                                                              : default_stereo_address_valid(value);
    if (valid < 0) {
        return -1;
    }
    sid_stereo_address_start = value;
    // The end always moves together with the start, since in_stereo_range needs both. An address
    // of 0xDE00 gives an end of 0xDE20.
    sid_stereo_address_end = value + 32;
    return 0;
}

} // namespace

// Kept out of sid_resources_int, so sid_register_resources does not declare it; a machine with a
// second SID has to register this row separately.
const resource_int_decl sid_stereo_address_resource_row = {
    "SidStereoAddressStart", 0xDE00, RES_EVENT_SAME, 0, &sid_stereo_address_start, set_stereo_address_start, nullptr,
};

int sid_register_resources()
{
    machine_is_dtv = false;
    return resource_declare_ints(sid_resources_int) < 0 ? -1 : 0;
}

int sid_register_options()
{
    return option_add_table(sid_options) < 0 ? -1 : 0;
}

namespace {

bool is_stereo_name(const char *name)
{
    return name != nullptr && std::strncmp(name, "SidStereo", 9) == 0;
}

bool is_stereo_option(const option_row &row)
{
    return row.name != nullptr && std::strncmp(row.name, "-sidstereo", 10) == 0;
}

} // namespace

int sid_register_dtv_resources()
{
    machine_is_dtv = true;
    // The C64's rows without the stereo setting; the DTV chip is the factory model.
    static resource_int_decl rows[std::size(sid_resources_int)];
    std::size_t n = 0;
    for (const resource_int_decl &row : sid_resources_int) {
        // The terminating row has a null name, which is_stereo_name answers with false, so it is
        // copied as well and ends the shorter table. Ten rows in the source become nine here.
        if (is_stereo_name(row.name)) {
            continue;
        }
        rows[n] = row;
        if (row.name != nullptr && std::strcmp(row.name, "SidModel") == 0) {
            rows[n].factory_value = SID_MODEL_DTV;
        }
        n++;
    }
    return resource_declare_ints(rows) < 0 ? -1 : 0;
}

int sid_register_dtv_options()
{
    static option_row rows[std::size(sid_options)];
    std::size_t n = 0;
    for (const option_row &row : sid_options) {
        if (!is_stereo_option(row)) {
            rows[n++] = row;
        }
    }
    return option_add_table(rows) < 0 ? -1 : 0;
}

bool sid_machine_is_dtv()
{
    return machine_is_dtv;
}

namespace {

// The "SID" module: the sound flag, then with sound on the engine and the 32 register latches.
// Older modules hold only the latches, or only the flag (see sid_load_snapshot).
struct sid_snapshot_fields {
    std::uint8_t sound, engine;
    std::uint8_t registers[32];
};

template <class Io>
void sid_fields(Io &io, sid_snapshot_fields &f)
{
    io.u8(f.sound);
    // The length depends on the first field: 1 byte with sound off, otherwise 1 + 1 + 32 = 34
    // bytes. sid_load_snapshot tells the layouts apart by these lengths, so changing a field here
    // means changing the reads there.
    if (f.sound) {
        io.u8(f.engine);
        io.bytes(f.registers, 32);
    }
}

// The "SIDEXTENDED" module: the engine's state image. The periods came last and may be missing: the
// answer says whether everything before them was there.
template <class Io>
bool sid_extended_fields(Io &io, sid_engine_state_image &s)
{
    io.bytes(s.sid_register, 32);
    io.u8(s.bus_value);
    io.u32(s.bus_value_ttl);
    io.u32s(s.accumulator, 3);
    io.u32s(s.shift_register, 3);
    io.u16s(s.rate_counter, 3);
    io.u16s(s.exponential_counter, 3);
    io.bytes(s.envelope_counter, 3);
    io.bytes(s.envelope_state, 3);
    io.bytes(s.hold_zero, 3);
    // The failure state is sampled before the periods are read, so a module that ends at this
    // point still counts as complete. The order of the calls is the file format and must not
    // change.
    const bool whole = !io.failed();
    io.u16s(s.rate_counter_period, 3);
    io.u16s(s.exponential_counter_period, 3);
    return whole;
}

// Relative to version 1.0: 1.1 and 2.0 are refused, 1.0 is accepted. Any minor number other than 0
// is refused, whatever the major number.
bool version_newer(std::uint8_t major, std::uint8_t minor) { return major > 1 || minor != 0; }

// This module is optional. When it is absent, too new or cut short, the engine state is left alone
// and the snapshot load still succeeds, since nothing is reported to the caller.
void load_extended(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, "SIDEXTENDED", &major, &minor);
    if (m == nullptr) {
        return;
    }
    if (version_newer(major, minor)) {
        log_write_error(LOG_DEFAULT, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major, minor, 1, 0);
        snapshot_end_module(m);
        return;
    }
    sid_engine_state_image image{};
    snapshot_reader reader(m, minor);
    if (sid_extended_fields(reader, image)) {
        sid_engine_set_state(0, &image);
    }
    snapshot_end_module(m);
}

} // namespace

int sid_save_snapshot(snapshot_file *s)
{
    int sound = 0;
    int engine = 0;
    resource_fetch_int("Sound", &sound);
    resource_fetch_int("SidEngine", &engine);

    sid_snapshot_fields f{};
    f.sound = static_cast<std::uint8_t>(sound);
    f.engine = static_cast<std::uint8_t>(engine);
    // Only the first chip is saved, here and in the extended module; the second chip's latches are
    // not part of the snapshot.
    std::memcpy(f.registers, siddata[0], 32);
    if (snapshot_write_module(s, "SID", 1, 0, [&](snapshot_writer &w) { sid_fields(w, f); }) < 0) {
        return -1;
    }
    // Real hardware has no state image to save, and with sound off there is no running engine, so
    // the first module is enough. sid_load_snapshot applies the same test before it looks for the
    // second module.
    if (!sound || (engine != SID_ENGINE_FASTSID && engine != SID_ENGINE_RESAMPLING)) {
        return 0;
    }
    sid_engine_state_image image{};
    sid_engine_get_state(0, &image);
    return snapshot_write_module(s, "SIDEXTENDED", 1, 0, [&](snapshot_writer &w) { sid_extended_fields(w, image); });
}

int sid_load_snapshot(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, "SID", &major, &minor);
    if (m == nullptr) {
        log_write_error(LOG_DEFAULT, "Failed reading SID snapshot");
        return -1;
    }
    if (version_newer(major, minor)) {
        log_write_error(LOG_DEFAULT, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major, minor, 1, 0);
        log_write_error(LOG_DEFAULT, "Failed reading SID snapshot");
        snapshot_end_module(m);
        return -1;
    }

    // Older snapshots hold only the registers, or only the sound flag; a failed read leaves the position.
    std::uint8_t body[34];
    // The longest layout has to be tried first. A 32-byte read would also succeed on a 34-byte
    // module and take the sound and engine bytes for the first two registers.
    if (snapshot_get_bytes(m, body, 34) == 0) {
        const sound_host_hooks *host = sound_get_host_hooks();
        if (host->note_movie_reopen != nullptr) {
            host->note_movie_reopen();
        }
        // The devices are closed before the settings change and opened again only if the snapshot
        // had sound on. The two movie hooks must surround this close, the first noting a movie and
        // the second reopening it.
        sound_close_devices_for_reopen();
        if (host->reopen_movie_if_noted != nullptr) {
            host->reopen_movie_if_noted();
        }
        resource_assign_int("Sound", body[0]);
        if (body[0]) {
            resource_assign_int("SidEngine", body[1]);
            // The engine setting and the latches must both be in place before the devices open,
            // because sid_engine_open reads the setting and passes the latches to the new engine.
            std::memcpy(siddata[0], body + 2, 32);
            sound_open_devices();
        }
    } else if (snapshot_get_bytes(m, body, 32) == 0) {
        // A module with registers only leaves the sound settings and the open devices as they are.
        std::memcpy(siddata[0], body, 32);
    } else if (snapshot_get_bytes(m, body, 1) == 0) {
        // One byte is what sid_save_snapshot writes with sound off. The latches keep their present
        // contents.
        sound_close_devices();
    } else {
        log_write_error(LOG_DEFAULT, "Failed reading SID snapshot");
        snapshot_end_module(m);
        return -1;
    }
    if (snapshot_end_module(m) < 0) {
        return -1;
    }

    int sound = 0;
    int engine = 0;
    // The settings are read back instead of trusting the module's bytes, since set_sid_engine may
    // have refused the engine. This also runs after the device open above, as sid_engine_set_state
    // needs an existing chip.
    resource_fetch_int("Sound", &sound);
    resource_fetch_int("SidEngine", &engine);
    if (sound && (engine == SID_ENGINE_FASTSID || engine == SID_ENGINE_RESAMPLING)) {
        load_extended(s);
    }
    return 0;
}

} // namespace ktr
