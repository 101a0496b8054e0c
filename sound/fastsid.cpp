// Fast SID engine: per-sample phase accumulators, table waveforms, exponential envelopes and a float filter.
#include "sound/fastsid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/lib.h"
#include "core/resources.h"
#include "sound/sidwaves.h"
#include "sound/sound.h"

namespace ktr {

namespace {

// Synthesises three SID voices one output sample at a time. Register stores only keep the byte and
// mark a voice or the chip as changed; setup_voice and setup_sid turn marked registers into phase
// steps, table pointers, envelope steps and filter factors when the next samples are made. Each
// sample then advances the phases, applies sync, steps the envelopes, multiplies wave by level,
// filters and mixes. fastsid_open links voices to registers, and fastsid_init must follow before
// any sample, because it fills the rate and wave tables.
enum : std::uint8_t { ATTACK = 0, DECAY = 1, SUSTAIN = 2, RELEASE = 3, IDLE = 4 };

// Starting value of the noise register, loaded at init and whenever a voice is set up with its
// test bit on.
constexpr std::uint32_t NSEED = 0x7FFFF8;

// Envelope rates in milliseconds per 4-bit attack/decay/release value.
constexpr std::uint32_t adrtable[16] = {1, 4, 8, 12, 19, 28, 34, 40, 50, 125, 250, 400, 500, 1500, 2500, 4000};

// Levels at which the exponential decay halves its speed.
constexpr std::uint32_t exptable[6] = {0x30000000, 0x1C000000, 0x0E000000, 0x08000000, 0x04000000, 0x00000000};

struct fastsid_state;

// Most fields are derived from the registers by setup_voice. The pointers d, vprev and s lead into
// the owning chip state, so a copied or moved state has to go through link_voices again.
struct voice_t {
    std::uint32_t f;          // phase accumulator
    std::uint32_t fs;         // phase step
    std::uint8_t noise;       // noise selected alone
    std::uint32_t adsr;       // envelope level, 0 .. 0x7FFFFFFF
    std::int32_t adsrs;       // envelope step per sample
    std::uint32_t adsrz;      // crossing it triggers the next envelope action
    // When set, a wrap of the previous voice's phase restarts this voice's phase.
    std::uint8_t sync;
    std::uint8_t filter;
    std::uint8_t update;
    // Set when a store changes the gate bit and kept until the next setup. Gate off and on again
    // between two batches therefore still restarts the attack, though the register looks
    // unchanged.
    std::uint8_t gateflip;
    std::uint8_t adsrm;
    std::uint8_t attack, decay, sustain, release;
    std::uint8_t *d;          // the voice's 7 registers
    std::uint32_t rv;         // noise shift register
    const std::uint16_t *wt;  // null for noise
    std::uint32_t wtpf;       // added to the phase before the lookup
    std::uint32_t wtl;        // right shift of the sum
    std::uint16_t wtr[2];     // ring modulation mask by the previous voice's top phase bit
    // The voice's signed sample, first as filter input and then as output.
    std::int8_t filtIO;
    // Filter memory, carried from sample to sample.
    float filtLow, filtRef;
    voice_t *vprev;           // ring modulation and sync source
    int nr;
    fastsid_state *s;
};

// Holds the registers, the voices and the values derived once per setting, such as envelope steps
// and sustain levels.
struct fastsid_state : sound_chip_state {
    std::uint8_t d[32];
    voice_t v[3];
    // Zero when voice 3 is kept out of the mix; its phase and envelope still run.
    std::uint8_t has3;
    std::uint8_t vol;
    std::int32_t adrs[16];
    std::uint32_t sz[16];
    // Clock cycles per output sample, with 8 fractional bits.
    std::uint32_t speed1;
    std::uint8_t update;
    std::uint8_t newsid;
    // The last byte written, the number of its bits not yet faded, and the time of the last fading
    // step serve reads of write-only registers.
    std::uint8_t laststore;
    std::uint8_t laststorebit;
    CLOCK laststoreclk;
    int emulatefilter;
    float filterDy;
    float filterResDy;
    std::uint8_t filterType;
    std::uint8_t filterCurType;
    std::uint16_t filterValue;
};

fastsid_state *to_state(sid_engine_state *p) { return static_cast<fastsid_state *>(p); }

// Tables shared by every chip, rebuilt by each init.
std::uint16_t wavetable00[2];
std::uint16_t wavetable10[4096];
std::uint16_t wavetable20[4096];
std::uint16_t wavetable30[4096];
// The pulse tables have a silent lower half and a sounding upper half; where a voice's pointer
// starts inside them sets its pulse width.
std::uint16_t wavetable40[8192];
std::uint16_t wavetable50[8192];
std::uint16_t wavetable60[8192];
std::uint16_t wavetable70[8192];
std::uint8_t noiseLSB[256];
std::uint8_t noiseMID[256];
std::uint8_t noiseMSB[256];
int sidreadclocks[9];
float lowPassParam[0x800];
float bandPassParam[0x800];
float filterResTable[16];
std::int8_t ampMod1x8[256];

constexpr auto wave_8580_ts = sidwave_8580_triangle_sawtooth();
constexpr auto wave_8580_pt = sidwave_8580_pulse_triangle();
constexpr auto wave_8580_ps = sidwave_8580_pulse_sawtooth();
constexpr auto wave_8580_pts = sidwave_8580_pulse_triangle_sawtooth();
constexpr auto wave_6581_pt = sidwave_6581_pulse_triangle();

// Advances the 23-bit noise register n steps at once, feeding bit 22 xor bit 17 into bit 0 at each
// step. Bits above 22 are left in place and never looked at. n may be at most 18, or a shift count
// turns negative; callers use 16 or a value up to 15.
inline std::uint32_t nshift(std::uint32_t v, std::uint32_t n)
{
    return (v << n) | (((v >> (23 - n)) ^ (v >> (18 - n))) & ((1u << n) - 1));
}

// Gathers register bits 22, 20, 16, 13, 11, 7, 4 and 2 into one byte, with one table for each byte
// of the register.
inline std::uint8_t nvalue(std::uint32_t v)
{
    return static_cast<std::uint8_t>(noiseMSB[(v >> 16) & 0xFF] | noiseMID[(v >> 8) & 0xFF] | noiseLSB[v & 0xFF]);
}

// The filter keeps its results as signed bytes; a diverging memory must not make the conversion undefined.
inline int trunc_int(float x)
{
    // Only NaN differs from itself.
    if (!(x == x)) {
        return 0;
    }
    // This is the largest float below 2 to the 31st; anything higher would not fit an int.
    if (x >= 2147483520.0f) {
        return 0x7FFFFFFF;
    }
    if (x <= -2147483648.0f) {
        return -0x7FFFFFFF - 1;
    }
    return static_cast<int>(x);
}

// Wraps instead of clamping: 130 becomes -126.
inline std::int8_t low_byte(int x) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(x & 0xFF)); }

// Enters an envelope phase by choosing the step per sample and the level below which trigger_adsr
// is called. Decay at or below the sustain level turns into sustain, and sustain above it, after
// the level was lowered, turns back into decay. The two tests exclude each other, so the mutual
// calls end.
void set_adsr(voice_t *pv, std::uint8_t fm)
{
    fastsid_state *s = pv->s;
    int i;
    switch (fm) {
    case ATTACK:
        pv->adsrs = s->adrs[pv->attack];
        // A rising level passes 0x7FFFFFFF and then reads as negative, which is below this zero
        // and ends the attack.
        pv->adsrz = 0;
        break;
    case DECAY:
        if (pv->adsr <= s->sz[pv->sustain]) {
            set_adsr(pv, SUSTAIN);
            return;
        }
        // Counts the halvings: level 0x10000000 lies below the first two entries but not the
        // third, so i is 2 and the step is a quarter. The final zero entry always stops the loop.
        for (i = 0; pv->adsr < exptable[i]; i++) {
        }
        pv->adsrs = -s->adrs[pv->decay] >> i;
        pv->adsrz = s->sz[pv->sustain];
        // The next stop is the sustain level or the next halving point, whichever is reached first
        // on the way down.
        if (exptable[i] > pv->adsrz) {
            pv->adsrz = exptable[i];
        }
        break;
    case SUSTAIN:
        if (pv->adsr > s->sz[pv->sustain]) {
            set_adsr(pv, DECAY);
            return;
        }
        pv->adsrs = 0;
        pv->adsrz = 0;
        break;
    case RELEASE:
        // A finished release goes idle, so the level stays at zero until the gate opens.
        if (!pv->adsr) {
            set_adsr(pv, IDLE);
            return;
        }
        for (i = 0; pv->adsr < exptable[i]; i++) {
        }
        pv->adsrs = -s->adrs[pv->release] >> i;
        pv->adsrz = exptable[i];
        break;
    case IDLE:
        pv->adsrs = 0;
        pv->adsrz = 0;
        break;
    }
    pv->adsrm = fm;
}

void trigger_adsr(voice_t *pv)
{
    switch (pv->adsrm) {
    case ATTACK:
        pv->adsr = 0x7FFFFFFF;
        set_adsr(pv, DECAY);
        break;
    case DECAY:
    case RELEASE:
        // The top bit means that the last step took the level below zero.
        if (pv->adsr >= 0x80000000u) {
            pv->adsr = 0;
        }
        // Entering the same phase again picks the slower step for the new level, or moves on to
        // sustain or idle.
        set_adsr(pv, pv->adsrm);
        break;
    default:
        break;
    }
}

// Gives a 15-bit wave value. A noise voice has no table, so it must be tested first.
inline std::uint32_t doosc(const voice_t *pv)
{
    if (pv->noise) {
        // The top four phase bits advance a copy of the noise register by 0 to 15 steps. With the
        // 16 steps made at each wrap this clocks the noise sixteen times per cycle.
        return static_cast<std::uint32_t>(nvalue(nshift(pv->rv, pv->f >> 28))) << 7;
    }
    // The ring mask inverts the wave while the previous voice's phase is in its upper half.
    return pv->wt[(pv->f + pv->wtpf) >> pv->wtl] ^ pv->wtr[pv->vprev->f >> 31];
}

void setup_sid(fastsid_state *s)
{
    if (!s->update) {
        return;
    }
    s->vol = s->d[0x18] & 0x0F;
    // Voice 3 is muted only if its off bit is set and it is not routed through the filter.
    s->has3 = ((s->d[0x18] & 0x80) && !(s->d[0x17] & 0x04)) ? 0 : 1;

    if (s->emulatefilter) {
        s->v[0].filter = (s->d[0x17] & 0x01) ? 1 : 0;
        s->v[1].filter = (s->d[0x17] & 0x02) ? 1 : 0;
        s->v[2].filter = (s->d[0x17] & 0x04) ? 1 : 0;
        s->filterType = s->d[0x18] & 0x70;
        // Memory left from another filter type is dropped when the type changes.
        if (s->filterType != s->filterCurType) {
            s->filterCurType = s->filterType;
            for (auto &v : s->v) {
                v.filtLow = 0;
                v.filtRef = 0;
            }
        }
        // Three low and eight high bits form an 11-bit cutoff, at most 2047, which is the last
        // index of both parameter tables.
        s->filterValue = static_cast<std::uint16_t>((s->d[0x15] & 0x07) | (s->d[0x16] << 3));
        if (s->filterType == 0x20) {
            s->filterDy = bandPassParam[s->filterValue];
        } else {
            s->filterDy = lowPassParam[s->filterValue];
        }
        // The resonance entry runs from 2 down to 1, so more resonance means less damping; the
        // floor of 1 keeps some damping at high cutoffs.
        s->filterResDy = filterResTable[s->d[0x17] >> 4] - s->filterDy;
        if (s->filterResDy < 1.0f) {
            s->filterResDy = 1.0f;
        }
    } else {
        s->v[0].filter = 0;
        s->v[1].filter = 0;
        s->v[2].filter = 0;
    }
    s->update = 0;
}

void setup_voice(voice_t *pv)
{
    if (!pv->update) {
        return;
    }
    fastsid_state *s = pv->s;
    pv->attack = pv->d[5] >> 4;
    pv->decay = pv->d[5] & 0x0F;
    pv->sustain = pv->d[6] >> 4;
    pv->release = pv->d[6] & 0x0F;
    pv->sync = (pv->d[4] & 0x02) ? 1 : 0;
    // The phase is the chip's 24-bit accumulator shifted left by 8. With 985248 cycles and 44100
    // samples a second speed1 is 5719, so frequency 4096 steps by 23425024, about 240.5 Hz.
    pv->fs = s->speed1 * static_cast<std::uint32_t>(pv->d[0] + pv->d[1] * 0x100);

    // The test bit holds the phase at zero and reseeds the noise register.
    if (pv->d[4] & 0x08) {
        pv->fs = 0;
        pv->f = 0;
        pv->rv = NSEED;
    }
    pv->noise = 0;
    // Shifting by 20 leaves 12 phase bits to index 4096 entries; the silent table has two entries
    // and uses 31.
    pv->wtl = 20;
    pv->wtpf = 0;
    pv->wtr[1] = 0;

    std::uint32_t pw = (pv->d[3] & 0x0F) * 0x100u + pv->d[2];
    switch ((pv->d[4] & 0xF0) >> 4) {
    case 0:
        pv->wt = wavetable00;
        pv->wtl = 31;
        break;
    case 1:
        pv->wt = wavetable10;
        if (pv->d[4] & 0x04) {
            pv->wtr[1] = 0x7FFF;
        }
        break;
    case 2:
        pv->wt = wavetable20;
        break;
    case 3:
        pv->wt = wavetable30;
        if (pv->d[4] & 0x04) {
            pv->wtr[1] = 0x7FFF;
        }
        break;
    case 4:
        if (pv->d[4] & 0x08) {
            // The phase is held at zero, so pointing at the upper half keeps the output high
            // whatever the width.
            pv->wt = &wavetable40[4096];
        } else {
            // The wave turns high once the 12-bit phase reaches the width. Width 0x800 starts at
            // entry 2048, so phases below 2048 read zeros and later ones 0x7FFF.
            pv->wt = &wavetable40[4096 - pw];
        }
        break;
    case 5:
        pv->wt = &wavetable50[4096 - pw];
        pv->wtpf = (4096u - pw) << 20;
        if (pv->d[4] & 0x04) {
            pv->wtr[1] = 0x7FFF;
        }
        break;
    case 6:
        pv->wt = &wavetable60[4096 - pw];
        pv->wtpf = (4096u - pw) << 20;
        break;
    case 7:
        pv->wt = &wavetable70[4096 - pw];
        pv->wtpf = (4096u - pw) << 20;
        // On the other models this table is all zeros, and inverting it would make sound where
        // there should be silence.
        if ((pv->d[4] & 0x04) && s->newsid) {
            pv->wtr[1] = 0x7FFF;
        }
        break;
    case 8:
        pv->noise = 1;
        pv->wt = nullptr;
        pv->wtl = 0;
        break;
    default:
        // Noise combined with another waveform locks the noise register at 0.
        pv->rv = 0;
        pv->wt = wavetable00;
        pv->wtl = 31;
        break;
    }

    switch (pv->adsrm) {
    case ATTACK:
    case DECAY:
    case SUSTAIN:
        if (pv->d[4] & 0x01) {
            // A gate that flipped restarts the attack; otherwise the same phase is entered again,
            // so that changed rates and sustain levels take effect.
            set_adsr(pv, pv->gateflip ? std::uint8_t{ATTACK} : pv->adsrm);
        } else {
            set_adsr(pv, RELEASE);
        }
        break;
    case RELEASE:
    case IDLE:
        if (pv->d[4] & 0x01) {
            // From release the attack climbs from the present level, as the level itself is not
            // cleared.
            set_adsr(pv, ATTACK);
        } else {
            set_adsr(pv, pv->adsrm);
        }
        break;
    }
    pv->update = 0;
    pv->gateflip = 0;
}

void link_voices(fastsid_state *s)
{
    for (int i = 0; i < 3; i++) {
        s->v[i].nr = i;
        // Voice 0 is driven by voice 2, voice 1 by voice 0 and voice 2 by voice 1.
        s->v[i].vprev = &s->v[(i + 2) % 3];
        s->v[i].d = s->d + i * 7;
        s->v[i].s = s;
    }
}

void build_tables(int newsid)
{
    wavetable00[0] = wavetable00[1] = 0;
    for (std::uint32_t i = 0; i < 4096; i++) {
        // The triangle climbs to 0x7FF0 at entry 2047, turns at 0x7FFF and falls to 0x000F at the
        // end.
        wavetable10[i] = static_cast<std::uint16_t>(i < 2048 ? i << 4 : 0xFFFF - (i << 4));
        wavetable20[i] = static_cast<std::uint16_t>(i << 3);
        wavetable30[i] = static_cast<std::uint16_t>(wave_8580_ts[i] << 7);
        wavetable40[i] = 0;
        wavetable40[i + 4096] = 0x7FFF;
        wavetable50[i] = 0;
        wavetable60[i] = 0;
        wavetable70[i] = 0;
        if (newsid) {
            wavetable50[i + 4096] = static_cast<std::uint16_t>(wave_8580_pt[i] << 7);
            wavetable60[i + 4096] = static_cast<std::uint16_t>(wave_8580_ps[i] << 7);
            wavetable70[i + 4096] = static_cast<std::uint16_t>(wave_8580_pts[i] << 7);
        } else {
            // One table entry serves eight phase values here. The two combinations below stay
            // silent on this model.
            wavetable50[i + 4096] = static_cast<std::uint16_t>(wave_6581_pt[i >> 3] << 7);
            wavetable60[i + 4096] = 0;
            wavetable70[i + 4096] = 0;
        }
    }
    for (std::uint32_t k = 0; k < 256; k++) {
        noiseLSB[k] = static_cast<std::uint8_t>(((k >> 5) & 0x04) | ((k >> 3) & 0x02) | ((k >> 2) & 0x01));
        noiseMID[k] = static_cast<std::uint8_t>(((k >> 1) & 0x10) | (k & 0x08));
        noiseMSB[k] = static_cast<std::uint8_t>(((k << 1) & 0x80) | ((k << 2) & 0x40) | ((k << 5) & 0x20));
    }
    for (int &c : sidreadclocks) {
        c = 13;
    }
}

} // namespace

// Copies 32 bytes, so sidstate must hold that many. The caller owns the state until fastsid_close.
sid_engine_state *fastsid_open(std::uint8_t *sidstate)
{
    auto s = std::make_unique<fastsid_state>();
    std::memcpy(s->d, sidstate, 32);
    link_voices(s.get());
    return s.release();
}

void fastsid_close(sid_engine_state *psid)
{
    std::unique_ptr<fastsid_state> owned(to_state(psid));
}

int fastsid_init(sid_engine_state *psid, int speed, int cycles_per_sec)
{
    fastsid_state *s = to_state(psid);
    int filters = 0;
    int model = 0;
    if (resource_fetch_int("SidFilters", &filters) < 0 || resource_fetch_int("SidModel", &model) < 0) {
        return 0;
    }
    // Rejected before anything changes, since the speed is a divisor below.
    if (speed <= 0) {
        return 0;
    }
    // The combined-waveform tables and the 3-waveform ring rule depend on the model, so settle it first.
    s->newsid = (model == SID_MODEL_8580 || model == SID_MODEL_8580D) ? 1 : 0;

    // The 64-bit product keeps clock rates of 2 to the 24th and above from overflowing.
    s->speed1 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(cycles_per_sec) << 8) / static_cast<unsigned>(speed));
    for (int i = 0; i < 16; i++) {
        // With speed1 at 5719, entry 0 steps by 22876000 and an attack takes about 94 samples;
        // entry 15 steps by 5719 and needs about 375500.
        s->adrs[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(s->speed1) * 4000u / adrtable[i]));
        // Level 15 gives 0x7FFFFFF8, just below the top of the envelope, so even full sustain is
        // reached by decay.
        s->sz[i] = 0x8888888u * static_cast<std::uint32_t>(i);
    }
    // Without this flag setup_sid would return at once and keep the filter factors cleared below.
    s->update = 1;

    s->emulatefilter = filters;
    s->filterType = 0;
    s->filterCurType = 0;
    s->filterValue = 0;
    s->filterDy = 0;
    s->filterResDy = 0;

    const float rate = static_cast<float>(speed);
    for (int k = 0; k < 0x800; k++) {
        // The curve is 400 to the power k / 2048. At 44100 Hz it starts near 0.067 and meets the
        // cap of 1 around entry 1382.
        float h = (std::exp(static_cast<float>(k) / 2048.0f * std::log(400.0f)) / 60.0f + 0.05f) * 44100.0f / rate;
        if (h < 0.01f) {
            h = 0.01f;
        }
        if (h > 1.0f) {
            h = 1.0f;
        }
        lowPassParam[k] = h;
    }
    float yMin = 0.002f;
    const float yAdd = (0.22f - 0.002f) / 2048.0f;
    for (int k = 0; k < 0x800; k++) {
        bandPassParam[k] = yMin * 44100.0f / rate;
        yMin += yAdd;
    }
    float res = 2.0f;
    const float resStep = 1.0f / 15.0f;
    for (int k = 0; k < 16; k++) {
        filterResTable[k] = res;
        res -= resStep;
    }
    // Repeated subtraction gathers rounding errors, so both ends are set exactly.
    filterResTable[0] = 2.0f;
    filterResTable[15] = 1.0f;

    // With filters on, samples span -89 to 88 instead of the full byte, leaving room for resonance
    // peaks.
    const double ampScale = filters ? 0.7 : 1.0;
    for (int k = 0; k < 256; k++) {
        ampMod1x8[k] = static_cast<std::int8_t>(static_cast<int>((k - 0x80) * ampScale));
    }

    build_tables(s->newsid);

    // This reads the filter tables, so it has to come after they are filled.
    setup_sid(s);
    link_voices(s);
    for (auto &v : s->v) {
        v.rv = NSEED;
        v.filtIO = 0;
        v.filtLow = 0;
        v.filtRef = 0;
        v.update = 1;
        // Applies the registers already present, so a chip initialised again keeps its notes.
        setup_voice(&v);
    }
    return 1;
}

void fastsid_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte)
{
    fastsid_state *s = to_state(psid);
    addr &= 0x1F;
    switch (addr) {
    case 4:
        // The comparison needs the old byte, so the register is written only after the switch.
        if ((s->d[addr] ^ byte) & 1) {
            s->v[0].gateflip = 1;
        }
        [[fallthrough]];
    case 0: case 1: case 2: case 3: case 5: case 6:
        s->v[0].update = 1;
        break;
    case 11:
        if ((s->d[addr] ^ byte) & 1) {
            s->v[1].gateflip = 1;
        }
        [[fallthrough]];
    case 7: case 8: case 9: case 10: case 12: case 13:
        s->v[1].update = 1;
        break;
    case 18:
        if ((s->d[addr] ^ byte) & 1) {
            s->v[2].gateflip = 1;
        }
        [[fallthrough]];
    case 14: case 15: case 16: case 17: case 19: case 20:
        s->v[2].update = 1;
        break;
    default:
        s->update = 1;
        break;
    }
    s->d[addr] = byte;
    s->laststore = byte;
    s->laststorebit = 8;
    s->laststoreclk = sound_clock_now();
}

std::uint8_t fastsid_read(sid_engine_state *psid, std::uint16_t addr)
{
    fastsid_state *s = to_state(psid);
    addr &= 0x1F;
    switch (addr) {
    case 0x19:
    case 0x1A:
        return 0xFF;
    case 0x1B: {
        voice_t *v3 = &s->v[2];
        std::uint32_t add = static_cast<std::uint16_t>(static_cast<std::uint32_t>(sound_samples_due()) * v3->fs);
        // The read looks ahead on the live voice and then puts phase and noise register back,
        // leaving the sound made later unchanged.
        std::uint32_t saved_f = v3->f;
        std::uint32_t saved_rv = v3->rv;
        if (v3->noise && v3->f + add < v3->f) {
            v3->rv = nshift(v3->rv, 16);
        }
        v3->f += add;
        std::uint8_t ret = static_cast<std::uint8_t>(doosc(v3) >> 7);
        v3->f = saved_f;
        v3->rv = saved_rv;
        return ret;
    }
    case 0x1C:
        // The full level 0x7FFFFFFF reads as 255.
        return static_cast<std::uint8_t>(s->v[2].adsr >> 23);
    default:
        // Write-only registers read back the last stored byte, losing a bit every 13 cycles from bit 0 up.
        while (s->laststorebit && s->laststoreclk + static_cast<CLOCK>(sidreadclocks[s->laststorebit]) < sound_clock_now()) {
            s->laststoreclk += static_cast<CLOCK>(sidreadclocks[s->laststorebit]);
            // With 8 bits left the mask ends in 0xFE and clears bit 0; with 7 left it ends in 0xFD
            // and clears bit 1. After eight steps the byte is zero.
            s->laststore = static_cast<std::uint8_t>(s->laststore & (0xFEFF >> s->laststorebit));
            s->laststorebit--;
        }
        return s->laststore;
    }
}

void fastsid_reset(sid_engine_state *psid, CLOCK cpu_clk)
{
    fastsid_state *s = to_state(psid);
    for (std::uint16_t addr = 0; addr < 32; addr++) {
        // Going through the store marks the voices and the chip for update and notes gate changes.
        fastsid_store(psid, addr, 0);
    }
    s->laststoreclk = cpu_clk;
}

void fastsid_clock_overflow(sid_engine_state *psid, CLOCK sub)
{
    // Moves the stored time along with the clock, so that the age of the last store stays right.
    to_state(psid)->laststoreclk -= sub;
}

int fastsid_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t)
{
    fastsid_state *s = to_state(psid);
    setup_sid(s);
    setup_voice(&s->v[0]);
    setup_voice(&s->v[1]);
    setup_voice(&s->v[2]);

    voice_t *const v0 = &s->v[0];
    voice_t *const v1 = &s->v[1];
    voice_t *const v2 = &s->v[2];
    const int emulatefilter = s->emulatefilter;
    const int has3 = s->has3;
    const int vol = s->vol;

    for (int i = 0; i < nr; i++) {
        int sync1 = 0;
        int sync2 = 0;
        // Oscillators: a carry clocks the noise register and syncs the next voice.
        std::uint32_t old = v0->f;
        v0->f += v0->fs;
        // An unsigned sum smaller than before means the phase wrapped.
        if (v0->f < old) {
            v0->rv = nshift(v0->rv, 16);
            if (v1->sync) {
                sync1 = 1;
            }
        }
        old = v1->f;
        v1->f += v1->fs;
        if (v1->f < old) {
            v1->rv = nshift(v1->rv, 16);
            if (v2->sync) {
                sync2 = 1;
            }
        }
        old = v2->f;
        v2->f += v2->fs;
        if (v2->f < old) {
            v2->rv = nshift(v2->rv, 16);
            if (v0->sync) {
                // The noise steps already heard in this cycle are made permanent before the phase
                // is cleared, or the noise would jump back.
                v0->rv = nshift(v0->rv, v0->f >> 28);
                v0->f = 0;
            }
        }
        // Syncs to voices 1 and 2 wait until all three phases have moved, so a reset cannot hide a
        // wrap.
        if (sync2) {
            v2->rv = nshift(v2->rv, v2->f >> 28);
            v2->f = 0;
        }
        if (sync1) {
            v1->rv = nshift(v1->rv, v1->f >> 28);
            v1->f = 0;
        }

        // Envelopes.
        for (voice_t *pv : {v0, v1, v2}) {
            pv->adsr += static_cast<std::uint32_t>(pv->adsrs);
            // Compared as signed, a level above the top and one below zero are both negative, so
            // one test serves rising and falling envelopes.
            if (static_cast<std::int32_t>(pv->adsr) < static_cast<std::int32_t>(pv->adsrz)) {
                trigger_adsr(pv);
            }
        }

        // A 15-bit level times a 15-bit wave stays below 2 to the 30th, so three voices fit in 32
        // bits. A level of zero skips the wave lookup.
        std::uint32_t o0 = v0->adsr >> 16;
        std::uint32_t o1 = v1->adsr >> 16;
        std::uint32_t o2 = v2->adsr >> 16;
        if (o0) {
            o0 *= doosc(v0);
        }
        if (o1) {
            o1 *= doosc(v1);
        }
        if (has3 && o2) {
            o2 *= doosc(v2);
        } else {
            o2 = 0;
        }

        if (emulatefilter) {
            std::uint32_t *outs[3] = {&o0, &o1, &o2};
            for (int n = 0; n < 3; n++) {
                voice_t *pv = &s->v[n];
                // The top eight bits of the product index the table, where 0x80 is the middle.
                // Unfiltered voices pass through it too and keep the same scale.
                pv->filtIO = ampMod1x8[*outs[n] >> 22];
                if (pv->filter) {
                    // A voice routed to the filter with no filter type chosen is silent.
                    if (s->filterType == 0) {
                        pv->filtIO = 0;
                    } else {
                        const float dy = s->filterDy;
                        const float r = s->filterResDy;
                        const int io = pv->filtIO;
                        if (s->filterType == 0x20) {
                            pv->filtLow += pv->filtRef * dy;
                            pv->filtRef += static_cast<float>(io) - pv->filtLow - pv->filtRef * r * dy;
                            pv->filtIO = low_byte(trunc_int(pv->filtRef - pv->filtLow / 4.0f));
                        } else if (s->filterType == 0x40) {
                            pv->filtLow += static_cast<float>(0.1 * static_cast<double>(pv->filtRef) * static_cast<double>(dy));
                            pv->filtRef += static_cast<float>(io) - pv->filtLow - pv->filtRef * r * dy;
                            float t = pv->filtRef - static_cast<float>(io / 8);
                            // low_byte wraps, so peaks are held to the signed byte range first.
                            if (t < -128.0f) {
                                t = -128.0f;
                            }
                            if (t > 127.0f) {
                                t = 127.0f;
                            }
                            pv->filtIO = low_byte(trunc_int(t));
                        } else {
                            pv->filtLow += pv->filtRef * dy;
                            const float sample = static_cast<float>(io) - pv->filtLow;
                            const int t = trunc_int(sample);
                            pv->filtRef += (sample - pv->filtRef * r) * dy;
                            if (s->filterType == 0x10 || s->filterType == 0x30) {
                                pv->filtIO = low_byte(trunc_int(pv->filtLow));
                            } else if (s->filterType == 0x50 || s->filterType == 0x70) {
                                pv->filtIO = low_byte(io - (t >> 1));
                            } else {
                                pv->filtIO = low_byte(t);
                            }
                        }
                    }
                }
                *outs[n] = static_cast<std::uint32_t>(pv->filtIO + 0x80) << 22;
            }
        }

        // The shifted sum runs from 0 to just under 0xC00, so 0x600 centres it; times volume 15 it
        // stays within 23040 and fits 16 bits. With filters off, silent voices give -0x600 * vol,
        // which makes volume writes audible.
        pbuf[static_cast<std::ptrdiff_t>(i) * interleave] =
            static_cast<std::int16_t>((static_cast<int>((o0 + o1 + o2) >> 20) - 0x600) * vol);
    }
    return nr;
}

char *fastsid_describe(sid_engine_state *psid)
{
    fastsid_state *s = to_state(psid);
    char buffer[1024];
    int len = std::snprintf(buffer, sizeof buffer, "#SID: clk=%ld v=%d s3=%d\n", static_cast<long>(sound_clock_now()), s->vol,
                            s->has3);
    for (int i = 0; i < 3; i++) {
        const voice_t *pv = &s->v[i];
        // Dividing fs by speed1 recovers the frequency register, and a sixteenth of that is
        // roughly the pitch at 1 MHz: 4096 prints as 256.0. The letters ADSRI follow the order of
        // the envelope phases.
        len += std::snprintf(buffer + len, sizeof buffer - static_cast<std::size_t>(len),
                             "#SID: V%d: e=%5.1f%%(%c) w=%6.1fHz(%c) f=%5.1f%% p=%5.1f%%\n", i,
                             static_cast<double>(pv->adsr) * 100.0 / 2147483647.0, "ADSRI"[pv->adsrm],
                             s->speed1 ? static_cast<double>(pv->fs) / (s->speed1 * 16.0) : 0.0,
                             "0123456789abcdef"[pv->d[4] >> 4], static_cast<double>(pv->f) * 100.0 / 4294967295.0,
                             ((pv->d[3] & 0x0F) * 0x100 + pv->d[2]) / 40.95);
    }
    return heap_copy_string(buffer);
}

namespace {
// Serves both directions and leaves image and engine untouched.
void fastsid_state_image_none(sid_engine_state *, sid_engine_state_image *) {}
} // namespace

const sid_engine_table fastsid_hooks = {
    fastsid_open,  fastsid_init,           fastsid_close,          fastsid_read,
    fastsid_store, fastsid_reset,          fastsid_calculate_samples, fastsid_clock_overflow,
    // Its voices and filter step with each sample made: it has no cheaper way past unheard ones.
    fastsid_describe, fastsid_state_image_none, fastsid_state_image_none, nullptr,
};

} // namespace ktr
