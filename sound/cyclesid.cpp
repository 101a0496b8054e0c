// Resampling SID engine: the engine table over one cycle-exact chip, set up from the SID settings.
#include "sound/cyclesid.h"

#include <memory>

#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"

namespace ktr {

namespace {

// Connects one sidchip to the engine table of the SID layer. Opening creates the chip and replays
// the saved registers; init then applies model, filter and sampling settings, after which register
// accesses and sample requests go straight to the chip. State images are converted field by field
// between the chip's form and the layer's. The engine pointer is cast without a check, so it must
// come from cyclesid_open.
cyclesid_state *to_state(sid_engine_state *p) { return static_cast<cyclesid_state *>(p); }

} // namespace

// Only registers 0 to 0x18 are replayed, since those above are not sound controls that can be
// written. The caller owns the result until it passes it to cyclesid_close.
sid_engine_state *cyclesid_open(std::uint8_t *sidstate)
{
    auto s = std::make_unique<cyclesid_state>();
    sidchip_create(s->chip);
    for (int reg = 0; reg <= 0x18; reg++) {
        sidchip_write(s->chip, reg, sidstate[reg]);
    }
    return s.release();
}

// Returns 0 when a setting can't be read or the chip refuses the sampling parameters, otherwise 1.
// A missing setting is noticed before the chip is touched.
int cyclesid_init(sid_engine_state *psid, int speed, int cycles_per_sec)
{
    sidchip &chip = to_state(psid)->chip;
    int filters = 0, model = 0, sampling = 0, passband = 0, gain = 0;
    if (resource_fetch_int("SidFilters", &filters) < 0 || resource_fetch_int("SidModel", &model) < 0 ||
        resource_fetch_int("SidExactSampling", &sampling) < 0 ||
        resource_fetch_int("SidExactPassband", &passband) < 0 || resource_fetch_int("SidExactGain", &gain) < 0) {
        return 0;
    }
    // The passband is a percentage of half the sampling rate: 90 at 44100 Hz gives 44100 * 90 /
    // 200 = 19845 Hz.
    const double passband_hz = static_cast<double>(speed * passband) / 200.0;
    const double gain_factor = gain / 100.0;

    const char *model_text;
    bool filters_on = filters != 0;
    switch (model) {
    case SID_MODEL_8580:
        sidchip_set_chip_model(chip, SID_CHIP_MOS8580);
        sidchip_input(chip, 0);
        model_text = "MOS8580";
        break;
    case SID_MODEL_8580D:
        // The digi boost: a constant input makes writes to the volume register audible.
        sidchip_set_chip_model(chip, SID_CHIP_MOS8580);
        sidchip_input(chip, -32768);
        model_text = "MOS8580 + digi boost";
        break;
    default:
        // The DTV model counts only on a DTV machine. Elsewhere it falls through to the 6581, as
        // does any unknown model number.
        if (model == SID_MODEL_DTV && sid_machine_is_dtv()) {
            sidchip_set_chip_model(chip, SID_CHIP_DTV);
            sidchip_input(chip, 0);
            // This overrides the user's filter setting, and the log line below reports the filter
            // as off.
            filters_on = false;
            model_text = "DTVSID";
        } else {
            sidchip_set_chip_model(chip, SID_CHIP_MOS6581);
            sidchip_input(chip, 0);
            model_text = "MOS6581";
        }
        break;
    }
    // One flag drives both filters, so they are on or off together.
    sidchip_enable_filter(chip, filters_on);
    sidchip_enable_external_filter(chip, filters_on);

    int method;
    // Each branch allocates its text, even the fixed ones, because a single release below serves
    // them all.
    char *method_text;
    switch (sampling) {
    case 1:
        method = SID_SAMPLE_INTERPOLATE;
        method_text = heap_copy_string("interpolating");
        break;
    case 2:
    // Both resampling methods share the passband text; any setting other than 1, 2 or 3 selects
    // the fast method.
    case 3:
        method = sampling == 2 ? SID_SAMPLE_RESAMPLE_INTERPOLATE : SID_SAMPLE_RESAMPLE_FAST;
        method_text = heap_format("resampling, pass to %dHz", static_cast<int>(passband_hz));
        break;
    default:
        method = SID_SAMPLE_FAST;
        method_text = heap_copy_string("fast");
        break;
    }
    const bool ok = sidchip_set_sampling_parameters(chip, cycles_per_sec, method, speed, passband_hz, gain_factor);
    if (ok) {
        log_write_message(LOG_DEFAULT, "ExactSID: %s, filter %s, sampling rate %dHz - %s", model_text,
                          filters_on ? "on" : "off", speed, method_text);
    } else {
        log_write_warning(LOG_DEFAULT, "ExactSID: Sampling rate too low for this speed, increase sampling rate or decrease maximum speed");
    }
    heap_release(method_text);
    return ok ? 1 : 0;
}

void cyclesid_close(sid_engine_state *psid)
{
    std::unique_ptr<cyclesid_state> owned(to_state(psid));
    // The cast keeps a null pointer null, so closing nothing does nothing. The chip is destroyed
    // first, while the state that contains it still exists.
    if (owned) {
        sidchip_destroy(owned->chip);
    }
}

std::uint8_t cyclesid_read(sid_engine_state *psid, std::uint16_t addr)
{
    // Masking to five bits repeats the 32 registers through the address range: $D43B reads
    // register $1B.
    return sidchip_read(to_state(psid)->chip, addr & 0x1F);
}

void cyclesid_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte)
{
    sidchip_write(to_state(psid)->chip, addr & 0x1F, byte);
}

// The clock is not needed here, because this engine stores no time of its own.
void cyclesid_reset(sid_engine_state *psid, CLOCK cpu_clk)
{
    sidchip_reset(to_state(psid)->chip);
}

int cyclesid_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    return sidchip_generate(to_state(psid)->chip, *delta_t, pbuf, nr, interleave);
}

// The same call as for audible samples, but with null in place of the buffer: the chip receives
// the same cycles and count, and nothing is written to pbuf.
int cyclesid_skip_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    return sidchip_generate(to_state(psid)->chip, *delta_t, nullptr, nr, interleave);
}

// With no stored clock value there is nothing to shift back when the clock is reduced.
void cyclesid_clock_overflow(sid_engine_state *psid, CLOCK sub) {}

char *cyclesid_describe(sid_engine_state *psid)
{
    return heap_copy_string("");
}

void cyclesid_get_state_image(sid_engine_state *psid, sid_engine_state_image *image)
{
    const sidchip_state state = sidchip_read_state(to_state(psid)->chip);
    for (int i = 0; i < 32; i++) {
        image->sid_register[i] = state.sid_register[i];
    }
    image->bus_value = state.bus_value;
    image->bus_value_ttl = state.bus_value_ttl;
    for (int i = 0; i < 3; i++) {
        image->accumulator[i] = state.accumulator[i];
        image->shift_register[i] = state.shift_register[i];
        // The image holds counters and periods in 16 bits, so they are narrowed here; the
        // accumulators and shift registers are copied without a cast.
        image->rate_counter[i] = static_cast<std::uint16_t>(state.rate_counter[i]);
        image->rate_counter_period[i] = static_cast<std::uint16_t>(state.rate_counter_period[i]);
        image->exponential_counter[i] = static_cast<std::uint16_t>(state.exponential_counter[i]);
        image->exponential_counter_period[i] = static_cast<std::uint16_t>(state.exponential_counter_period[i]);
        image->envelope_counter[i] = state.envelope_counter[i];
        image->envelope_state[i] = state.envelope_state[i];
        image->hold_zero[i] = state.hold_zero[i] ? 1 : 0;
    }
}

void cyclesid_set_state_image(sid_engine_state *psid, sid_engine_state_image *image)
{
    // Starting from the chip's initial state supplies the periods that an image may lack.
    sidchip_state state = sidchip_state_init();
    for (int i = 0; i < 32; i++) {
        state.sid_register[i] = image->sid_register[i];
    }
    state.bus_value = image->bus_value;
    state.bus_value_ttl = image->bus_value_ttl;
    for (int i = 0; i < 3; i++) {
        state.accumulator[i] = image->accumulator[i];
        state.shift_register[i] = image->shift_register[i];
        state.rate_counter[i] = image->rate_counter[i];
        // A period of 0 is an image without periods (or from the fast engine): the defaults stay.
        if (image->rate_counter_period[i] != 0) {
            state.rate_counter_period[i] = image->rate_counter_period[i];
        }
        state.exponential_counter[i] = image->exponential_counter[i];
        if (image->exponential_counter_period[i] != 0) {
            state.exponential_counter_period[i] = image->exponential_counter_period[i];
        }
        state.envelope_counter[i] = image->envelope_counter[i];
        state.envelope_state[i] = image->envelope_state[i];
        state.hold_zero[i] = image->hold_zero[i] != 0;
    }
    // The chip gets the state in one call at the end, when all fields are filled in.
    sidchip_write_state(to_state(psid)->chip, state);
}

// The entries are positional and must follow the member order of sid_engine_table, which differs
// from the order of the functions above.
const sid_engine_table cyclesid_hooks = {
    cyclesid_open,  cyclesid_init,  cyclesid_close,          cyclesid_read,
    cyclesid_store, cyclesid_reset, cyclesid_calculate_samples, cyclesid_clock_overflow,
    cyclesid_describe, cyclesid_get_state_image, cyclesid_set_state_image, cyclesid_skip_samples,
};

} // namespace ktr
