// The datasette: pulse playback through an alarm, recording from the cassette write line, keys, motor and counter.
#include "media/datasette.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/event.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "media/autostart.h"
#include "media/mediahooks.h"
#include "media/tap.h"

namespace ktr {

namespace {

// Plays, winds and records a tape image in step with the processor clock. Keys enter through
// datasette_issue_command and reach control, which sets the image's mode; datasette_set_motor
// supplies the motion. While both allow it, alarm_handler fetches one gap after another through
// datasette_read_gap and arms itself for the end of each. Recording runs the other way:
// datasette_write_line turns the time between edges into pulse bytes, and a second alarm writes
// them back at intervals. All of this shares ds, whose alarms datasette_module_init creates.
constexpr CLOCK MOTOR_DELAY = 32000;
// Winding starts this soon after the key even with the motor on, because start_moving leaves an
// alarm that is already pending alone.
constexpr CLOCK WIND_START_DELAY = 1000;
// Longer gaps are played in slices, so the counter keeps moving: 250000 cycles become 100000,
// 100000 and 50000, with a pulse only after the last.
constexpr std::uint32_t SPLIT_GAP = 100000;
constexpr std::size_t CACHE_SIZE = 100000;
constexpr double PLAY_SPEED = 0.0476;
constexpr double DEFAULT_CYCLES_PER_SECOND = 985248;
constexpr const char *SNAP_MODULE = "DATASETTE";
// A long recording reaches the user's file while it goes on: looked at four times a second of the
// machine's time, written back when the last write-back is this old on the host's clock (so that
// warp speed does not put the file on the disk many times a second).
constexpr int SAVE_LOOKS_PER_SECOND = 4;
constexpr auto SAVE_PACE = std::chrono::seconds(2);

// The settings stay outside deck_state, because shutdown replaces ds with a fresh deck and would
// otherwise reset them too.
int reset_with_cpu = 1;
int zero_gap_delay = 20000;
int speed_tuning = 1;

// The state of the one deck. The image is attached from outside and not freed here; its mode,
// position and counters live in the image itself.
struct deck_state {
    tap_image *tap = nullptr;
    alarm *alarm_ = nullptr;
    // Copies of what the alarm was last told, changed together with it by arm and disarm.
    // Snapshots and the checks for a pending alarm rely on them.
    bool alarm_pending = false;
    CLOCK alarm_clock = 0;
    int motor = 0;
    // Zero means no run-down is under way. Otherwise the line is off, but motor stays 1 until this
    // clock is reached.
    CLOCK motor_stop_clk = 0;
    // Zero means no edge has been timed yet, so the next recorded edge only starts the
    // measurement.
    CLOCK last_write_clk = 0;
    // Cycles of the current gap still to play; zero makes alarm_handler signal a pulse in play
    // mode and fetch a new gap.
    std::uint32_t long_gap_pending = 0;
    // Cycles of the current gap already booked, needed when the tape reverses within it.
    std::uint32_t long_gap_elapsed = 0;
    // 1 forwards, -1 backwards, 0 after a reset, when no reversal can be detected.
    int last_direction = 0;
    // The raw counter, modulo 1000, at the place where the display shows 000.
    int counter_offset = 0;
    // For half-wave images: 1 when the first half was handed out and the second is due.
    int fullwave = 0;
    std::uint32_t fullwave_gap = 0;
    // Pulse bytes from the tape position cache_start onwards.
    std::vector<std::uint8_t> cache;
    std::uint32_t cache_start = 0;
    double cycles_per_second = DEFAULT_CYCLES_PER_SECOND;
    // The last write-back of a recording failed and was reported: said once until one succeeds.
    bool write_back_failed = false;
    // Write-backs while recording: an alarm of their own (it touches nothing of the machine, so it
    // is not in the snapshot), and the host time of the last one.
    alarm *save_alarm = nullptr;
    // Empty until the first write-back on this tape, which lets the first look save without
    // waiting.
    std::optional<std::chrono::steady_clock::time_point> saved_at;
};
deck_state ds;
log_handle datasette_log = LOG_DEFAULT;

int set_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

const resource_int_decl int_settings[] = {
    {"DatasetteResetWithCPU", 1, RES_EVENT_SAME, 0, &reset_with_cpu, set_int, &reset_with_cpu},
    {"DatasetteZeroGapDelay", 20000, RES_EVENT_SAME, 0, &zero_gap_delay, set_int, &zero_gap_delay},
    {"DatasetteSpeedTuning", 1, RES_EVENT_SAME, 0, &speed_tuning, set_int, &speed_tuning},
    {},
};

const option_row options[] = {
    {"-dsresetwithcpu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DatasetteResetWithCPU", 1, 0,
     "Enable automatic Datasette-Reset"},
    {"+dsresetwithcpu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DatasetteResetWithCPU", 0, 0,
     "Disable automatic Datasette-Reset"},
    {"-dszerogapdelay", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "DatasetteZeroGapDelay", {}, "<value>",
     "Set delay in cycles for a zero in the tap"},
    {"-dsspeedtuning", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "DatasetteSpeedTuning", {}, "<value>",
     "Set number of cycles added to each gap in the tap"},
    {},
};

// Arm and cancel the playback alarm through this pair, not directly, or alarm_pending and
// alarm_clock no longer match it.
void arm(CLOCK clk)
{
    alarm_set(ds.alarm_, clk);
    ds.alarm_clock = clk;
    ds.alarm_pending = true;
}

void disarm()
{
    alarm_cancel(ds.alarm_);
    ds.alarm_pending = false;
}

void empty_cache()
{
    ds.cache.clear();
    ds.cache_start = 0;
}

// The pulse byte at a tape position, through the cache; -1 past the end or when the image cannot be read.
int tape_byte(std::uint32_t pos, bool backward)
{
    tap_image *t = ds.tap;
    if (pos >= t->size) {
        return -1;
    }
    if (pos < ds.cache_start || pos >= ds.cache_start + ds.cache.size()) {
        std::uint32_t start = pos;
        // Going backwards, the window ends at the wanted byte, so the following reads hit the
        // cache: position 250000 loads 150001 to 250000.
        if (backward) {
            start = pos + 1 > CACHE_SIZE ? static_cast<std::uint32_t>(pos + 1 - CACHE_SIZE) : 0;
        }
        std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(CACHE_SIZE), t->size - start);
        ds.cache.resize(n);
        if (std::fseek(t->fd, static_cast<long>(t->offset + start), SEEK_SET) != 0) {
            log_write_error(datasette_log, "Cannot read in tap-file.");
            empty_cache();
            return -1;
        }
        std::size_t got = std::fread(ds.cache.data(), 1, n, t->fd);
        // A short read keeps the bytes that arrived; it counts as an error only when the wanted
        // byte is not among them.
        ds.cache.resize(got);
        ds.cache_start = start;
        if (pos >= start + got) {
            log_write_error(datasette_log, "Cannot read in tap-file.");
            return -1;
        }
    }
    return ds.cache[pos - ds.cache_start];
}

std::uint32_t byte_gap(int b)
{
    // With the default tuning of 1, byte 48 gives 8 * 48 + 1 = 385 cycles.
    return static_cast<std::uint32_t>(speed_tuning + 8 * b);
}

// The 24-bit length after a zero marker at pos; -1 when the image ends first.
long long_length_at(std::uint32_t pos)
{
    int b1 = tape_byte(pos + 1, false);
    int b2 = tape_byte(pos + 2, false);
    int b3 = tape_byte(pos + 3, false);
    if (b1 < 0 || b2 < 0 || b3 < 0) {
        return -1;
    }
    // Low byte first: $10 $27 $00 is 10000 cycles. A stored zero is replaced by the configured
    // delay, because callers take a gap of 0 as the end of the tape.
    std::uint32_t v = static_cast<std::uint32_t>(b1 | (b2 << 8) | (b3 << 16));
    return v != 0 ? static_cast<long>(v) : zero_gap_delay;
}

// Returns the gap next to the tape position in the given direction and moves the position across
// it. At either end, or on a read error, it returns 0 and leaves the position where it was.
std::uint32_t read_stored_gap(int direction)
{
    tap_image *t = ds.tap;
    std::uint32_t &pos = t->tap_position;
    if (direction > 0) {
        int b = tape_byte(pos, false);
        if (b < 0) {
            return 0;
        }
        if (b != 0) {
            pos += 1;
            return byte_gap(b);
        }
        // In version 0 a zero byte is the whole pulse and carries no length, so the configured
        // delay stands in for it.
        if (t->version == 0) {
            pos += 1;
            return static_cast<std::uint32_t>(speed_tuning + zero_gap_delay);
        }
        long v = long_length_at(pos);
        if (v < 0) {
            return 0;
        }
        pos += 4;
        return static_cast<std::uint32_t>(v);
    }
    if (pos == 0) {
        return 0;
    }
    if (t->version == 0) {
        int b = tape_byte(pos - 1, true);
        if (b < 0) {
            return 0;
        }
        pos -= 1;
        return b != 0 ? byte_gap(b) : static_cast<std::uint32_t>(speed_tuning + zero_gap_delay);
    }
    if (pos >= 4 && tape_byte(pos - 4, true) == 0) {
        // The byte four back may be the marker of a long pulse: find pulse starts from a point where three
        // non-zero bytes in a row leave no doubt.
        std::uint32_t s = pos - 4;
        // A length byte has its marker one to three bytes before it. If those three are all
        // non-zero, s cannot lie inside a long pulse and must be a pulse start.
        while (s > 0 && !(s >= 3 && tape_byte(s - 1, true) > 0 && tape_byte(s - 2, true) > 0 &&
                          tape_byte(s - 3, true) > 0)) {
            s--;
        }
        std::uint32_t p = s;
        // Walking pulse by pulse shows whether the zero is a marker. In 30 30 30 00 10 00 02 40 41
        // (hex) with pos 9, the zero at 5 is suspect; s stops at 3, p jumps to 7 and misses 5, so
        // the pulse before pos is the single byte 41.
        while (p < pos - 4) {
            p += tape_byte(p, true) == 0 ? 4 : 1;
        }
        if (p == pos - 4) {
            long v = long_length_at(p);
            if (v < 0) {
                return 0;
            }
            pos = p;
            return static_cast<std::uint32_t>(v);
        }
    }
    int b = tape_byte(pos - 1, true);
    if (b < 0) {
        return 0;
    }
    pos -= 1;
    return b != 0 ? byte_gap(b) : static_cast<std::uint32_t>(zero_gap_delay);
}

// Start of the tape is position 0; the counter starts near 0 and grows with the wound-up reel.
int raw_counter_now()
{
    return datasette_raw_counter(ds.tap != nullptr ? ds.tap->cycle_counter : 0, ds.cycles_per_second);
}

void update_counter()
{
    if (ds.tap == nullptr) {
        return;
    }
    // Adding 1000 keeps the remainder from going negative: raw 5 with offset 20 shows 985.
    ds.tap->counter = (raw_counter_now() - ds.counter_offset + 1000) % 1000;
    mediahooks().set_tape_counter(ds.tap->counter);
}

// Tape speed in the unit of PLAY_SPEED, which alarm_handler divides by it. Winding gets faster as
// the reel taking up the tape fills, so forward uses the length already passed and rewind the
// length remaining. With that reel empty the speed is about eleven times play speed.
double speed_factor(int mode)
{
    double pos = ds.tap->cycle_counter;
    double len = ds.tap->cycle_counter_total;
    auto wind = [](double p) {
        return 7.619047619047619 * std::sqrt(p * 7.59662236357528e-6 * 8 / ds.cycles_per_second +
                                             0.004519884031264507);
    };
    switch (mode) {
    case DATASETTE_CONTROL_FORWARD:
        return wind(pos);
    case DATASETTE_CONTROL_REWIND:
        return wind(len > pos ? len - pos : 0);
    default:
        return PLAY_SPEED;
    }
}

// A recording reaches the user's file when the deck stops recording or its motor stops: the tape is
// then at rest, and a packed image is packed again at most once a second however often that happens.
void write_back_recording()
{
    if (ds.tap == nullptr) {
        return;
    }
    // Stamped before the outcome is known, so a file that cannot be written is retried at the
    // normal pace and not at each look.
    if (ds.tap->unsaved) {
        ds.saved_at = std::chrono::steady_clock::now();
    }
    if (tap_write_back(ds.tap) < 0) {
        if (!ds.write_back_failed) {
            ds.write_back_failed = true;
            log_write_error(datasette_log, "Cannot save the recording to `%s'; it is kept and saved again later.",
                            ds.tap->file_name != nullptr ? ds.tap->file_name : "");
        }
    } else {
        ds.write_back_failed = false;
    }
}

// Expects an attached image. A pending alarm is kept, as it may be the shorter winding start or
// one left from a run-down that was called off.
void start_moving()
{
    std::fseek(ds.tap->fd, static_cast<long>(ds.tap->offset + ds.tap->tap_position), SEEK_SET);
    if (!ds.alarm_pending) {
        arm(maincpu_clock + MOTOR_DELAY);
    }
}

void show_mode()
{
    mediahooks().set_tape_control(ds.tap != nullptr ? ds.tap->mode : 0);
}

// Carries out a key for local input and for replay alike. It writes to the deck at once, so
// callers that need logging or the network go through datasette_issue_command.
void control(int command)
{
    if (ds.tap == nullptr) {
        return;
    }
    // Taken before the switch changes the mode, since leaving RECORD is what triggers the
    // write-back below.
    const bool was_recording = ds.tap->mode == DATASETTE_CONTROL_RECORD;
    switch (command) {
    case DATASETTE_CONTROL_RESET:
        // The fall-through sets STOP directly, because the stop command issued inside the reset is
        // ignored during replay and merely queued on a network link.
        datasette_reset_tape();
        [[fallthrough]];
    case DATASETTE_CONTROL_STOP:
        ds.tap->mode = DATASETTE_CONTROL_STOP;
        // The sense line reports whether a key is down: 0 for stop, 1 for play, winding and
        // record.
        mediahooks().tape_set_sense(0);
        ds.last_write_clk = 0;
        break;
    case DATASETTE_CONTROL_START:
    case DATASETTE_CONTROL_FORWARD:
    case DATASETTE_CONTROL_REWIND:
        ds.tap->mode = command;
        if (command != DATASETTE_CONTROL_START) {
            arm(maincpu_clock + WIND_START_DELAY);
        }
        mediahooks().tape_set_sense(1);
        ds.last_write_clk = 0;
        if (ds.motor) {
            start_moving();
        }
        break;
    case DATASETTE_CONTROL_RECORD:
        // On a read-only image the record key does nothing: mode and sense line stay as they were.
        if (!ds.tap->read_only) {
            ds.tap->mode = DATASETTE_CONTROL_RECORD;
            mediahooks().tape_set_sense(1);
            ds.last_write_clk = 0;
        }
        break;
    case DATASETTE_CONTROL_RESET_COUNTER:
        ds.counter_offset = (raw_counter_now() + 1000) % 1000;
        update_counter();
        break;
    default:
        break;
    }
    if (was_recording && ds.tap != nullptr && ds.tap->mode != DATASETTE_CONTROL_RECORD) {
        write_back_recording();
    }
    show_mode();
    empty_cache();
}

// The motor runs down when the alarm runs at or after its stop clock. The alarm may have been set
// before the line went off (the motor's start), and in STOP and RECORD, or at the end of the tape,
// nothing sets it again: then it is set for the stop clock, or the motor would never stop.
void arm_for_run_down()
{
    if (!ds.alarm_pending && ds.motor && ds.motor_stop_clk > 0) {
        arm(ds.motor_stop_clk);
    }
}

// Runs at the end of each gap or slice: finishes a due run-down, signals the pulse, picks the next
// stretch of tape and arms for its end. The paths that stop moving the tape call arm_for_run_down,
// since nothing else would end the motor's run.
void alarm_handler(CLOCK offset, void *)
{
    disarm();
    if (ds.tap == nullptr) {
        return;
    }
    if (ds.motor_stop_clk > 0 && maincpu_clock >= ds.motor_stop_clk) {
        ds.motor_stop_clk = 0;
        mediahooks().set_tape_motor(0);
        ds.motor = 0;
        write_back_recording();
    }
    if (!ds.motor) {
        return;
    }
    int mode = ds.tap->mode;
    if (mode > DATASETTE_CONTROL_RECORD) {
        log_write_error(datasette_log, "Unknown datasette mode.");
        arm_for_run_down();
        return;
    }
    if (mode == DATASETTE_CONTROL_STOP || mode == DATASETTE_CONTROL_RECORD) {
        arm_for_run_down();
        return;
    }
    int direction = mode == DATASETTE_CONTROL_REWIND ? -1 : 1;
    // The stretch that just ended completed a gap, so the pulse is due now. With a slice still
    // pending the machine must not see one yet.
    if (mode == DATASETTE_CONTROL_START && ds.long_gap_pending == 0) {
        mediahooks().tape_read_pulse();
    }
    if (direction + ds.last_direction == 0) {
        // Reversing: what was played of the current gap is played back first.
        std::uint32_t g = datasette_read_gap(direction);
        // The reread moves the position back over the current gap. If 100000 of 250000 cycles were
        // played, 100000 are now pending and 150000 count as elapsed; playing the pending part
        // brings elapsed to 250000, ready for another reversal.
        ds.long_gap_pending = ds.long_gap_elapsed;
        ds.long_gap_elapsed = g - ds.long_gap_elapsed;
    }
    std::uint32_t f = 0;
    if (ds.long_gap_pending) {
        f = ds.long_gap_pending;
        ds.long_gap_pending = 0;
    } else {
        f = datasette_read_gap(direction);
        ds.long_gap_elapsed = 0;
    }
    // Zero means an end of the tape or a read failure; the deck presses its own stop key.
    if (f == 0) {
        datasette_issue_command(DATASETTE_CONTROL_STOP);
        arm_for_run_down();
        return;
    }
    if (f > SPLIT_GAP) {
        ds.long_gap_pending = f - SPLIT_GAP;
        f = SPLIT_GAP;
    }
    ds.long_gap_elapsed += f;
    ds.last_direction = direction;
    if (direction > 0) {
        // The cycle counter runs in units of 8 cycles, the same unit as a pulse byte.
        ds.tap->cycle_counter += f / 8;
    } else {
        // The counter is unsigned, so the subtraction is capped at its value to stop at zero
        // instead of wrapping.
        ds.tap->cycle_counter -= std::min(ds.tap->cycle_counter, f / 8);
    }
    // Taking off the offset keeps a late call from delaying the pulses after it. If nothing is
    // left, the alarm is set for the current clock.
    long left = static_cast<long>(f) - static_cast<long>(offset);
    if (left <= 0) {
        arm(maincpu_clock);
    } else {
        // The ratio is 1 in play mode. Winding from an empty reel it is about 0.093, so 1000
        // cycles of tape pass in 92.
        arm(maincpu_clock + static_cast<CLOCK>(PLAY_SPEED / speed_factor(mode) * static_cast<double>(left)));
    }
    update_counter();
}

CLOCK save_look_interval()
{
    // With the default clock of 985248 this is 246312 cycles.
    return static_cast<CLOCK>(ds.cycles_per_second / SAVE_LOOKS_PER_SECOND);
}

// Playing, winding and a stopped deck never get here: the alarm is set by recorded pulses only.
void save_alarm_handler(CLOCK, void *)
{
    alarm_cancel(ds.save_alarm);
    if (ds.tap == nullptr || ds.tap->mode != DATASETTE_CONTROL_RECORD || !ds.motor) {
        return;  // the stop that ended the recording wrote it back
    }
    // Both conditions must hold: new pulses exist, and enough host time has passed. Otherwise the
    // look is merely repeated after the next interval.
    if (ds.tap->unsaved &&
        (!ds.saved_at || std::chrono::steady_clock::now() - *ds.saved_at >= SAVE_PACE)) {
        write_back_recording();
    }
    alarm_set(ds.save_alarm, maincpu_clock + save_look_interval());
}

void clock_overflow(CLOCK amount, void *)
{
    // Stored clocks move down with the processor clock. Zero is a marker here and must stay zero;
    // subtracting from it would wrap to a huge time.
    if (ds.last_write_clk > 0) {
        ds.last_write_clk -= amount;
    }
    if (ds.motor_stop_clk > 0) {
        ds.motor_stop_clk -= amount;
    }
    if (ds.alarm_pending) {
        ds.alarm_clock -= amount;
    }
}

// Writes at the tape position without advancing it; the caller moves on after success, so a failed
// write leaves position and size alone.
bool write_bytes(const std::uint8_t *b, std::size_t n)
{
    tap_image *t = ds.tap;
    if (std::fseek(t->fd, static_cast<long>(t->offset + t->tap_position), SEEK_SET) != 0) {
        return false;
    }
    return std::fwrite(b, 1, n, t->fd) == n;
}

} // namespace

int datasette_register_resources()
{
    return resource_declare_ints(int_settings);
}

int datasette_register_options()
{
    return option_add_table(options);
}

void datasette_module_init(double cycles_per_second)
{
    datasette_log = log_new_handle("Datasette");
    // Created once and kept if the module is initialised again.
    if (ds.alarm_ == nullptr && maincpu_alarm_queue != nullptr) {
        ds.alarm_ = alarm_create(maincpu_alarm_queue, "Datasette", alarm_handler, nullptr);
    }
    if (ds.save_alarm == nullptr && maincpu_alarm_queue != nullptr) {
        ds.save_alarm = alarm_create(maincpu_alarm_queue, "DatasetteSave", save_alarm_handler, nullptr);
    }
    if (maincpu_clock_guard != nullptr) {
        clock_guard_add_hook(maincpu_clock_guard, clock_overflow, nullptr);
    }
    ds.cycles_per_second = cycles_per_second;
    // The rate is a divisor in the counter and winding formulas, so zero or less falls back to the
    // default.
    if (ds.cycles_per_second <= 0) {
        log_write_error(datasette_log, "Cannot get cycles per second for this machine.");
        ds.cycles_per_second = DEFAULT_CYCLES_PER_SECOND;
    }
}

void datasette_module_shutdown()
{
    if (ds.alarm_ != nullptr) {
        alarm_free(ds.alarm_);
    }
    if (ds.save_alarm != nullptr) {
        alarm_free(ds.save_alarm);
    }
    // Comes after both alarms are freed, as it drops their pointers along with the image pointer.
    ds = deck_state{};
}

// Attaches an image, or detaches with null. An attached tape is read once from start to end to
// learn its total length, which rewinding needs for its speed, and is left at its start.
void datasette_set_tape_image(tap_image *image)
{
    empty_cache();
    if (ds.save_alarm != nullptr) {
        alarm_cancel(ds.save_alarm);
    }
    ds.saved_at.reset();
    ds.tap = image;
    datasette_reset_tape();
    if (image != nullptr) {
        // Set here as well, because the reset above skips the rewind while autostart asks for the
        // position to be kept.
        image->tap_position = 0;
        std::uint64_t units = 0;
        for (std::uint32_t g = datasette_read_gap(1); g != 0; g = datasette_read_gap(1)) {
            units += g / 8;
        }
        image->cycle_counter_total = static_cast<std::uint32_t>(units);
        image->tap_position = 0;
        image->cycle_counter = 0;
        // Measuring a half-wave image toggles this flag on each read and may leave it at 1, which
        // would make playback start with a stale second half.
        ds.fullwave = 0;
        empty_cache();
    } else {
        mediahooks().tape_set_sense(0);
        if (ds.alarm_ != nullptr) {
            disarm();
        }
    }
    mediahooks().set_tape_present(image != nullptr ? 1 : 0);
}

// The entry for keys. During replay it refuses with 1, since recorded commands arrive through
// datasette_replay_command; on a network link the command is queued and not carried out here;
// otherwise it is logged and then executed.
int datasette_issue_command(int command)
{
    if (event_is_replaying()) {
        return 1;
    }
    std::uint32_t data = static_cast<std::uint32_t>(command);
    if (network_link_active()) {
        network_queue_event(EVENT_DATASETTE, &data, sizeof data);
        return 0;
    }
    event_log(EVENT_DATASETTE, &data, sizeof data);
    control(command);
    return 0;
}

void datasette_replay_command(CLOCK, const std::uint32_t *command)
{
    if (command != nullptr) {
        control(static_cast<int>(*command));
    }
}

void datasette_machine_reset()
{
    if (reset_with_cpu) {
        datasette_reset_tape();
    }
}

// Stops the deck and clears gap, direction and counter state. The stop comes before the rewind, so
// a recording is written back while its position still stands.
void datasette_reset_tape()
{
    if (ds.tap == nullptr) {
        return;
    }
    int mode = ds.tap->mode;
    if (mode >= DATASETTE_CONTROL_START && mode <= DATASETTE_CONTROL_REWIND && ds.alarm_ != nullptr) {
        disarm();
    }
    datasette_issue_command(DATASETTE_CONTROL_STOP);
    if (!autostart_ignores_next_reset()) {
        tap_rewind(ds.tap);
    }
    ds.long_gap_pending = 0;
    ds.long_gap_elapsed = 0;
    ds.tap->cycle_counter = 0;
    ds.counter_offset = 0;
    ds.last_direction = 0;
    ds.motor_stop_clk = 0;
    update_counter();
    ds.fullwave = 0;
}

void datasette_set_motor(int on)
{
    if (on) {
        // Clearing the stop clock calls off a run-down: a line that returns within MOTOR_DELAY
        // finds the motor still turning and needs no new start.
        ds.motor_stop_clk = 0;
        if (ds.motor) {
            return;
        }
        // Otherwise the time spent with the motor off would be recorded as one long gap.
        ds.last_write_clk = 0;
        if (ds.tap != nullptr && ds.alarm_ != nullptr) {
            start_moving();
        }
        mediahooks().set_tape_motor(1);
        ds.motor = 1;
        return;
    }
    // A repeated off must not push the stop clock further away.
    if (!ds.motor || ds.motor_stop_clk != 0) {
        return;
    }
    // The motor runs down: the tape moves on for a while after the line goes off.
    ds.motor_stop_clk = maincpu_clock + MOTOR_DELAY;
    // A pending alarm needs no change, because its handler checks the stop clock.
    if (!ds.alarm_pending && ds.alarm_ != nullptr) {
        arm(ds.motor_stop_clk);
    }
}

// Only calls with a non-zero level count, and each interval between two of them becomes one pulse.
// Without a tape, record mode and a running motor the line is ignored.
void datasette_write_line(int level)
{
    tap_image *t = ds.tap;
    if (t == nullptr || level == 0 || t->mode != DATASETTE_CONTROL_RECORD || !ds.motor) {
        return;
    }
    if (ds.last_write_clk == 0) {
        ds.last_write_clk = maincpu_clock;
        return;
    }
    CLOCK gap = maincpu_clock - ds.last_write_clk;
    ds.last_write_clk = maincpu_clock;
    if (gap < 7) {
        return;
    }
    std::uint8_t b[4] = {0, 0, 0, 0};
    std::size_t n = 1;
    // 2046 / 8 = 255 is the largest single byte. Beyond it, version 1 and up store a zero and 24
    // bits, low byte first: 20000 becomes 00 20 4E 00 in hex. Version 0 stores just the zero, and
    // playback then uses the configured delay.
    if (gap > 2046) {
        if (t->version >= 1) {
            b[1] = static_cast<std::uint8_t>(gap);
            b[2] = static_cast<std::uint8_t>(gap >> 8);
            b[3] = static_cast<std::uint8_t>(gap >> 16);
            n = 4;
        }
    } else {
        // 385 cycles are stored as 48, and with the default tuning byte_gap turns that back into
        // 385.
        b[0] = static_cast<std::uint8_t>(gap / 8);
    }
    if (!write_bytes(b, n)) {
        datasette_issue_command(DATASETTE_CONTROL_STOP);
        return;
    }
    // The window may hold the bytes just overwritten.
    empty_cache();
    t->tap_position += static_cast<std::uint32_t>(n);
    // Recording over the middle of a tape leaves its size alone; only writing past the end extends
    // it.
    if (t->tap_position > t->size) {
        t->size = t->tap_position;
    }
    t->cycle_counter += gap / 8;
    if (t->cycle_counter > t->cycle_counter_total) {
        t->cycle_counter_total = t->cycle_counter;
    }
    t->has_changed = 1;
    t->unsaved = 1;
    // A pending look is left in place; setting it again at each pulse would keep pushing it away.
    if (ds.save_alarm != nullptr && !alarm_is_pending(ds.save_alarm)) {
        alarm_set(ds.save_alarm, maincpu_clock + save_look_interval());
    }
    update_counter();
}

// Gives the length of the next half-wave or pulse and moves the tape, with 0 at the end. It also
// flips fullwave on half-wave images, so a read made for any other purpose disturbs playback.
std::uint32_t datasette_read_gap(int direction)
{
    if (ds.tap == nullptr) {
        return 0;
    }
    if (ds.tap->system != 2) {
        return read_stored_gap(direction);
    }
    // System 2 images hold half-waves: version 1 plays each stored pulse as two halves of its length,
    // version 2 stores both halves.
    std::uint32_t g = 0;
    if (ds.tap->version == 1) {
        // A stored pulse of 400 cycles is returned as 400 twice, and the tape moves only on the
        // first call.
        if (ds.fullwave) {
            g = ds.fullwave_gap;
        } else {
            g = read_stored_gap(direction);
            ds.fullwave_gap = g;
        }
    } else if (ds.tap->version == 2) {
        g = 2 * read_stored_gap(direction);
    }
    ds.fullwave ^= 1;
    return g;
}

int datasette_raw_counter(std::uint32_t units, double cycles_per_second)
{
    // The first term is playing time in seconds scaled to reel growth, and the root makes the
    // count rise more slowly as the reel fills. Position 0 gives 0; 7389360 units at 985248 cycles
    // per second are 60 seconds and give 21.
    double r = (static_cast<double>(units) * 8 / cycles_per_second) * 1193.0354789591731 + 709839.4196788392;
    return static_cast<int>((std::sqrt(r) - 842.51968503937) * 0.525);
}

datasette_view datasette_state()
{
    datasette_view v;
    v.motor = ds.motor;
    v.mode = ds.tap != nullptr ? ds.tap->mode : 0;
    v.counter = ds.tap != nullptr ? ds.tap->counter : 0;
    v.alarm_pending = ds.alarm_pending ? 1 : 0;
    v.alarm_clock = ds.alarm_clock;
    v.motor_stop_clock = ds.motor_stop_clk;
    return v;
}

namespace {

// Snapshot module "DATASETTE" 1.0: the deck's motor, timing and pulse state, then its settings.
struct datasette_snapshot_image {
    std::uint8_t motor = 0;
    std::uint32_t last_write_clk = 0;
    std::uint32_t motor_stop_clk = 0;
    std::uint8_t alarm_pending = 0;
    std::uint32_t alarm_clock = 0;
    std::uint32_t long_gap_pending = 0;
    std::uint32_t long_gap_elapsed = 0;
    std::uint8_t last_direction = 0;
    std::uint32_t counter_offset = 0;
    std::uint8_t reset_with_cpu = 0;
    std::uint32_t zero_gap_delay = 0;
    std::uint32_t speed_tuning = 0;
    std::uint8_t fullwave = 0;
    std::uint32_t fullwave_gap = 0;
};

// Backwards is -1, stored as $FF.
bool backwards(std::uint64_t value)
{
    return value == 0xFF;
}

// Flags are 0 or 1, the direction -1, 0 or 1; the gap and the tuning are added to pulse lengths, so they
// stay far from where a sum could overflow.
template <class Io>
void datasette_fields(Io &io, datasette_snapshot_image &f)
{
    // The order of these calls is the module's layout. Writer and reader share it, so a field
    // added or moved here changes both together and no longer fits existing snapshots.
    io.u8(f.motor, {0, 1, "motor"});
    io.u32(f.last_write_clk);
    io.u32(f.motor_stop_clk);
    io.u8(f.alarm_pending, {0, 1, "alarm pending"});
    io.u32(f.alarm_clock);
    io.u32(f.long_gap_pending);
    io.u32(f.long_gap_elapsed);
    // The range covers 0 and 1, and the extra test admits $FF for backwards.
    io.u8(f.last_direction, {.low = 0, .high = 1, .field = "direction", .also = backwards});
    io.u32(f.counter_offset);
    io.u8(f.reset_with_cpu, {0, 1, "reset with the processor"});
    io.u32(f.zero_gap_delay, {0, 0xFFFFFF, "zero gap delay"});
    io.u32(f.speed_tuning, {0, 0xFFFF, "speed tuning"});
    io.u8(f.fullwave, {0, 1, "full wave"});
    io.u32(f.fullwave_gap);
}

} // namespace

int datasette_snapshot_write(snapshot_file *s)
{
    datasette_snapshot_image f;
    f.motor = static_cast<std::uint8_t>(ds.motor);
    f.last_write_clk = ds.last_write_clk;
    f.motor_stop_clk = ds.motor_stop_clk;
    f.alarm_pending = ds.alarm_pending ? 1 : 0;
    // Without a pending alarm the clock is a filler; the reader goes by the flag.
    f.alarm_clock = ds.alarm_pending ? ds.alarm_clock : 0xFFFFFFFFu;
    f.long_gap_pending = ds.long_gap_pending;
    f.long_gap_elapsed = ds.long_gap_elapsed;
    f.last_direction = static_cast<std::uint8_t>(ds.last_direction);
    f.counter_offset = static_cast<std::uint32_t>(ds.counter_offset);
    f.reset_with_cpu = static_cast<std::uint8_t>(reset_with_cpu);
    f.zero_gap_delay = static_cast<std::uint32_t>(zero_gap_delay);
    f.speed_tuning = static_cast<std::uint32_t>(speed_tuning);
    f.fullwave = static_cast<std::uint8_t>(ds.fullwave);
    f.fullwave_gap = ds.fullwave_gap;
    return snapshot_write_module(s, SNAP_MODULE, 1, 0, [&](snapshot_writer &w) { datasette_fields(w, f); });
}

int datasette_snapshot_read(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, SNAP_MODULE, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    datasette_snapshot_image f;
    // Everything is read into f first, so a missing or rejected module leaves the running deck
    // unchanged.
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { datasette_fields(r, f); }, SNAP_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    ds.motor = f.motor;
    ds.last_write_clk = f.last_write_clk;
    ds.motor_stop_clk = f.motor_stop_clk;
    ds.long_gap_pending = f.long_gap_pending;
    ds.long_gap_elapsed = f.long_gap_elapsed;
    // The signed 8-bit step turns $FF back into -1; a plain conversion would give 255 and break
    // the reversal test.
    ds.last_direction = static_cast<std::int8_t>(f.last_direction);
    // Kept below 1000, as the sum in update_counter relies on it to stay positive.
    ds.counter_offset = static_cast<int>(f.counter_offset % 1000);
    reset_with_cpu = f.reset_with_cpu;
    zero_gap_delay = static_cast<int>(f.zero_gap_delay);
    speed_tuning = static_cast<int>(f.speed_tuning);
    ds.fullwave = f.fullwave;
    ds.fullwave_gap = f.fullwave_gap;
    if (ds.alarm_ != nullptr) {
        if (f.alarm_pending) {
            // Sets the real alarm as well as its copies, so playback resumes at the saved clock.
            arm(f.alarm_clock);
        } else {
            disarm();
        }
    }
    update_counter();
    mediahooks().set_tape_present(ds.tap != nullptr ? 1 : 0);
    mediahooks().set_tape_motor(ds.motor);
    // The mode is not part of this module; it comes from the attached image, and the display and
    // sense line are set to match it.
    if (ds.tap != nullptr) {
        show_mode();
        mediahooks().tape_set_sense(ds.tap->mode > 0 ? 1 : 0);
    }
    empty_cache();
    return 0;
}

} // namespace ktr
