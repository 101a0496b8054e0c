// Cycle-exact SID chip: waveform and envelope generators, filter, external filter and output sampling.
#include "sound/sidchip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sound/sidcombined.h"

namespace ktr {

namespace {

// ---- Envelope generator ----

// Cycles per envelope step for each 4-bit attack, decay or release value.
constexpr int rate_counter_period[16] = {9,   32,   63,   95,   149,  220,   267,   313,
                                         392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

void sidenv_reset(sidenv &e)
{
    e.envelope_counter = 0;
    e.attack = e.decay = e.sustain = e.release = 0;
    e.gate = 0;
    e.rate_counter = 0;
    e.exponential_counter = 0;
    e.exponential_period = 1;
    e.state = SIDENV_RELEASE;
    e.rate_period = rate_counter_period[0];
    e.hold_zero = true;
}

void sidenv_write_control(sidenv &e, std::uint8_t value)
{
    const std::uint8_t gate_next = value & 1;
    if (!e.gate && gate_next) {
        e.state = SIDENV_ATTACK;
        e.rate_period = rate_counter_period[e.attack];
        e.hold_zero = false;
    } else if (e.gate && !gate_next) {
        e.state = SIDENV_RELEASE;
        e.rate_period = rate_counter_period[e.release];
    }
    e.gate = gate_next;
}

void sidenv_write_attack_decay(sidenv &e, std::uint8_t value)
{
    e.attack = value >> 4;
    e.decay = value & 0x0F;
    if (e.state == SIDENV_ATTACK) {
        e.rate_period = rate_counter_period[e.attack];
    } else if (e.state == SIDENV_DECAY_SUSTAIN) {
        e.rate_period = rate_counter_period[e.decay];
    }
}

void sidenv_write_sustain_release(sidenv &e, std::uint8_t value)
{
    e.sustain = value >> 4;
    e.release = value & 0x0F;
    if (e.state == SIDENV_RELEASE) {
        e.rate_period = rate_counter_period[e.release];
    }
}

// The exponential slow-down of decay and release: the period changes at these levels (0: none here).
inline int exponential_period_at(std::uint8_t level)
{
    switch (level) {
    case 0xFF: return 1;
    case 0x5D: return 2;
    case 0x36: return 4;
    case 0x1A: return 8;
    case 0x0E: return 16;
    case 0x06: return 30;
    case 0x00: return 1;
    default: return 0;
    }
}

inline void set_exponential_period(sidenv &e)
{
    const int period = exponential_period_at(e.envelope_counter);
    if (period != 0) {
        e.exponential_period = period;
    }
    if (e.envelope_counter == 0) {
        e.hold_zero = true;
    }
}

// One envelope step, after the rate counter reached its period.
inline void sidenv_step(sidenv &e)
{
    if (e.state != SIDENV_ATTACK && ++e.exponential_counter != e.exponential_period) {
        return;
    }
    e.exponential_counter = 0;
    if (e.hold_zero) {
        return;
    }
    switch (e.state) {
    case SIDENV_ATTACK:
        e.envelope_counter = static_cast<std::uint8_t>(e.envelope_counter + 1);
        if (e.envelope_counter == 0xFF) {
            e.state = SIDENV_DECAY_SUSTAIN;
            e.rate_period = rate_counter_period[e.decay];
            e.exponential_period = 1;
            return;
        }
        break;
    case SIDENV_DECAY_SUSTAIN:
        if (e.envelope_counter != e.sustain * 0x11) {
            --e.envelope_counter;
        }
        break;
    default:
        e.envelope_counter = static_cast<std::uint8_t>(e.envelope_counter - 1);
        break;
    }
    set_exponential_period(e);
}

inline void sidenv_clock(sidenv &e)
{
    // The counter is 15 bits wide and never reset by a write: it skips from 0x7FFF to 1.
    if (++e.rate_counter & 0x8000) {
        e.rate_counter = (e.rate_counter + 1) & 0x7FFF;
    }
    if (e.rate_counter != e.rate_period) {
        return;
    }
    e.rate_counter = 0;
    sidenv_step(e);
}

// Steps that cannot move the level: held at zero, or decay resting at the sustain level.
inline bool sidenv_frozen(const sidenv &e)
{
    return e.hold_zero || (e.state == SIDENV_DECAY_SUSTAIN && e.envelope_counter == e.sustain * 0x11);
}

// A frozen envelope whose steps move nothing but the exponential counter, round its period.
inline bool sidenv_steady(const sidenv &e)
{
    if (e.state == SIDENV_ATTACK) {
        return e.hold_zero;
    }
    if (e.exponential_counter < 0 || e.exponential_counter >= e.exponential_period) {
        return false;
    }
    if (e.hold_zero) {
        return true;
    }
    // The full step at rest sets the period of the level again: it must already be that one.
    const int period = exponential_period_at(e.envelope_counter);
    return period == 0 || (period == e.exponential_period && e.envelope_counter != 0);
}

// k steps of a frozen envelope: the first ones one by one until nothing but the exponential counter
// moves, the rest at once.
inline void sidenv_frozen_steps(sidenv &e, int k)
{
    for (; k > 0 && !sidenv_steady(e); k--) {
        sidenv_step(e);
    }
    if (k == 0) {
        return;
    }
    if (e.state == SIDENV_ATTACK) {
        e.exponential_counter = 0;
    } else if (e.exponential_period > 1) {
        e.exponential_counter = (e.exponential_counter + k % e.exponential_period) % e.exponential_period;
    } else {
        e.exponential_counter = 0;
    }
}

inline void sidenv_clock_n(sidenv &e, int n, bool fast)
{
    int step = e.rate_period - e.rate_counter;
    if (step <= 0) {
        step += 0x7FFF;
    }
    if (fast && n >= step && sidenv_frozen(e) && e.rate_period > 0 && e.rate_period <= 0x7FFF) {
        // After the first step the counter runs from 0 to the period and back without wrapping.
        e.rate_counter = 0;
        n -= step;
        sidenv_step(e);
        int k = 0;
        if (n >= 4 * e.rate_period) {
            k = n / e.rate_period;
            n -= k * e.rate_period;
        }
        for (; n >= e.rate_period; k++) {
            n -= e.rate_period;
        }
        e.rate_counter = n;
        sidenv_frozen_steps(e, k);
        return;
    }
    while (n) {
        if (n < step) {
            e.rate_counter += n;
            if (e.rate_counter & 0x8000) {
                e.rate_counter = (e.rate_counter + 1) & 0x7FFF;
            }
            return;
        }
        e.rate_counter = 0;
        n -= step;
        sidenv_step(e);
        step = e.rate_period;
    }
}

// ---- Waveform generator ----

constexpr std::uint32_t NOISE_START = 0x7FFFF8;

void sidwave_reset(sidwave &w)
{
    w.accumulator = 0;
    w.shift_register = NOISE_START;
    w.frequency = 0;
    w.pulse_width = 0;
    w.test = w.ring_mod = w.sync = 0;
    w.msb_rising = false;
}

void sidwave_set_sync_source(sidwave &w, sidwave *source)
{
    w.sync_source = source;
    source->sync_dest = &w;
}

void sidwave_set_chip_model(sidwave &w, int model)
{
    const sidcombined_tables &t = model == SID_CHIP_MOS8580 ? sidcombined_8580() : sidcombined_6581();
    w.wave_st = t.st.data();
    w.wave_pt = t.pt.data();
    w.wave_ps = t.ps.data();
    w.wave_pst = t.pst.data();
}

void sidwave_write_control(sidwave &w, std::uint8_t value)
{
    w.waveform = (value >> 4) & 0x0F;
    w.ring_mod = value & 0x04;
    w.sync = value & 0x02;
    const std::uint32_t test_next = value & 0x08;
    if (test_next) {
        w.accumulator = 0;
        w.shift_register = 0;
    } else if (w.test) {
        w.shift_register = NOISE_START;
    }
    w.test = test_next;
}

inline void shift_noise(sidwave &w)
{
    const std::uint32_t bit0 = ((w.shift_register >> 22) ^ (w.shift_register >> 17)) & 1;
    w.shift_register = ((w.shift_register << 1) & 0x7FFFFF) | bit0;
}

inline void sidwave_clock(sidwave &w)
{
    if (w.test) {
        w.msb_rising = false;
        return;
    }
    const std::uint32_t prev = w.accumulator;
    w.accumulator = (w.accumulator + w.frequency) & 0xFFFFFF;
    const std::uint32_t rose = ~prev & w.accumulator;
    w.msb_rising = (rose & 0x800000) != 0;
    if (rose & 0x080000) {
        shift_noise(w);
    }
}

inline void sidwave_clock_n(sidwave &w, int n)
{
    if (w.test) {
        w.msb_rising = false;
        return;
    }
    const std::uint32_t prev = w.accumulator;
    std::uint32_t add = static_cast<std::uint32_t>(n) * w.frequency;
    w.accumulator = (w.accumulator + add) & 0xFFFFFF;
    w.msb_rising = !(prev & 0x800000) && (w.accumulator & 0x800000);
    // Every whole 0x100000 holds one rise of bit 19; the rest holds one only if bit 19 really rose in it.
    const std::uint32_t acc = w.accumulator;
    std::uint32_t shift_period = 0x100000;
    while (add) {
        if (add < shift_period) {
            shift_period = add;
            const std::uint32_t before = (acc - shift_period) & 0xFFFFFF;
            if (shift_period <= 0x080000) {
                if ((before & 0x080000) || !(acc & 0x080000)) {
                    break;
                }
            } else if ((before & 0x080000) && !(acc & 0x080000)) {
                break;
            }
        }
        shift_noise(w);
        add -= shift_period;
    }
}

// A generator whose top bit rose resets its destination, unless it was itself reset in the same cycle.
inline bool sync_resets(const sidwave &w, bool dest_sync, bool source_rising)
{
    return w.msb_rising && dest_sync && !(w.sync && source_rising);
}

inline void sidwave_synchronize(sidwave &w)
{
    if (sync_resets(w, w.sync_dest->sync, w.sync_source->msb_rising)) {
        w.sync_dest->accumulator = 0;
    }
}

// source_acc: the accumulator of the generator's sync source, whose top bit ring modulation takes.
inline std::uint32_t triangle_of(const sidwave &w, std::uint32_t source_acc)
{
    const std::uint32_t msb = (w.ring_mod ? w.accumulator ^ source_acc : w.accumulator) & 0x800000;
    return ((msb ? ~w.accumulator : w.accumulator) >> 11) & 0xFFF;
}

inline std::uint32_t pulse_of(const sidwave &w)
{
    return (w.test || (w.accumulator >> 12) >= w.pulse_width) ? 0xFFF : 0x000;
}

inline std::uint32_t noise_of(const sidwave &w)
{
    const std::uint32_t r = w.shift_register;
    return ((r & 0x400000) >> 11) | ((r & 0x100000) >> 10) | ((r & 0x010000) >> 7) | ((r & 0x002000) >> 5) |
           ((r & 0x000800) >> 4) | ((r & 0x000080) >> 1) | ((r & 0x000010) << 1) | ((r & 0x000004) << 2);
}

inline std::uint32_t wave_output(const sidwave &w, std::uint32_t source_acc)
{
    switch (w.waveform) {
    case 0x1: return triangle_of(w, source_acc);
    case 0x2: return w.accumulator >> 12;
    case 0x3: return static_cast<std::uint32_t>(w.wave_st[w.accumulator >> 12]) << 4;
    case 0x4: return pulse_of(w);
    case 0x5: return (static_cast<std::uint32_t>(w.wave_pt[triangle_of(w, source_acc) >> 1]) << 4) & pulse_of(w);
    case 0x6: return (static_cast<std::uint32_t>(w.wave_ps[w.accumulator >> 12]) << 4) & pulse_of(w);
    case 0x7: return (static_cast<std::uint32_t>(w.wave_pst[w.accumulator >> 12]) << 4) & pulse_of(w);
    case 0x8: return noise_of(w);
    default: return 0;
    }
}

// ---- Voice ----

void sidvoice_set_chip_model(sidvoice &v, int model)
{
    sidwave_set_chip_model(v.wave, model);
    if (model == SID_CHIP_MOS8580) {
        v.wave_zero = 0x800;
        v.voice_dc = 0;
    } else {
        // The 6581's waveform DAC idles at 0x380 and its output stage adds the DC of a full envelope.
        v.wave_zero = 0x380;
        v.voice_dc = 0x800 * 0xFF;
    }
}

inline std::uint32_t wave_output(const sidwave &w)
{
    return wave_output(w, w.sync_source->accumulator);
}

inline int voice_level(const sidvoice &v, std::uint32_t wave, int envelope)
{
    return (static_cast<int>(wave) - v.wave_zero) * envelope + v.voice_dc;
}

inline int voice_output(const sidvoice &v)
{
    return voice_level(v, wave_output(v.wave), v.env.envelope_counter);
}

// ---- Filter ----

struct cutoff_point {
    int x, y;
};

constexpr cutoff_point f0_points_6581[] = {
    {0, 220},      {0, 220},      {128, 230},    {256, 250},    {384, 300},    {512, 420},    {640, 780},
    {768, 1600},   {832, 2300},   {896, 3200},   {960, 4300},   {992, 5000},   {1008, 5400},  {1016, 5700},
    {1023, 6000},  {1023, 6000},  {1024, 4600},  {1024, 4600},  {1032, 4800},  {1056, 5300},  {1088, 6000},
    {1120, 6600},  {1152, 7200},  {1280, 9500},  {1408, 12000}, {1536, 14500}, {1664, 16000}, {1792, 17100},
    {1920, 17700}, {2047, 18000}, {2047, 18000},
};

constexpr cutoff_point f0_points_8580[] = {
    {0, 0},        {0, 0},        {128, 800},    {256, 1600},   {384, 2500},   {512, 3300},   {640, 4100},
    {768, 4800},   {896, 5600},   {1024, 6500},  {1152, 7500},  {1280, 8400},  {1408, 9200},  {1536, 9800},
    {1664, 10500}, {1792, 11000}, {1920, 11700}, {2047, 12500}, {2047, 12500},
};

// Cubic pieces through the control points with slopes from the neighbours, evaluated by forward differences.
template <std::size_t N>
void spline_interpolate(const cutoff_point (&p)[N], int *table, double res)
{
    for (std::size_t i = 1; i + 2 < N; i++) {
        const double x0 = p[i - 1].x, y0 = p[i - 1].y;
        const double x1 = p[i].x, y1 = p[i].y;
        const double x2 = p[i + 1].x, y2 = p[i + 1].y;
        const double x3 = p[i + 2].x, y3 = p[i + 2].y;
        if (x1 == x2) {
            continue;
        }
        double k1, k2;
        if (x0 == x1 && x2 == x3) {
            k1 = k2 = (y2 - y1) / (x2 - x1);
        } else if (x0 == x1) {
            k2 = (y3 - y1) / (x3 - x1);
            k1 = (3 * (y2 - y1) / (x2 - x1) - k2) / 2;
        } else if (x2 == x3) {
            k1 = (y2 - y0) / (x2 - x0);
            k2 = (3 * (y2 - y1) / (x2 - x1) - k1) / 2;
        } else {
            k1 = (y2 - y0) / (x2 - x0);
            k2 = (y3 - y1) / (x3 - x1);
        }
        // The cubic in local coordinates t = x - x1 (Hermite form), by forward differences from t = 0.
        const double dx = x2 - x1, m = (y2 - y1) / dx;
        const double c2 = (3 * m - 2 * k1 - k2) / dx;
        const double c3 = (k1 + k2 - 2 * m) / (dx * dx);
        double y = y1;
        double dy1 = ((c3 * res + c2) * res + k1) * res;
        double d2y = (6 * c3 * res + 2 * c2) * res * res;
        const double d3y = 6 * c3 * res * res * res;
        for (double x = x1; x <= x2; x += res) {
            // Guard the exact control values against the rounding of the differences.
            const double v = y + 1e-6;
            table[static_cast<int>(x)] = v < 0 ? 0 : static_cast<int>(v);
            y += dy1;
            dy1 += d2y;
            d2y += d3y;
        }
    }
}

struct cutoff_tables {
    int f0_6581[2048];
    int f0_8580[2048];
};

const cutoff_tables &cutoffs()
{
    static const cutoff_tables t = [] {
        cutoff_tables c{};
        spline_interpolate(f0_points_6581, c.f0_6581, 1.0);
        spline_interpolate(f0_points_8580, c.f0_8580, 1.0);
        return c;
    }();
    return t;
}

constexpr int W0_CEIL_1 = 105414;  // 16 kHz, stable with one step per cycle
constexpr int W0_CEIL_DT = 26353;  // 4 kHz, stable with steps of up to 8 cycles

void sidfilter_set_w0(sidfilter &f)
{
    const double pi = 3.1415926535897932385;
    f.w0 = static_cast<int>(2 * pi * f.cutoff_table[f.cutoff] * 1.048576);
    f.w0_ceil_1 = f.w0 <= W0_CEIL_1 ? f.w0 : W0_CEIL_1;
    f.w0_ceil_dt = f.w0 <= W0_CEIL_DT ? f.w0 : W0_CEIL_DT;
}

void sidfilter_set_q(sidfilter &f)
{
    f.q_1024_div = static_cast<int>(1024.0 / (0.707 + 1.0 * f.resonance / 15.0));
}

void sidfilter_reset(sidfilter &f)
{
    f.cutoff = f.resonance = f.routing = f.voice3_off = f.mode = f.volume = 0;
    f.hp = f.bp = f.lp = f.unfiltered = 0;
    sidfilter_set_w0(f);
    sidfilter_set_q(f);
}

void sidfilter_set_chip_model(sidfilter &f, int model)
{
    if (model == SID_CHIP_MOS6581) {
        // The 6581 mixer's DC offset: (-0xFFF * 0xFF / 18) >> 7.
        f.mixer_dc = -454;
        f.cutoff_table = cutoffs().f0_6581;
    } else {
        f.mixer_dc = 0;
        f.cutoff_table = cutoffs().f0_8580;
    }
    sidfilter_set_w0(f);
    sidfilter_set_q(f);
}

struct filter_mix {
    int vi;          // into the filter
    int unfiltered;  // past it
};

// Splits the scaled inputs into the filter's input and the part that bypasses it.
inline filter_mix mix_inputs(const sidfilter &f, int v1, int v2, int v3, int ext)
{
    v1 >>= 7;
    v2 >>= 7;
    // Voice 3 off silences voice 3 only where it does not go through the filter.
    v3 = (f.voice3_off && !(f.routing & 0x04)) ? 0 : v3 >> 7;
    ext >>= 7;
    if (!f.enabled) {
        return {0, v1 + v2 + v3 + ext};
    }
    filter_mix m{0, 0};
    (f.routing & 1 ? m.vi : m.unfiltered) += v1;
    (f.routing & 2 ? m.vi : m.unfiltered) += v2;
    (f.routing & 4 ? m.vi : m.unfiltered) += v3;
    (f.routing & 8 ? m.vi : m.unfiltered) += ext;
    return m;
}

inline int filter_inputs(sidfilter &f, int v1, int v2, int v3, int ext)
{
    const filter_mix m = mix_inputs(f, v1, v2, v3, ext);
    f.unfiltered = m.unfiltered;
    if (!f.enabled) {
        f.hp = f.bp = f.lp = 0;
    }
    return m.vi;
}

inline void sidfilter_clock(sidfilter &f, int v1, int v2, int v3, int ext)
{
    const int vi = filter_inputs(f, v1, v2, v3, ext);
    if (!f.enabled) {
        return;
    }
    const int d_bp = static_cast<int>((static_cast<std::int64_t>(f.w0_ceil_1) * f.hp) >> 20);
    const int d_lp = static_cast<int>((static_cast<std::int64_t>(f.w0_ceil_1) * f.bp) >> 20);
    f.bp -= d_bp;
    f.lp -= d_lp;
    f.hp = static_cast<int>((static_cast<std::int64_t>(f.bp) * f.q_1024_div) >> 10) - f.lp - vi;
}

// The filter rests where a step of 8 cycles changed nothing for this input: a shorter step then changes
// nothing either (its products have the same signs and are no larger), and neither does any later one.
inline bool sidfilter_at_rest(const sidfilter &f, int vi)
{
    return f.rest && f.rest_vi == vi && f.rest_hp == f.hp && f.rest_bp == f.bp && f.rest_lp == f.lp &&
           f.rest_w0 == f.w0_ceil_dt && f.rest_q == f.q_1024_div;
}

inline void sidfilter_clock_n(sidfilter &f, int delta_t, int v1, int v2, int v3, int ext, bool fast)
{
    const int vi = filter_inputs(f, v1, v2, v3, ext);
    if (!f.enabled || (fast && sidfilter_at_rest(f, vi))) {
        return;
    }
    while (delta_t) {
        const int s = delta_t < 8 ? delta_t : 8;
        const std::int64_t w = (static_cast<std::int64_t>(f.w0_ceil_dt) * s) >> 6;
        const int d_bp = static_cast<int>((w * f.hp) >> 14);
        const int d_lp = static_cast<int>((w * f.bp) >> 14);
        const int bp = f.bp - d_bp;
        const int lp = f.lp - d_lp;
        const int hp = static_cast<int>((static_cast<std::int64_t>(bp) * f.q_1024_div) >> 10) - lp - vi;
        if (fast && s == 8 && d_bp == 0 && d_lp == 0 && hp == f.hp) {
            f.rest = true;
            f.rest_vi = vi;
            f.rest_hp = hp;
            f.rest_bp = bp;
            f.rest_lp = lp;
            f.rest_w0 = f.w0_ceil_dt;
            f.rest_q = f.q_1024_div;
            return;
        }
        f.bp = bp;
        f.lp = lp;
        f.hp = hp;
        delta_t -= s;
    }
}

inline int sidfilter_output(const sidfilter &f)
{
    if (!f.enabled) {
        return (f.unfiltered + f.mixer_dc) * f.volume;
    }
    int selected = 0;
    if (f.mode & 1) {
        selected += f.lp;
    }
    if (f.mode & 2) {
        selected += f.bp;
    }
    if (f.mode & 4) {
        selected += f.hp;
    }
    return (f.unfiltered + selected + f.mixer_dc) * f.volume;
}

void sidfilter_write(sidfilter &f, int reg, std::uint8_t value)
{
    switch (reg) {
    case 0x15:
        f.cutoff = (f.cutoff & 0x7F8) | (value & 0x007);
        sidfilter_set_w0(f);
        break;
    case 0x16:
        f.cutoff = ((value << 3) & 0x7F8) | (f.cutoff & 0x007);
        sidfilter_set_w0(f);
        break;
    case 0x17:
        f.resonance = (value >> 4) & 0x0F;
        sidfilter_set_q(f);
        f.routing = value & 0x0F;
        break;
    case 0x18:
        f.voice3_off = value & 0x80;
        f.mode = (value >> 4) & 0x07;
        f.volume = value & 0x0F;
        break;
    default: break;
    }
}

// ---- External filter: 10 kOhm / 1000 pF low-pass and 1 kOhm / 10 uF high-pass of the audio stage ----

constexpr int EXT_W0_LP = 104858;  // 100000 x 1.048576
constexpr int EXT_W0_HP = 105;     // 100 x 1.048576

void sidextfilt_reset(sidextfilt &e)
{
    e.lp = e.hp = e.output = 0;
}

void sidextfilt_set_chip_model(sidextfilt &e, int model)
{
    // The largest DC level of three voices and the mixer at full volume: removed when the filter is off.
    // (((0x800 - 0x380) + 0x800) * 0xFF * 3 - 0xFFF * 0xFF / 18) >> 7) * 0x0F.
    e.mixer_dc = model == SID_CHIP_MOS6581 ? 280065 : 0;
}

inline void sidextfilt_clock(sidextfilt &e, int vi)
{
    if (!e.enabled) {
        e.lp = e.hp = 0;
        e.output = vi - e.mixer_dc;
        return;
    }
    const int d_lp = static_cast<int>(((EXT_W0_LP >> 8) * static_cast<std::int64_t>(vi - e.lp)) >> 12);
    const int d_hp = static_cast<int>((EXT_W0_HP * static_cast<std::int64_t>(e.lp - e.hp)) >> 20);
    e.output = e.lp - e.hp;
    e.lp += d_lp;
    e.hp += d_hp;
}

// As the filter's rest: where a step of 8 cycles changed nothing, no step changes anything.
inline bool sidextfilt_at_rest(const sidextfilt &e, int vi)
{
    return e.rest && e.rest_vi == vi && e.rest_lp == e.lp && e.rest_hp == e.hp;
}

inline void sidextfilt_clock_n(sidextfilt &e, int delta_t, int vi, bool fast)
{
    if (!e.enabled) {
        e.lp = e.hp = 0;
        e.output = vi - e.mixer_dc;
        return;
    }
    if (fast && delta_t > 0 && sidextfilt_at_rest(e, vi)) {
        e.output = e.lp - e.hp;
        return;
    }
    while (delta_t) {
        const int s = delta_t < 8 ? delta_t : 8;
        const std::int64_t w_lp = (static_cast<std::int64_t>(EXT_W0_LP) * s) >> 8;
        const int d_lp = static_cast<int>((w_lp * (vi - e.lp)) >> 12);
        const int d_hp = static_cast<int>((static_cast<std::int64_t>(EXT_W0_HP) * s * (e.lp - e.hp)) >> 20);
        e.output = e.lp - e.hp;
        if (fast && s == 8 && d_lp == 0 && d_hp == 0) {
            e.rest = true;
            e.rest_vi = vi;
            e.rest_lp = e.lp;
            e.rest_hp = e.hp;
            return;
        }
        e.lp += d_lp;
        e.hp += d_hp;
        delta_t -= s;
    }
}

// ---- Chip ----

inline void decay_bus(sidchip &chip, int cycles)
{
    chip.bus_value_ttl -= cycles;
    if (chip.bus_value_ttl <= 0) {
        chip.bus_value = 0;
        chip.bus_value_ttl = 0;
    }
}

inline void clock_one(sidchip &chip)
{
    decay_bus(chip, 1);
    for (sidvoice &v : chip.voice) {
        sidenv_clock(v.env);
    }
    for (sidvoice &v : chip.voice) {
        sidwave_clock(v.wave);
    }
    for (sidvoice &v : chip.voice) {
        sidwave_synchronize(v.wave);
    }
    sidfilter_clock(chip.filter, voice_output(chip.voice[0]), voice_output(chip.voice[1]),
                    voice_output(chip.voice[2]), chip.ext_in);
    sidextfilt_clock(chip.extfilt, sidfilter_output(chip.filter));
}

inline std::int16_t saturate16(int v)
{
    return static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline std::int16_t output_of(const sidextfilt &e)
{
    // Three full voices at full volume span 16 bits: ((4095 * 255) >> 7) * 3 * 15 * 2 / 65536 = 11.
    return saturate16(e.output / 11);
}

inline std::int16_t output_of(const sidchip &chip)
{
    return output_of(chip.extfilt);
}

// The FIR window over the ring: sum of n products of 16-bit values, exact. Partial sums are kept in
// 32 bits for `group` products per lane (the chip works it out from its largest tap, so that no
// partial sum can overflow), then added up in 64 bits.
std::int64_t convolve_generic(const std::int16_t *a, const std::int16_t *b, int n, int group)
{
    std::int64_t sum = 0;
    int j = 0;
    const int block = 2 * group;
    for (; j + block <= n; j += block) {
        std::int32_t part = 0;
        for (int k = 0; k < block; k++) {
            part += a[j + k] * b[j + k];
        }
        sum += part;
    }
    for (; j < n; j++) {
        sum += a[j] * b[j];
    }
    return sum;
}

#if defined(__x86_64__)
// Sixteen products per step: each 32-bit lane takes the sum of two, at most `group` steps at a time.
__attribute__((target("avx2"))) inline __m256i madd_step(const std::int16_t *a, const std::int16_t *b)
{
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b)));
}

// Rows windows a[r] against tap rows b[r] in one pass, the sums into out[r]. Shared: all windows are
// a[0], which is then loaded once for all rows.
template <int Rows, bool Shared>
__attribute__((target("avx2"))) void convolve_avx2(const std::int16_t *const *a, const std::int16_t *const *b,
                                                   int n, int group, std::int64_t *out)
{
    __m256i total[Rows];
    for (int r = 0; r < Rows; r++) {
        total[r] = _mm256_setzero_si256();
    }
    const int steps = n / 16;
    for (int done = 0; done < steps;) {
        const int m = std::min(group, steps - done);
        __m256i part[Rows];
        for (int r = 0; r < Rows; r++) {
            part[r] = _mm256_setzero_si256();
        }
        for (int k = 0; k < m; k++) {
            const int at = (done + k) * 16;
            if constexpr (Shared) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a[0] + at));
                for (int r = 0; r < Rows; r++) {
                    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b[r] + at));
                    part[r] = _mm256_add_epi32(part[r], _mm256_madd_epi16(x, y));
                }
            } else {
                for (int r = 0; r < Rows; r++) {
                    part[r] = _mm256_add_epi32(part[r], madd_step(a[r] + at, b[r] + at));
                }
            }
        }
        for (int r = 0; r < Rows; r++) {
            total[r] = _mm256_add_epi64(total[r], _mm256_cvtepi32_epi64(_mm256_castsi256_si128(part[r])));
            total[r] = _mm256_add_epi64(total[r], _mm256_cvtepi32_epi64(_mm256_extracti128_si256(part[r], 1)));
        }
        done += m;
    }
    for (int r = 0; r < Rows; r++) {
        alignas(32) std::int64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), total[r]);
        std::int64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        for (int j = steps * 16; j < n; j++) {
            sum += a[r][j] * b[r][j];
        }
        out[r] = sum;
    }
}
#endif

template <int Rows>
void convolve_rows_generic(const std::int16_t *const *a, const std::int16_t *const *b, int n, int group,
                           std::int64_t *out)
{
    for (int r = 0; r < Rows; r++) {
        out[r] = convolve_generic(a[r], b[r], n, group);
    }
}

using convolve_func = void (*)(const std::int16_t *const *, const std::int16_t *const *, int, int, std::int64_t *);

// The vector unit is chosen once, when the program is loaded. Shared: the windows are all the same.
template <int Rows, bool Shared = false>
const convolve_func convolve = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        return &convolve_avx2<Rows, Shared>;
    }
#endif
    return &convolve_rows_generic<Rows>;
}();

// Oscillators in pieces that end at every change of a sync source's top bit, so that no sync is missed.
void clock_oscillators(sidchip &chip, int delta_t)
{
    int left = delta_t;
    while (left) {
        int step = left;
        for (const sidvoice &v : chip.voice) {
            const sidwave &w = v.wave;
            if (w.sync_dest->sync && w.frequency) {
                const std::uint32_t acc = w.accumulator;
                const std::uint32_t to_msb = ((acc & 0x800000) ? 0x1000000 : 0x800000) - acc;
                const int until = static_cast<int>(to_msb / w.frequency + (to_msb % w.frequency != 0));
                if (until < step) {
                    step = until;
                }
            }
        }
        for (sidvoice &v : chip.voice) {
            sidwave_clock_n(v.wave, step);
        }
        for (sidvoice &v : chip.voice) {
            sidwave_synchronize(v.wave);
        }
        left -= step;
    }
}

// A generator that keeps its accumulator and noise register: the test bit holds it, or it adds nothing
// and no running source can reset it.
inline bool accumulator_holds(const sidwave &w)
{
    if (w.test) {
        return true;
    }
    const sidwave &source = *w.sync_source;
    return w.frequency == 0 && (!w.sync || source.test || source.frequency == 0);
}

// A voice whose output cannot change: its level is frozen, and it is either at level 0, has no waveform
// selected, or its waveform (with the source's top bit, when ring-modulated) holds.
inline bool output_holds(const sidvoice &v)
{
    const sidwave &w = v.wave;
    if (!sidenv_frozen(v.env)) {
        return false;
    }
    if (v.env.envelope_counter == 0 || w.waveform == 0 || w.waveform > 0x8) {
        return true;
    }
    const bool ring = w.ring_mod && (w.waveform == 0x1 || w.waveform == 0x5);
    return accumulator_holds(w) && (!ring || accumulator_holds(*w.sync_source));
}

// The chip at rest: no voice's output can change, and both filters rest at their inputs with the output
// already made from them. Then clocking it, in any stretches, moves nothing but the oscillators of
// voices nobody hears, the envelopes' counters and the bus value's time to live.
bool chip_at_rest(const sidchip &chip)
{
    for (const sidvoice &v : chip.voice) {
        if (!output_holds(v)) {
            return false;
        }
    }
    const sidfilter &f = chip.filter;
    const filter_mix m = mix_inputs(f, voice_output(chip.voice[0]), voice_output(chip.voice[1]),
                                    voice_output(chip.voice[2]), chip.ext_in);
    if (m.unfiltered != f.unfiltered || (f.enabled ? !sidfilter_at_rest(f, m.vi) : (f.hp | f.bp | f.lp) != 0)) {
        return false;
    }
    const sidextfilt &e = chip.extfilt;
    const int vo = sidfilter_output(f);
    if (e.enabled) {
        return sidextfilt_at_rest(e, vo) && e.output == e.lp - e.hp;
    }
    return e.lp == 0 && e.hp == 0 && e.output == vo - e.mixer_dc;
}

// n cycles of a chip at rest.
void clock_at_rest(sidchip &chip, int n)
{
    if (n <= 0) {
        return;
    }
    decay_bus(chip, n);
    for (sidvoice &v : chip.voice) {
        sidenv_clock_n(v.env, n, true);
    }
    bool all_hold = true;
    for (const sidvoice &v : chip.voice) {
        all_hold = all_hold && accumulator_holds(v.wave);
    }
    if (!all_hold) {
        clock_oscillators(chip, n);
        return;
    }
    // What clocking them would leave: no top bit rose.
    for (sidvoice &v : chip.voice) {
        v.wave.msb_rising = false;
    }
}

// The fast method's samples of a chip at rest: all the same, the cycles between them clocked in one go.
int generate_fast_at_rest(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave)
{
    const std::int16_t out = output_of(chip);
    int offset = chip.sample_offset;
    int cycles = 0;
    int s = 0;
    for (;;) {
        const int next = offset + chip.cycles_per_sample + (1 << 15);
        const int dt = next >> 16;
        if (dt > delta_t - cycles) {
            break;
        }
        if (s >= n) {
            clock_at_rest(chip, cycles);
            delta_t -= cycles;
            chip.sample_offset = offset;
            return s;
        }
        cycles += dt;
        offset = (next & 0xFFFF) - (1 << 15);
        if (buf != nullptr) {
            buf[s * interleave] = out;
        }
        s++;
    }
    clock_at_rest(chip, delta_t);
    chip.sample_offset = offset - ((delta_t - cycles) << 16);
    delta_t = 0;
    return s;
}

int generate_fast(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave)
{
    if (chip.fast_paths && chip_at_rest(chip)) {
        return generate_fast_at_rest(chip, delta_t, buf, n, interleave);
    }
    int s = 0;
    for (;;) {
        const int next = chip.sample_offset + chip.cycles_per_sample + (1 << 15);
        const int dt = next >> 16;
        if (dt > delta_t) {
            break;
        }
        if (s >= n) {
            return s;
        }
        sidchip_clock_cycles(chip, dt);
        delta_t -= dt;
        chip.sample_offset = (next & 0xFFFF) - (1 << 15);
        if (buf != nullptr) {
            buf[s * interleave] = output_of(chip);
        }
        s++;
    }
    sidchip_clock_cycles(chip, delta_t);
    chip.sample_offset -= delta_t << 16;
    delta_t = 0;
    return s;
}

int generate_interpolate(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave)
{
    int s = 0;
    for (;;) {
        const int next = chip.sample_offset + chip.cycles_per_sample;
        const int dt = next >> 16;
        if (dt > delta_t) {
            break;
        }
        if (s >= n) {
            return s;
        }
        for (int i = 0; i < dt - 1; i++) {
            clock_one(chip);
        }
        if (dt >= 1) {
            chip.sample_prev = output_of(chip);
            clock_one(chip);
        }
        delta_t -= dt;
        chip.sample_offset = next & 0xFFFF;
        const std::int16_t now = output_of(chip);
        if (buf != nullptr) {
            buf[s * interleave] =
                static_cast<std::int16_t>(chip.sample_prev + ((chip.sample_offset * (now - chip.sample_prev)) >> 16));
        }
        s++;
        chip.sample_prev = now;
    }
    for (int i = 0; i < delta_t - 1; i++) {
        clock_one(chip);
    }
    if (delta_t >= 1) {
        chip.sample_prev = output_of(chip);
        clock_one(chip);
    }
    chip.sample_offset -= delta_t << 16;
    delta_t = 0;
    return s;
}

inline void clock_into_ring(sidchip &chip)
{
    clock_one(chip);
    const std::int16_t out = output_of(chip);
    chip.sample[chip.sample_index] = chip.sample[chip.sample_index + SIDCHIP_RINGSIZE] = out;
    chip.sample_index = (chip.sample_index + 1) & (SIDCHIP_RINGSIZE - 1);
}

// Cycles until the envelope's rate counter next reaches its period (the counter skips 0x8000).
inline int cycles_to_envelope_step(const sidenv &e)
{
    const int step = e.rate_period - e.rate_counter;
    return step > 0 ? step : step + 0x7FFF;
}

// The output of a generator whose waveform is W and which no other generator modulates (ring
// modulation off), as wave_output gives it.
template <std::uint32_t W>
inline std::uint32_t lone_wave_output(const sidwave &w)
{
    if constexpr (W == 0x1) {
        return triangle_of(w, 0);
    } else if constexpr (W == 0x2) {
        return w.accumulator >> 12;
    } else if constexpr (W == 0x3) {
        return static_cast<std::uint32_t>(w.wave_st[w.accumulator >> 12]) << 4;
    } else if constexpr (W == 0x4) {
        return pulse_of(w);
    } else if constexpr (W == 0x5) {
        return (static_cast<std::uint32_t>(w.wave_pt[triangle_of(w, 0) >> 1]) << 4) & pulse_of(w);
    } else if constexpr (W == 0x6) {
        return (static_cast<std::uint32_t>(w.wave_ps[w.accumulator >> 12]) << 4) & pulse_of(w);
    } else if constexpr (W == 0x7) {
        return (static_cast<std::uint32_t>(w.wave_pst[w.accumulator >> 12]) << 4) & pulse_of(w);
    } else if constexpr (W == 0x8) {
        return noise_of(w);
    } else {
        return 0;
    }
}

// n cycles of one voice that neither syncs nor is synced, its envelope holding: each cycle's
// accumulator into acc and, unless the voice's triangle is ring-modulated (then its output waits for
// its source's accumulators), its level into out.
template <std::uint32_t W>
[[gnu::always_inline]] inline void lone_voice_levels(sidwave &w, const sidvoice &v, int envelope, int *out,
                                                     std::uint32_t *acc, int n)
{
    const bool ring_modulated = w.ring_mod && (W == 0x1 || W == 0x5);
    if constexpr (W != 0x8) {
        // The output does not read the noise register: the accumulators follow from the first, and
        // the register and the accumulator catch up in one step at the end. Each cycle stands alone, so
        // these loops go to the vector unit.
        if (!w.test) {
            const std::uint32_t start = w.accumulator;
            const std::uint32_t frequency = w.frequency;
            for (int i = 0; i < n; i++) {
                acc[i] = (start + static_cast<std::uint32_t>(i + 1) * frequency) & 0xFFFFFF;
            }
            if (ring_modulated) {
                sidwave_clock_n(w, n);
                return;
            }
            const int zero = v.wave_zero;
            const int dc = v.voice_dc;
            const std::uint32_t pulse_width = w.pulse_width;
            for (int i = 0; i < n; i++) {
                const std::uint32_t a = acc[i];
                const std::uint32_t triangle = (((a & 0x800000) ? ~a : a) >> 11) & 0xFFF;
                const std::uint32_t pulse = (a >> 12) >= pulse_width ? 0xFFF : 0x000;
                std::uint32_t wave = 0;
                if constexpr (W == 0x1) {
                    wave = triangle;
                } else if constexpr (W == 0x2) {
                    wave = a >> 12;
                } else if constexpr (W == 0x3) {
                    wave = static_cast<std::uint32_t>(w.wave_st[a >> 12]) << 4;
                } else if constexpr (W == 0x4) {
                    wave = pulse;
                } else if constexpr (W == 0x5) {
                    wave = (static_cast<std::uint32_t>(w.wave_pt[triangle >> 1]) << 4) & pulse;
                } else if constexpr (W == 0x6) {
                    wave = (static_cast<std::uint32_t>(w.wave_ps[a >> 12]) << 4) & pulse;
                } else if constexpr (W == 0x7) {
                    wave = (static_cast<std::uint32_t>(w.wave_pst[a >> 12]) << 4) & pulse;
                }
                out[i] = (static_cast<int>(wave) - zero) * envelope + dc;
            }
            sidwave_clock_n(w, n);
            return;
        }
    }
    for (int i = 0; i < n; i++) {
        sidwave_clock(w);
        acc[i] = w.accumulator;
        if (!ring_modulated) {
            out[i] = voice_level(v, lone_wave_output<W>(w), envelope);
        }
    }
}

[[gnu::always_inline]] inline void lone_voice_levels(sidwave &w, const sidvoice &v, int *out, std::uint32_t *acc,
                                                     int n)
{
    const int e = v.env.envelope_counter;
    switch (w.waveform) {
    case 0x1: lone_voice_levels<0x1>(w, v, e, out, acc, n); break;
    case 0x2: lone_voice_levels<0x2>(w, v, e, out, acc, n); break;
    case 0x3: lone_voice_levels<0x3>(w, v, e, out, acc, n); break;
    case 0x4: lone_voice_levels<0x4>(w, v, e, out, acc, n); break;
    case 0x5: lone_voice_levels<0x5>(w, v, e, out, acc, n); break;
    case 0x6: lone_voice_levels<0x6>(w, v, e, out, acc, n); break;
    case 0x7: lone_voice_levels<0x7>(w, v, e, out, acc, n); break;
    case 0x8: lone_voice_levels<0x8>(w, v, e, out, acc, n); break;
    default: lone_voice_levels<0x0>(w, v, e, out, acc, n); break;
    }
}

// The levels of a voice whose triangle its source ring-modulates, from both accumulators of each cycle.
[[gnu::always_inline]] inline void ring_voice_levels(const sidwave &w, const sidvoice &v, const std::uint32_t *acc,
                                                     const std::uint32_t *src, int *out, int n)
{
    const int e = v.env.envelope_counter;
    for (int i = 0; i < n; i++) {
        const std::uint32_t a = acc[i];
        const std::uint32_t triangle = (((a ^ src[i]) & 0x800000 ? ~a : a) >> 11) & 0xFFF;
        std::uint32_t wave = triangle;
        if (w.waveform == 0x5) {
            const std::uint32_t pulse = (w.test || (a >> 12) >= w.pulse_width) ? 0xFFF : 0x000;
            wave = (static_cast<std::uint32_t>(w.wave_pt[triangle >> 1]) << 4) & pulse;
        }
        out[i] = voice_level(v, wave, e);
    }
}

constexpr int LONE_BLOCK = 256;

// The ring's slots from index on take the output stage's levels of a block, as output_of makes them.
[[gnu::always_inline]] inline void outputs_into_ring(const int *eout, int count, std::int16_t *ring, int &index)
{
    for (int done = 0; done < count;) {
        const int run = std::min(count - done, SIDCHIP_RINGSIZE - index);
        std::int16_t *const lo = ring + index;
        std::int16_t *const hi = lo + SIDCHIP_RINGSIZE;
        for (int i = 0; i < run; i++) {
            lo[i] = hi[i] = saturate16(eout[done + i] / 11);
        }
        done += run;
        index = (index + run) & (SIDCHIP_RINGSIZE - 1);
    }
}

// The filter and the output stage over a block of voice levels, both filters on, as sidfilter_clock,
// sidextfilt_clock and output_of do it cycle by cycle: the routing, the voice 3 switch and the mode
// are fixed for the block, so they become masks. The two filters' feedback is one long chain of
// dependent steps per cycle; what does not feed it (the mixer before, the output's scaling after) runs
// in passes of its own, which the vector unit takes.
[[gnu::always_inline]] inline void filter_block_into_ring(sidfilter &f, sidextfilt &e, const int (*levels)[LONE_BLOCK],
                                                          int count, int ext_in, std::int16_t *ring, int &index)
{
    const int m1 = (f.routing & 1) ? -1 : 0;
    const int m2 = (f.routing & 2) ? -1 : 0;
    const int m3 = (f.routing & 4) ? -1 : 0;
    const int m4 = (f.routing & 8) ? -1 : 0;
    const int keep3 = (f.voice3_off && !(f.routing & 0x04)) ? 0 : -1;
    const int ext = ext_in >> 7;
    const int ext_in_filter = ext & m4;
    const int ext_bypass = ext - ext_in_filter + f.mixer_dc;
    // Per cycle: the filter's input, and what bypasses it together with the mixer's DC.
    int vi[LONE_BLOCK];
    int bypass[LONE_BLOCK];
    for (int i = 0; i < count; i++) {
        const int v1 = levels[0][i] >> 7;
        const int v2 = levels[1][i] >> 7;
        const int v3 = (levels[2][i] >> 7) & keep3;
        const int in = (v1 & m1) + (v2 & m2) + (v3 & m3);
        vi[i] = in + ext_in_filter;
        bypass[i] = v1 + v2 + v3 - in + ext_bypass;
    }
    f.unfiltered = bypass[count - 1] - f.mixer_dc;

    const int lp_on = (f.mode & 1) ? -1 : 0;
    const int bp_on = (f.mode & 2) ? -1 : 0;
    const int hp_on = (f.mode & 4) ? -1 : 0;
    const std::int64_t w0 = f.w0_ceil_1;
    const std::int64_t q = f.q_1024_div;
    const std::int64_t volume = f.volume;
    // The states are kept 64 bits wide so that no sign extension sits in the chain; their values stay
    // far inside 32 bits, where the results are the same. The low-pass and the input are subtracted as
    // one, outside the chain.
    std::int64_t hp = f.hp, bp = f.bp, lp = f.lp;
    std::int64_t elp = e.lp, ehp = e.hp;
    int eout[LONE_BLOCK];
    for (int i = 0; i < count; i++) {
        const std::int64_t d_bp = (w0 * hp) >> 20;
        const std::int64_t d_lp = (w0 * bp) >> 20;
        bp -= d_bp;
        lp -= d_lp;
        hp = ((bp * q) >> 10) - (lp + vi[i]);
        const std::int64_t selected = (lp & lp_on) + (bp & bp_on) + (hp & hp_on);
        const std::int64_t vo = (bypass[i] + selected) * volume;
        const std::int64_t d_elp = ((EXT_W0_LP >> 8) * (vo - elp)) >> 12;
        const std::int64_t d_ehp = (EXT_W0_HP * (elp - ehp)) >> 20;
        eout[i] = static_cast<int>(elp - ehp);
        elp += d_elp;
        ehp += d_ehp;
    }
    f.hp = static_cast<int>(hp);
    f.bp = static_cast<int>(bp);
    f.lp = static_cast<int>(lp);
    e.lp = static_cast<int>(elp);
    e.hp = static_cast<int>(ehp);
    e.output = eout[count - 1];
    outputs_into_ring(eout, count, ring, index);
}

// The quiet stretch when no generator syncs another: the three oscillators are independent (ring
// modulation only reads the source's accumulator), so each voice runs alone over a block of cycles,
// its waveform chosen once; then the filter and the output stage take the three levels cycle by cycle.
[[gnu::always_inline]] inline void lone_voices_into_ring(sidchip &chip, int n)
{
    int levels[3][LONE_BLOCK];
    std::uint32_t accs[3][LONE_BLOCK];
    sidwave w[3] = {chip.voice[0].wave, chip.voice[1].wave, chip.voice[2].wave};
    sidfilter f = chip.filter;
    sidextfilt e = chip.extfilt;
    std::int16_t *const ring = chip.sample.get();
    int index = chip.sample_index;
    const int ext_in = chip.ext_in;
    int source[3];
    for (int k = 0; k < 3; k++) {
        source[k] = 0;
        for (int j = 0; j < 3; j++) {
            if (w[k].sync_source == &chip.voice[j].wave) {
                source[k] = j;
            }
        }
    }
    for (int done = 0; done < n;) {
        const int count = std::min(LONE_BLOCK, n - done);
        for (int k = 0; k < 3; k++) {
            lone_voice_levels(w[k], chip.voice[k], levels[k], accs[k], count);
        }
        for (int k = 0; k < 3; k++) {
            if (w[k].ring_mod && (w[k].waveform == 0x1 || w[k].waveform == 0x5)) {
                ring_voice_levels(w[k], chip.voice[k], accs[k], accs[source[k]], levels[k], count);
            }
        }
        if (f.enabled && e.enabled) {
            filter_block_into_ring(f, e, levels, count, ext_in, ring, index);
        } else {
            for (int i = 0; i < count; i++) {
                sidfilter_clock(f, levels[0][i], levels[1][i], levels[2][i], ext_in);
                sidextfilt_clock(e, sidfilter_output(f));
                ring[index] = ring[index + SIDCHIP_RINGSIZE] = output_of(e);
                index = (index + 1) & (SIDCHIP_RINGSIZE - 1);
            }
        }
        done += count;
    }
    for (int k = 0; k < 3; k++) {
        chip.voice[k].wave = w[k];
    }
    chip.filter = f;
    chip.extfilt = e;
    chip.sample_index = index;
}

void lone_voices_into_ring_generic(sidchip &chip, int n) { lone_voices_into_ring(chip, n); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void lone_voices_into_ring_avx2(sidchip &chip, int n)
{
    lone_voices_into_ring(chip, n);
}
#endif

// The vector unit is chosen once, when the program is loaded.
const auto clock_quiet_lone_voices_into_ring = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        return &lone_voices_into_ring_avx2;
    }
#endif
    return &lone_voices_into_ring_generic;
}();

// n cycles in which no envelope steps, into the ring, each as clock_one makes it: the envelope levels
// hold, so the oscillators, the filter and the output stage run on local copies that stay in
// registers. Voice k's sync source is voice k + 2 (mod 3), its destination voice k + 1; all three
// resets are decided before any is made, as the flags they test do not change.
void clock_quiet_into_ring(sidchip &chip, int n)
{
    if (!chip.voice[0].wave.sync && !chip.voice[1].wave.sync && !chip.voice[2].wave.sync) {
        clock_quiet_lone_voices_into_ring(chip, n);
        for (sidvoice &v : chip.voice) {
            sidenv_clock_n(v.env, n, chip.fast_paths);
        }
        decay_bus(chip, n);
        return;
    }
    const sidvoice v0 = chip.voice[0], v1 = chip.voice[1], v2 = chip.voice[2];
    sidwave w0 = v0.wave, w1 = v1.wave, w2 = v2.wave;
    sidfilter f = chip.filter;
    sidextfilt e = chip.extfilt;
    std::int16_t *const ring = chip.sample.get();
    int index = chip.sample_index;
    for (int i = 0; i < n; i++) {
        sidwave_clock(w0);
        sidwave_clock(w1);
        sidwave_clock(w2);
        const bool reset1 = sync_resets(w0, w1.sync, w2.msb_rising);
        const bool reset2 = sync_resets(w1, w2.sync, w0.msb_rising);
        const bool reset0 = sync_resets(w2, w0.sync, w1.msb_rising);
        if (reset1) {
            w1.accumulator = 0;
        }
        if (reset2) {
            w2.accumulator = 0;
        }
        if (reset0) {
            w0.accumulator = 0;
        }
        sidfilter_clock(f, voice_level(v0, wave_output(w0, w2.accumulator), v0.env.envelope_counter),
                        voice_level(v1, wave_output(w1, w0.accumulator), v1.env.envelope_counter),
                        voice_level(v2, wave_output(w2, w1.accumulator), v2.env.envelope_counter), chip.ext_in);
        sidextfilt_clock(e, sidfilter_output(f));
        ring[index] = ring[index + SIDCHIP_RINGSIZE] = output_of(e);
        index = (index + 1) & (SIDCHIP_RINGSIZE - 1);
    }
    chip.voice[0].wave = w0;
    chip.voice[1].wave = w1;
    chip.voice[2].wave = w2;
    chip.filter = f;
    chip.extfilt = e;
    chip.sample_index = index;
    for (sidvoice &v : chip.voice) {
        sidenv_clock_n(v.env, n, chip.fast_paths);
    }
    decay_bus(chip, n);
}

// Cycles until the envelope's level can next change: at a sustain level or held at zero its steps
// leave the level alone (the counters they move are brought along after the stretch).
inline int cycles_to_envelope_change(const sidenv &e)
{
    if (e.hold_zero || (e.state == SIDENV_DECAY_SUSTAIN && e.envelope_counter == e.sustain * 0x11)) {
        return 0x7FFFFFFF;
    }
    return cycles_to_envelope_step(e);
}

// n cycles into the ring: the stretches before each envelope change run quietly, the cycle of a step
// in full.
void clock_run_into_ring(sidchip &chip, int n)
{
    while (n > 0) {
        const int quiet = std::min({n, cycles_to_envelope_change(chip.voice[0].env) - 1,
                                    cycles_to_envelope_change(chip.voice[1].env) - 1,
                                    cycles_to_envelope_change(chip.voice[2].env) - 1});
        if (quiet > 0) {
            clock_quiet_into_ring(chip, quiet);
            n -= quiet;
        }
        if (n > 0) {
            clock_into_ring(chip);
            n--;
        }
    }
}

// One output sample: the window of the ring that ends at index, against the taps of its phase.
// The phase's row of taps: the offset (16 fractional bits) times the phase count, in 64 bits, as a fast
// resampler of more samples than cycles (a speed of a few per cent) has 2^17 phases and more.
inline int fir_phase(const sidchip &chip, int sample_offset)
{
    return static_cast<int>(static_cast<std::int64_t>(sample_offset) * chip.fir_res >> 16);
}

template <bool Interpolate>
inline std::int16_t resample_at(const sidchip &chip, int index, int sample_offset)
{
    const int fir_offset = fir_phase(chip, sample_offset);
    const std::int16_t *window = chip.sample.get() + index - chip.fir_n + SIDCHIP_RINGSIZE;
    const std::int16_t *taps = chip.fir.get() + static_cast<std::size_t>(fir_offset) * chip.fir_n;
    std::int64_t v;
    if (Interpolate) {
        // The next phase's taps, one cycle further back when the phase wraps.
        const int fir_offset_rmd = static_cast<int>(static_cast<std::int64_t>(sample_offset) * chip.fir_res & 0xFFFF);
        const bool wraps = fir_offset + 1 == chip.fir_res;
        const std::int16_t *const windows[2] = {window, wraps ? window - 1 : window};
        const std::int16_t *const rows[2] = {taps, wraps ? chip.fir.get() : taps + chip.fir_n};
        std::int64_t sums[2];
        (wraps ? convolve<2> : convolve<2, true>)(windows, rows, chip.fir_n, chip.fir_group, sums);
        v = sums[0] + ((fir_offset_rmd * (sums[1] - sums[0])) >> 16);
    } else {
        convolve<1, true>(&window, &taps, chip.fir_n, chip.fir_group, &v);
    }
    v >>= 15;
    return static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The taps of the fast resampler's phases lie anywhere in a table too large for the caches: a
// sample's row is fetched while the chip runs or the sample before it is convolved.
inline void prefetch_taps(const sidchip &chip, int sample_offset)
{
    const int fir_offset = fir_phase(chip, sample_offset);
    const std::int16_t *row = chip.fir.get() + static_cast<std::size_t>(fir_offset) * chip.fir_n;
    for (int i = 0; i < chip.fir_n; i += 32) {
        __builtin_prefetch(row + i);
    }
}

// Samples go in batches: the chip runs up to the batch's last sample in one stretch (long quiet
// stretches are what make it fast), then each sample's window is taken from the ring, which still
// holds it as long as the batch and a window fit in it together.
template <bool Interpolate>
int generate_resample(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave)
{
    constexpr int BATCH = 128;
    const int ahead_limit = SIDCHIP_RINGSIZE - chip.fir_n - 1;
    int s = 0;
    for (;;) {
        int ends[BATCH];
        int offsets[BATCH];
        int count = 0;
        int cycles = 0;
        int offset = chip.sample_offset;
        bool out_of_cycles = false;
        bool buffer_full = false;
        while (count < BATCH) {
            const int next = offset + chip.cycles_per_sample;
            const int dt = next >> 16;
            if (cycles + dt > delta_t) {
                out_of_cycles = true;
                break;
            }
            if (s + count >= n) {
                buffer_full = true;
                break;
            }
            if (count > 0 && cycles + dt - ends[0] > ahead_limit) {
                break;
            }
            cycles += dt;
            offset = next & 0xFFFF;
            ends[count] = cycles;
            offsets[count] = offset;
            count++;
        }
        if (count > 0) {
            if (!Interpolate && buf != nullptr) {
                prefetch_taps(chip, offsets[0]);
            }
            const int start = chip.sample_index;
            clock_run_into_ring(chip, cycles);
            delta_t -= cycles;
            chip.sample_offset = offset;
            if (buf == nullptr) {
                s += count;
            }
            for (int k = 0; buf != nullptr && k < count; k++) {
                if (!Interpolate && k + 1 < count) {
                    prefetch_taps(chip, offsets[k + 1]);
                }
                const int index = (start + ends[k]) & (SIDCHIP_RINGSIZE - 1);
                buf[s++ * interleave] = resample_at<Interpolate>(chip, index, offsets[k]);
            }
        }
        if (out_of_cycles) {
            break;
        }
        if (buffer_full) {
            return s;
        }
    }
    clock_run_into_ring(chip, delta_t);
    chip.sample_offset -= delta_t << 16;
    delta_t = 0;
    return s;
}

} // namespace

const int *sidfilter_cutoff_table(int model)
{
    return model == SID_CHIP_MOS6581 ? cutoffs().f0_6581 : cutoffs().f0_8580;
}

int sidwave_output(const sidwave &wave) { return static_cast<int>(wave_output(wave)); }
std::uint8_t sidwave_read_osc(const sidwave &wave) { return static_cast<std::uint8_t>(wave_output(wave) >> 4); }
int sidvoice_output(const sidvoice &voice) { return voice_output(voice); }

sidchip_state sidchip_state_init()
{
    sidchip_state s{};
    for (int i = 0; i < 3; i++) {
        s.shift_register[i] = NOISE_START;
        s.rate_counter_period[i] = 9;
        s.exponential_counter_period[i] = 1;
        s.envelope_state[i] = SIDENV_RELEASE;
        s.hold_zero[i] = true;
    }
    return s;
}

void sidchip_create(sidchip &chip)
{
    for (sidvoice &v : chip.voice) {
        v.wave.sync_source = &v.wave;
        v.wave.sync_dest = &v.wave;
        v.wave.waveform = 0;
        sidwave_reset(v.wave);
        sidenv_reset(v.env);
    }
    sidwave_set_sync_source(chip.voice[0].wave, &chip.voice[2].wave);
    sidwave_set_sync_source(chip.voice[1].wave, &chip.voice[0].wave);
    sidwave_set_sync_source(chip.voice[2].wave, &chip.voice[1].wave);
    chip.filter = sidfilter{};
    chip.filter.enabled = true;
    chip.filter.cutoff_table = cutoffs().f0_6581;
    sidfilter_reset(chip.filter);
    chip.extfilt = sidextfilt{};
    sidextfilt_reset(chip.extfilt);
    chip.extfilt.enabled = true;
    chip.fir.reset();
    chip.sample.reset();
    chip.fir_n = chip.fir_res = 0;
    chip.fir_group = 1;
    chip.sample_index = 0;
    chip.fast_paths = true;
    sidchip_set_chip_model(chip, SID_CHIP_MOS6581);
    sidchip_set_sampling_parameters(chip, 985248, SID_SAMPLE_FAST, 44100, -1, 0.97);
    chip.bus_value = 0;
    chip.bus_value_ttl = 0;
    chip.ext_in = 0;
}

void sidchip_destroy(sidchip &chip)
{
    chip.fir.reset();
    chip.sample.reset();
}

void sidchip_set_chip_model(sidchip &chip, int model)
{
    for (sidvoice &v : chip.voice) {
        sidvoice_set_chip_model(v, model);
    }
    // The DTV chip has the 6581's voices but the 8580's filter and output stage.
    const int filter_model = model == SID_CHIP_MOS6581 ? SID_CHIP_MOS6581 : SID_CHIP_MOS8580;
    sidfilter_set_chip_model(chip.filter, filter_model);
    sidextfilt_set_chip_model(chip.extfilt, filter_model);
    chip.dtv = model == SID_CHIP_DTV;
}

void sidchip_reset(sidchip &chip)
{
    for (sidvoice &v : chip.voice) {
        sidwave_reset(v.wave);
        sidenv_reset(v.env);
    }
    sidfilter_reset(chip.filter);
    sidextfilt_reset(chip.extfilt);
    chip.bus_value = 0;
    chip.bus_value_ttl = 0;
}

void sidchip_input(sidchip &chip, int sample)
{
    // The external input is scaled like three voices.
    chip.ext_in = sample * 48;
}

void sidchip_enable_filter(sidchip &chip, bool enable) { chip.filter.enabled = enable; }
void sidchip_enable_external_filter(sidchip &chip, bool enable) { chip.extfilt.enabled = enable; }

std::int16_t sidchip_output(const sidchip &chip) { return output_of(chip); }

std::uint8_t sidchip_read(const sidchip &chip, int reg)
{
    switch (reg) {
    case 0x19:
    case 0x1A: return chip.dtv ? 0x00 : 0xFF;
    case 0x1B: return sidwave_read_osc(chip.voice[2].wave);
    case 0x1C: return chip.voice[2].env.envelope_counter;
    default: return chip.bus_value;
    }
}

void sidchip_write(sidchip &chip, int reg, std::uint8_t value)
{
    chip.bus_value = value;
    chip.bus_value_ttl = 0x4000;
    if (reg < 21) {
        sidvoice &v = chip.voice[reg / 7];
        switch (reg % 7) {
        case 0: v.wave.frequency = (v.wave.frequency & 0xFF00) | value; break;
        case 1: v.wave.frequency = (static_cast<std::uint32_t>(value) << 8) | (v.wave.frequency & 0x00FF); break;
        case 2: v.wave.pulse_width = (v.wave.pulse_width & 0xF00) | value; break;
        case 3: v.wave.pulse_width = ((static_cast<std::uint32_t>(value) << 8) & 0xF00) | (v.wave.pulse_width & 0x0FF); break;
        case 4:
            sidwave_write_control(v.wave, value);
            sidenv_write_control(v.env, value);
            break;
        case 5: sidenv_write_attack_decay(v.env, value); break;
        default: sidenv_write_sustain_release(v.env, value); break;
        }
        return;
    }
    switch (reg) {
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18: sidfilter_write(chip.filter, reg, value); break;
    case 0x1E:
        if (chip.dtv) {
            chip.voice[0].wave.accumulator =
                (chip.voice[0].wave.accumulator & 0x00FFFF) | (static_cast<std::uint32_t>(value) << 16);
        }
        break;
    case 0x1F:
        if (chip.dtv) {
            chip.voice[1].env.envelope_counter = value;
        }
        break;
    default: break;
    }
}

sidchip_state sidchip_read_state(const sidchip &chip)
{
    sidchip_state state{};
    for (int i = 0; i < 3; i++) {
        const sidwave &w = chip.voice[i].wave;
        const sidenv &e = chip.voice[i].env;
        const int j = i * 7;
        state.sid_register[j + 0] = static_cast<std::uint8_t>(w.frequency & 0xFF);
        state.sid_register[j + 1] = static_cast<std::uint8_t>(w.frequency >> 8);
        state.sid_register[j + 2] = static_cast<std::uint8_t>(w.pulse_width & 0xFF);
        state.sid_register[j + 3] = static_cast<std::uint8_t>(w.pulse_width >> 8);
        state.sid_register[j + 4] = static_cast<std::uint8_t>((w.waveform << 4) | (w.test ? 0x08 : 0) |
                                                              (w.ring_mod ? 0x04 : 0) | (w.sync ? 0x02 : 0) |
                                                              (e.gate ? 0x01 : 0));
        state.sid_register[j + 5] = static_cast<std::uint8_t>((e.attack << 4) | e.decay);
        state.sid_register[j + 6] = static_cast<std::uint8_t>((e.sustain << 4) | e.release);
    }
    const sidfilter &f = chip.filter;
    state.sid_register[0x15] = static_cast<std::uint8_t>(f.cutoff & 0x007);
    state.sid_register[0x16] = static_cast<std::uint8_t>(f.cutoff >> 3);
    state.sid_register[0x17] = static_cast<std::uint8_t>((f.resonance << 4) | f.routing);
    state.sid_register[0x18] = static_cast<std::uint8_t>(f.voice3_off | (f.mode << 4) | f.volume);
    for (int reg = 0x19; reg <= 0x1C; reg++) {
        state.sid_register[reg] = sidchip_read(chip, reg);
    }
    state.bus_value = chip.bus_value;
    state.bus_value_ttl = static_cast<std::uint32_t>(chip.bus_value_ttl);
    for (int i = 0; i < 3; i++) {
        const sidwave &w = chip.voice[i].wave;
        const sidenv &e = chip.voice[i].env;
        state.accumulator[i] = w.accumulator;
        state.shift_register[i] = w.shift_register;
        state.rate_counter[i] = static_cast<std::uint32_t>(e.rate_counter);
        state.rate_counter_period[i] = static_cast<std::uint32_t>(e.rate_period);
        state.exponential_counter[i] = static_cast<std::uint32_t>(e.exponential_counter);
        state.exponential_counter_period[i] = static_cast<std::uint32_t>(e.exponential_period);
        state.envelope_counter[i] = e.envelope_counter;
        state.envelope_state[i] = e.state;
        state.hold_zero[i] = e.hold_zero;
    }
    return state;
}

void sidchip_write_state(sidchip &chip, const sidchip_state &state)
{
    for (int reg = 0; reg <= 0x18; reg++) {
        sidchip_write(chip, reg, state.sid_register[reg]);
    }
    chip.bus_value = state.bus_value;
    chip.bus_value_ttl = static_cast<int>(state.bus_value_ttl);
    for (int i = 0; i < 3; i++) {
        sidwave &w = chip.voice[i].wave;
        sidenv &e = chip.voice[i].env;
        w.accumulator = state.accumulator[i] & 0xFFFFFF;
        w.shift_register = state.shift_register[i] & 0x7FFFFF;
        e.rate_counter = static_cast<int>(state.rate_counter[i] & 0x7FFF);
        e.rate_period = static_cast<int>(state.rate_counter_period[i]);
        e.exponential_counter = static_cast<int>(state.exponential_counter[i]);
        e.exponential_period = static_cast<int>(state.exponential_counter_period[i]);
        e.envelope_counter = state.envelope_counter[i];
        e.state = state.envelope_state[i] <= SIDENV_RELEASE ? state.envelope_state[i] : std::uint8_t{SIDENV_RELEASE};
        e.hold_zero = state.hold_zero[i];
    }
}

double bessel_i0(double x)
{
    const double i0e = 1e-6;
    double sum = 1;
    double u = 1;
    const double halfx = x / 2.0;
    for (int n = 1;; n++) {
        const double temp = halfx / n;
        u *= temp * temp;
        sum += u;
        if (u < i0e * sum) {
            break;
        }
    }
    return sum;
}

bool sidchip_set_sampling_parameters(sidchip &chip, double clock_freq, int method, double sample_freq,
                                     double pass_freq, double filter_scale)
{
    const bool resampling = method == SID_SAMPLE_RESAMPLE_INTERPOLATE || method == SID_SAMPLE_RESAMPLE_FAST;
    if (resampling) {
        // The window of one output sample must fit in the ring.
        if (!(sample_freq > 0) || 125.0 * clock_freq / sample_freq >= SIDCHIP_RINGSIZE) {
            return false;
        }
        if (pass_freq < 0) {
            pass_freq = 20000;
            if (2 * pass_freq / sample_freq >= 0.9) {
                pass_freq = 0.9 * sample_freq / 2;
            }
        } else if (pass_freq > 0.9 * sample_freq / 2) {
            return false;
        }
        if (filter_scale < 0.9 || filter_scale > 1.0) {
            return false;
        }
    }
    chip.clock_frequency = clock_freq;
    chip.sampling = method;
    constexpr double longest_step = static_cast<double>(SIDCHIP_MAX_CYCLES_PER_SAMPLE) * (1 << 16);
    const double step = sample_freq > 0 ? clock_freq / sample_freq * (1 << 16) + 0.5 : longest_step;
    chip.cycles_per_sample = step < longest_step ? static_cast<int>(std::max(step, 0.0)) : static_cast<int>(longest_step);
    chip.sample_offset = 0;
    chip.sample_prev = 0;
    if (!resampling) {
        chip.fir.reset();
        chip.sample.reset();
        return true;
    }

    const double pi = 3.1415926535897932385;
    // 16-bit samples: the stop band must lie 96 dB down.
    const double A = -20 * std::log10(1.0 / (1 << 16));
    const double dw = (1 - 2 * pass_freq / sample_freq) * pi;
    const double wc = (2 * pass_freq / sample_freq + 1) * pi / 2;
    // Kaiser window parameters.
    const double beta = 0.1102 * (A - 8.7);
    const double I0beta = bessel_i0(beta);
    int N = static_cast<int>((A - 7.95) / (2.285 * dw) + 0.5);
    N += N & 1;
    const double f_samples_per_cycle = sample_freq / clock_freq;
    const double f_cycles_per_sample = clock_freq / sample_freq;
    chip.fir_n = static_cast<int>(N * f_cycles_per_sample) + 1;
    chip.fir_n |= 1;
    const int res = method == SID_SAMPLE_RESAMPLE_INTERPOLATE ? 285 : 51473;
    const int n_bits = static_cast<int>(std::ceil(std::log(res / f_cycles_per_sample) / std::log(2.0)));
    chip.fir_res = 1 << n_bits;

    chip.fir = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(chip.fir_n) * chip.fir_res);
    const int half = chip.fir_n / 2;
    for (int i = 0; i < chip.fir_res; i++) {
        const int fir_offset = i * chip.fir_n + half;
        const double j_offset = static_cast<double>(i) / chip.fir_res;
        for (int j = -half; j <= half; j++) {
            const double jx = j - j_offset;
            const double wt = wc * jx / f_cycles_per_sample;
            const double temp = jx / half;
            const double Kaiser = std::fabs(temp) <= 1 ? bessel_i0(beta * std::sqrt(1 - temp * temp)) / I0beta : 0;
            const double sincwt = std::fabs(wt) >= 1e-6 ? std::sin(wt) / wt : 1;
            const double val = (1 << 15) * filter_scale * f_samples_per_cycle * wc / pi * sincwt * Kaiser;
            // More samples than cycles (a speed of a few per cent) asks for taps beyond 16 bits: they saturate.
            chip.fir[static_cast<std::size_t>(fir_offset + j)] =
                static_cast<std::int16_t>(std::clamp(val + 0.5, -32768.0, 32767.0));
        }
    }
    // Partial sums of pairs of products stay within 32 bits: a pair is below 2 * 32768 * the largest tap.
    int largest = 1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(chip.fir_n) * chip.fir_res; i++) {
        largest = std::max(largest, std::abs(static_cast<int>(chip.fir[i])));
    }
    chip.fir_group = static_cast<int>(std::clamp<std::int64_t>(0x7FFFFFFF / (2 * 32768 * std::int64_t{largest}), 1, 64));
    if (!chip.sample) {
        chip.sample = std::make_unique<std::int16_t[]>(SIDCHIP_RINGSIZE * 2);
    }
    std::fill_n(chip.sample.get(), SIDCHIP_RINGSIZE * 2, std::int16_t{0});
    chip.sample_index = 0;
    return true;
}

void sidchip_clock_cycle(sidchip &chip) { clock_one(chip); }

void sidchip_clock_cycles(sidchip &chip, int delta_t)
{
    if (delta_t <= 0) {
        return;
    }
    decay_bus(chip, delta_t);
    for (sidvoice &v : chip.voice) {
        sidenv_clock_n(v.env, delta_t, chip.fast_paths);
    }
    clock_oscillators(chip, delta_t);
    sidfilter_clock_n(chip.filter, delta_t, voice_output(chip.voice[0]), voice_output(chip.voice[1]),
                      voice_output(chip.voice[2]), chip.ext_in, chip.fast_paths);
    sidextfilt_clock_n(chip.extfilt, delta_t, sidfilter_output(chip.filter), chip.fast_paths);
}

int sidchip_generate(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave)
{
    switch (chip.sampling) {
    case SID_SAMPLE_INTERPOLATE: return generate_interpolate(chip, delta_t, buf, n, interleave);
    case SID_SAMPLE_RESAMPLE_INTERPOLATE: return generate_resample<true>(chip, delta_t, buf, n, interleave);
    case SID_SAMPLE_RESAMPLE_FAST: return generate_resample<false>(chip, delta_t, buf, n, interleave);
    default: return generate_fast(chip, delta_t, buf, n, interleave);
    }
}

} // namespace ktr
