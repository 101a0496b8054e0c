// Sound core: settings, device registry, opening and closing, lazy sample generation, delivery per frame
// and speed adjustment to the device's buffer.
#include "sound/sound.h"

#include "core/framesync.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "core/cmdline.h"
#include "core/clkguard.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/translate.h"
#include "sound/sid.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

constexpr int SOUND_BUFSIZE = 32768; // frame samples the buffer holds at least
constexpr int SOUND_CHANNELS_MAX = 2;
constexpr int SOUND_DEVICES_MAX = 32;

// Registers the live playback devices; a headless tool has none.
void (*host_devices_init)() = nullptr;

enum : int { SPEED_FLEXIBLE = 0, SPEED_ADJUSTING = 1, SPEED_EXACT = 2 };

struct sound_core_state {
    // Settings.
    int enabled;
    int sample_rate;
    int buffer_size_ms;
    int suspend_time;
    int speed_adjustment;
    int oversample_setting;
    int volume;
    char *device_name;
    char *device_arg;
    char *recdevice_name;
    char *recdevice_arg;

    // Timing.
    unsigned int cycles_per_sec;
    unsigned int cycles_per_rfsh;
    double rfsh_per_sec;
    int speed_percent;
    int warp;

    // Devices.
    sound_output_device *playdev;
    sound_output_device *recdev;
    // A recording held open while the devices reopen, with the parameters it was opened with.
    sound_output_device *kept_recdev;
    int kept_rate, kept_fragsize, kept_fragnr, kept_channels;
    // The recording settings were assigned since the recording device last opened: a new recording.
    int recording_changed;
    // The playback device could not be opened while a recording was asked for: the machine's sound is made for
    // the recording alone, played to the discarding device.
    int playback_for_recording_only;
    int open;
    int reopen_pending;
    int chips_reinit_pending;
    char *device_list;

    // Chips.
    int channels;
    sound_chip_state *psid[SOUND_CHANNELS_MAX];

    // Generation.
    int cycle_based;
    int oversample_shift;
    int oversample_count;
    double clkstep;
    double origclkstep;
    double clkfactor;
    double fclk;
    CLOCK wclk;
    CLOCK lastclk;

    // Buffer: at least SOUND_BUFSIZE frame samples, more when one frame makes more (a slow speed); it grows
    // when the chips are set up, never while samples are made.
    std::vector<std::int16_t> buffer;
    int capacity;
    int fill;
    int fragsize;
    int fragnr;
    int bufsize;
    // The fragment count the settings give: a recording device gets it, while a real-time playback device's
    // buffer may hold more fragments so that one frame of a slow speed fits in it.
    int base_fragnr;
    // What the playback device was asked for at opening.
    int asked_rate, asked_fragsize, asked_fragnr;

    // Adjustment.
    int prevused;
    int prevfill;
    int suspended;
    std::int16_t lastsample[SOUND_CHANNELS_MAX];

    // Suspension.
    long suspend_start;
    long lastsec;
};

// Everything the module changes while the program runs, so that one reset brings it back to power-on.
struct sound_module_state {
    sound_core_state core{};
    log_handle log = LOG_DEFAULT;
    bool log_opened = false;
    sound_output_device *devices[SOUND_DEVICES_MAX] = {};
    bool devices_registered = false;
    // The devices before this slot are the sound module's own; the movie recorder's audio comes after.
    int own_device_count = 0;
    sound_chip_hooks chip = sid_sound_chip_hooks;
    sound_host_hooks host{};
};

sound_module_state state;
sound_core_state &snd = state.core;
sound_chip_hooks &chip = state.chip;
sound_host_hooks &host = state.host;

// The processor the sound follows; kept over a module reset, as the guard keeps the core's hook.
const CLOCK idle_clock = 0;
sound_processor_view processor{&idle_clock, nullptr};
// The register access being served: while it is, the core stands at its clock.
bool access_active = false;
CLOCK access_clk = 0;

CLOCK clock_now()
{
    return access_active ? access_clk : *processor.clk;
}

// Serves one register access at clk.
class access_at {
public:
    explicit access_at(CLOCK clk) : outer_active(access_active), outer_clk(access_clk)
    {
        access_clk = clk;
        access_active = true;
    }
    ~access_at()
    {
        access_active = outer_active;
        access_clk = outer_clk;
    }
    access_at(const access_at &) = delete;
    access_at &operator=(const access_at &) = delete;

private:
    bool outer_active;
    CLOCK outer_clk;
};

log_handle get_log()
{
    if (!state.log_opened) {
        state.log = log_new_handle("Sound");
        state.log_opened = true;
    }
    return state.log;
}

long seconds_now()
{
    return host.seconds_now != nullptr ? host.seconds_now() : static_cast<long>(std::time(nullptr));
}

bool console_mode() { return host.is_console_mode != nullptr && host.is_console_mode(); }
bool tune_player_mode() { return host.is_tune_player_mode != nullptr && host.is_tune_player_mode(); }

void pause_speed_eval()
{
    if (host.pause_speed_eval != nullptr) {
        host.pause_speed_eval();
    }
}

void error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));
void error_box(const char *format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    char *text = heap_vformat(format, ap);
    va_end(ap);
    if (host.error_box != nullptr) {
        host.error_box(text);
    } else {
        log_write_error(get_log(), "%s", text);
    }
    heap_release(text);
}

// Reports a failure that stops sound, with a translated, formatted text.
int sound_error_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
int sound_error_fmt(const char *format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    char *text = heap_vformat(format, ap);
    va_end(ap);
    int r = sound_error(text);
    heap_release(text);
    return r;
}

const char *tr(const char *english) { return lang_text_of(lang_text_ref(english)); }

// Why the last device init failed, in the device's words (empty: it gave none).
std::string &device_failure()
{
    static std::string reason;
    return reason;
}

// The report of a device that failed to open: its own reason when it gave one.
int device_init_failed(const sound_output_device *dev)
{
    if (!device_failure().empty()) {
        const std::string reason = device_failure();
        device_failure().clear();
        return sound_error(reason.c_str());
    }
    return sound_error_fmt(tr("initialization failed for device `%s'."), dev->name);
}

const char *empty_to_null(const char *text) { return (text != nullptr && *text != '\0') ? text : nullptr; }

} // namespace

sound_output_device *sound_device_by_name(const char *name)
{
    for (sound_output_device *dev : state.devices) {
        if (dev == nullptr) {
            continue;
        }
        if (name == nullptr) {
            return dev;
        }
        if (dev->name != nullptr && strcasecmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}

namespace {

void apply_volume(std::int16_t *samples, int count, int interleave)
{
    if (snd.volume >= 100) {
        return;
    }
    const int divisor = snd.volume > 0 ? 100 / snd.volume : 0;
    for (int i = 0; i < count; i++) {
        std::int16_t &s = samples[static_cast<std::ptrdiff_t>(i) * interleave];
        s = divisor ? static_cast<std::int16_t>(s / divisor) : 0;
    }
}

// Settings.

int set_sound_enabled(int value, void *param)
{
    snd.enabled = value;
    if (chip.enable != nullptr) {
        chip.enable(value);
    }
    return 0;
}

int set_sample_rate(int value, void *param)
{
    snd.sample_rate = value;
    snd.reopen_pending = 1;
    return 0;
}

int set_buffer_size(int value, void *param)
{
    snd.buffer_size_ms = value;
    snd.reopen_pending = 1;
    return 0;
}

int set_suspend_time(int value, void *param)
{
    snd.suspend_time = value < 0 ? 0 : value;
    snd.reopen_pending = 1;
    return 0;
}

int set_speed_adjustment(int value, void *param)
{
    if (value < SPEED_FLEXIBLE || value > SPEED_EXACT) {
        return -1;
    }
    snd.speed_adjustment = value;
    return 0;
}

int set_oversample(int value, void *param)
{
    if (value < 0 || value > 3) {
        log_write_warning(get_log(), "Invalid oversampling factor %d.  Forcing 3.", value);
        value = 3;
    }
    snd.oversample_setting = value;
    snd.reopen_pending = 1;
    return 0;
}

int set_volume(int value, void *param)
{
    snd.volume = value < 0 ? 0 : (value > 100 ? 100 : value);
    if (host.show_volume != nullptr) {
        host.show_volume(snd.volume);
    }
    return 0;
}

int set_string(char **slot, const char *value)
{
    util_replace_string(slot, value);
    snd.reopen_pending = 1;
    return 0;
}

int set_device_name(const char *value, void *param)
{
    snd.playback_for_recording_only = 0;
    return set_string(&snd.device_name, value);
}
int set_device_arg(const char *value, void *param)
{
    snd.playback_for_recording_only = 0;
    return set_string(&snd.device_arg, value);
}
int set_recdevice_name(const char *value, void *param)
{
    snd.recording_changed = 1;
    snd.playback_for_recording_only = 0;
    return set_string(&snd.recdevice_name, value);
}
int set_recdevice_arg(const char *value, void *param)
{
    snd.recording_changed = 1;
    return set_string(&snd.recdevice_arg, value);
}

const resource_string_decl sound_resources_string[] = {
    {"SoundDeviceName", "", RES_EVENT_NO, nullptr, &snd.device_name, set_device_name, nullptr},
    {"SoundDeviceArg", "", RES_EVENT_NO, nullptr, &snd.device_arg, set_device_arg, nullptr},
    {"SoundRecordDeviceName", "", RES_EVENT_STRICT, "", &snd.recdevice_name, set_recdevice_name, nullptr},
    {"SoundRecordDeviceArg", "", RES_EVENT_NO, nullptr, &snd.recdevice_arg, set_recdevice_arg, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl sound_resources_int[] = {
    {"Sound", 1, RES_EVENT_SAME, 0, &snd.enabled, set_sound_enabled, nullptr},
    {"SoundSampleRate", 22050, RES_EVENT_NO, 0, &snd.sample_rate, set_sample_rate, nullptr},
    {"SoundBufferSize", 350, RES_EVENT_NO, 0, &snd.buffer_size_ms, set_buffer_size, nullptr},
    {"SoundSuspendTime", 0, RES_EVENT_NO, 0, &snd.suspend_time, set_suspend_time, nullptr},
    {"SoundSpeedAdjustment", SPEED_FLEXIBLE, RES_EVENT_NO, 0, &snd.speed_adjustment, set_speed_adjustment, nullptr},
    {"SoundOversample", 0, RES_EVENT_NO, 0, &snd.oversample_setting, set_oversample, nullptr},
    {"SoundVolume", 100, RES_EVENT_NO, 0, &snd.volume, set_volume, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row sound_options[] = {
    {"-sound", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Sound", 1, {}, "Enable sound playback"},
    {"+sound", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Sound", 0, {}, "Disable sound playback"},
    {"-soundrate", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundSampleRate", {}, "<value>",
     "Set sound sample rate to <value> Hz"},
    {"-soundbufsize", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundBufferSize", {}, "<value>",
     "Set sound buffer size to <value> msec"},
    {"-sounddev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundDeviceName", {}, "<name>", "Specify sound driver"},
    {"-soundarg", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundDeviceArg", {}, "<args>",
     "Specify initialization parameters for sound driver"},
    {"-soundrecdev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundRecordDeviceName", {}, "<name>",
     "Specify recording sound driver"},
    {"-soundrecarg", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundRecordDeviceArg", {}, "<args>",
     "Specify initialization parameters for recording sound driver"},
    {"-soundsync", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "SoundSpeedAdjustment", {}, "<sync>",
     "Set sound speed adjustment (0: flexible, 1: adjusting, 2: exact)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

void close_kept_recording()
{
    sound_output_device *dev = snd.kept_recdev;
    if (dev == nullptr) {
        return;
    }
    snd.kept_recdev = nullptr;
    log_write_message(get_log(), "Closing recording device `%s'", dev->name);
    if (dev->close != nullptr) {
        dev->close();
    }
}

// The recording held open over a reopen goes on when nothing about it changed; true when it did. With other
// sound parameters it cannot go on into the same file, and starting the file again would lose it: it ends.
bool resume_kept_recording()
{
    sound_output_device *dev = snd.kept_recdev;
    if (dev == nullptr) {
        return false;
    }
    if (snd.recording_changed) {
        close_kept_recording();
        return false;
    }
    if (snd.kept_rate == snd.sample_rate && snd.kept_fragsize == snd.fragsize && snd.kept_fragnr == snd.base_fragnr &&
        snd.kept_channels == snd.channels) {
        snd.kept_recdev = nullptr;
        snd.recdev = dev;
        return true;
    }
    close_kept_recording();
    error_box("%s", tr("The sound recording ended: the sound parameters changed."));
    resource_assign_string("SoundRecordDeviceName", "");
    snd.recording_changed = 0;
    return true;
}

// Opens the recording device next to the playback device just opened; its troubles never stop playback.
void open_recording_device()
{
    if (resume_kept_recording()) {
        return;
    }
    snd.recording_changed = 0;
    const char *recname = empty_to_null(snd.recdevice_name);
    if (recname == nullptr) {
        return;
    }
    sound_output_device *dev = sound_device_by_name(recname);
    if (dev == nullptr) {
        error_box(tr("Recording device %s doesn't exist!"), recname);
        return;
    }
    if (dev == snd.playdev) {
        error_box("%s", tr("Recording device must be different from playback device"));
        resource_assign_string("SoundRecordDeviceName", "");
        return;
    }
    if (dev->bufferspace != nullptr) {
        error_box(tr("Warning! Recording device %s seems to be a realtime device!"), dev->name);
    }
    if (dev->init == nullptr) {
        return;
    }
    int rate = snd.sample_rate;
    int fragsize = snd.fragsize;
    int fragnr = snd.base_fragnr;
    int channels = snd.channels;
    if (dev->init(empty_to_null(snd.recdevice_arg), &rate, &fragsize, &fragnr, &channels)) {
        error_box(tr("initialization failed for device `%s'."), dev->name);
        resource_assign_string("SoundRecordDeviceName", "");
        return;
    }
    if (rate == snd.sample_rate && fragsize == snd.fragsize && fragnr == snd.base_fragnr && channels == snd.channels) {
        snd.recdev = dev;
        log_write_message(get_log(), "Opened recording device device `%s'", dev->name);
        return;
    }
    error_box("%s", tr("The recording device doesn't support current sound parameters"));
    if (dev->close != nullptr) {
        dev->close();
    }
    resource_assign_string("SoundRecordDeviceName", "");
}

// Averages each group of chip samples into one output sample, in place; the rest moves up behind them.
int downmix_oversampled(int nr)
{
    const int k = snd.oversample_count;
    const int shift = snd.oversample_shift;
    const int ch = snd.channels;
    const int out = nr / k;
    for (int j = 0; j < out; j++) {
        for (int c = 0; c < ch; c++) {
            int sum = 0;
            for (int i = 0; i < k; i++) {
                sum += snd.buffer[(j * k + i) * ch + c];
            }
            snd.buffer[j * ch + c] = static_cast<std::int16_t>(sum >> shift);
        }
    }
    std::memmove(snd.buffer.data() + out * ch, snd.buffer.data() + nr * ch,
                 static_cast<std::size_t>(snd.fill - nr) * ch * sizeof(std::int16_t));
    snd.fill = snd.fill - nr + out;
    return out;
}

} // namespace

void sound_set_chip_hooks(const sound_chip_hooks *hooks)
{
    chip = hooks != nullptr ? *hooks : sid_sound_chip_hooks;
}

void sound_set_host_hooks(const sound_host_hooks *hooks)
{
    host = hooks != nullptr ? *hooks : sound_host_hooks{};
}

const sound_host_hooks *sound_get_host_hooks()
{
    return &host;
}

int sound_register_resources()
{
    // Frame synchronisation hands on every frame and the speed settings from here on.
    framesync_sound fs;
    fs.deliver_frame = sound_deliver_frame;
    fs.pause_output = sound_pause_output;
    fs.speed_changed = sound_speed_changed;
    fs.warp_changed = sound_warp_changed;
    framesync_set_sound(fs);
    if (resource_declare_strings(sound_resources_string) < 0) {
        return -1;
    }
    return resource_declare_ints(sound_resources_int);
}

void sound_release_resources()
{
    heap_release(snd.device_name);
    heap_release(snd.device_arg);
    heap_release(snd.recdevice_name);
    heap_release(snd.recdevice_arg);
    snd.device_name = snd.device_arg = snd.recdevice_name = snd.recdevice_arg = nullptr;
}

void sound_reset_module_state()
{
    sound_release_resources();
    heap_release(snd.device_list);
    static const sound_module_state power_on{};
    state = power_on;
}

int sound_register_options()
{
    return option_add_table(sound_options);
}

int sound_add_device(sound_output_device *device)
{
    for (sound_output_device *&slot : state.devices) {
        if (slot == nullptr) {
            slot = device;
            util_append_string(&snd.device_list, " ");
            util_append_string(&snd.device_list, device->name != nullptr ? device->name : "");
            return 0;
        }
    }
    log_write_error(get_log(), "available sound devices exceed ZELKs storage");
    return 0;
}

CLOCK sound_clock_now()
{
    return clock_now();
}

void sound_setup(unsigned int clock_rate, unsigned int ticks_per_frame, const sound_processor_view &cpu)
{
    if (cpu.clk != nullptr) {
        processor = cpu;
    }
    get_log();
    snd.cycles_per_sec = clock_rate;
    snd.cycles_per_rfsh = ticks_per_frame;
    snd.rfsh_per_sec = ticks_per_frame ? 1.0 / (static_cast<double>(ticks_per_frame) / clock_rate) : 0.0;
    snd.reopen_pending = 0;
    snd.chips_reinit_pending = 0;
    if (processor.guard != nullptr) {
        clock_guard_add_hook(processor.guard, sound_clock_overflow, nullptr);
    }
    // The devices are static records; a second machine initialisation finds them registered.
    if (state.devices_registered) {
        return;
    }
    state.devices_registered = true;
    snd.device_list = heap_copy_string("");
    if (host_devices_init != nullptr) {
        host_devices_init();
    }
    sound_init_dummy_device();
    sound_init_fs_device();
    sound_init_speed_device();
    sound_init_dump_device();
    sound_init_wav_device();
    sound_init_voc_device();
    sound_init_iff_device();
    sound_init_aiff_device();
    state.own_device_count = 0;
    while (state.own_device_count < SOUND_DEVICES_MAX && state.devices[state.own_device_count] != nullptr) {
        state.own_device_count++;
    }
    if (host.register_movie_audio != nullptr) {
        host.register_movie_audio();
    }
    log_write_message(get_log(), "Available sound devices:%s", snd.device_list);
    heap_release(snd.device_list);
    snd.device_list = nullptr;
}

void sound_set_timing(unsigned int clock_rate, unsigned int ticks_per_frame)
{
    snd.cycles_per_sec = clock_rate;
    snd.cycles_per_rfsh = ticks_per_frame;
    snd.rfsh_per_sec = ticks_per_frame ? 1.0 / (static_cast<double>(ticks_per_frame) / clock_rate) : 0.0;
    snd.chips_reinit_pending = 1;
}

namespace {

// The rate a device is offered: the setting, or 22050 Hz when the setting is out of range.
int opening_rate()
{
    return (snd.sample_rate >= 8000 && snd.sample_rate <= 96000) ? snd.sample_rate : 22050;
}

// Frame samples at the given rate that one machine frame takes to play at the speed limit (no limit counts
// as 100%): what a cycle-exact chip makes per frame, and what a real-time device plays in its time.
long long frame_samples_at_speed(int rate)
{
    const long long speed = snd.speed_percent > 0 ? snd.speed_percent : 100;
    const long long per_second = static_cast<long long>(snd.cycles_per_sec) * speed;
    if (per_second <= 0) {
        return 0;
    }
    return (static_cast<long long>(snd.cycles_per_rfsh) * rate * 100 + per_second - 1) / per_second;
}

// The device buffer the settings give: a fragment holds one frame's samples, the fragments make
// `SoundBufferSize'. At a slow speed one frame's samples can outgrow that buffer (the frame is written at
// once and lasts long), so a real-time device then gets room for two frames and a fragment; *base is the
// count the settings give.
void device_buffer(const sound_output_device *dev, int rate, int *fragsize, int *fragnr, int *base)
{
    const double bufsize_sec =
        (snd.buffer_size_ms >= 1 && snd.buffer_size_ms <= 1000) ? snd.buffer_size_ms / 1000.0 : 0.35;
    const int per_frame = snd.rfsh_per_sec < 1.0 ? rate : rate / static_cast<int>(snd.rfsh_per_sec);
    int size = 2;
    while (size < per_frame) {
        size *= 2;
    }
    int count = static_cast<int>((bufsize_sec * rate + size - 1) / size);
    if (count <= 2) {
        count = 3;
    }
    *fragsize = size;
    *base = count;
    if (dev != nullptr && dev->bufferspace != nullptr) {
        const long long frame = frame_samples_at_speed(rate);
        if (frame >= static_cast<long long>(size) * (count - 1)) {
            count = static_cast<int>(std::min<long long>((2 * frame + size - 1) / size + 1, INT_MAX / size));
        }
    }
    *fragnr = count;
}

// The sample buffer holds four frames' chip samples at the speed (a real-time device's clock follows the
// speed; a cycle-exact chip's rate does) and SOUND_BUFSIZE more: a real-time device starts full of silence,
// so up to two frames wait here for room while the next one is made. What the buffer holds is kept.
void size_sample_buffer()
{
    const bool scaled = snd.cycle_based || (snd.playdev != nullptr && snd.playdev->bufferspace != nullptr);
    const long long frame = (scaled ? frame_samples_at_speed(snd.sample_rate)
                                    : static_cast<long long>(snd.sample_rate / std::max(1.0, snd.rfsh_per_sec)) + 1) *
                            snd.oversample_count;
    const long long want = std::min<long long>(4 * frame + SOUND_BUFSIZE, INT_MAX / SOUND_CHANNELS_MAX);
    if (want == snd.capacity || want < snd.fill) {
        return;
    }
    snd.capacity = static_cast<int>(want);
    snd.buffer.resize(static_cast<std::size_t>(snd.capacity) * SOUND_CHANNELS_MAX);
    snd.buffer.shrink_to_fit();
}

} // namespace

void sound_speed_changed(int speed)
{
    if (speed != snd.speed_percent) {
        snd.chips_reinit_pending = 1;
    }
    snd.speed_percent = speed;
    // A real-time device whose buffer no longer suits the speed opens again with one that does.
    if (snd.playdev != nullptr && snd.playdev->bufferspace != nullptr) {
        int fragsize = 0;
        int fragnr = 0;
        int base = 0;
        device_buffer(snd.playdev, snd.asked_rate, &fragsize, &fragnr, &base);
        if (fragsize != snd.asked_fragsize || fragnr != snd.asked_fragnr) {
            snd.reopen_pending = 1;
        }
    }
}

void sound_warp_changed(int warp)
{
    snd.warp = warp;
    if (warp) {
        sound_pause_output();
    } else {
        sound_resume_output();
    }
}

void sound_request_reopen()
{
    snd.reopen_pending = 1;
}

void sound_request_chips_reinit()
{
    snd.chips_reinit_pending = 1;
}

int sound_open_devices()
{
    if (snd.suspend_time > 0 && snd.suspend_start != 0) {
        return 1;
    }
    pause_speed_eval();

    snd.channels = chip.channels != nullptr ? chip.channels() : 1;
    if (snd.channels < 1 || snd.channels > SOUND_CHANNELS_MAX) {
        snd.channels = 1;
    }
    const char *name = snd.playback_for_recording_only ? "dummy" : empty_to_null(snd.device_name);
    const char *param = snd.playback_for_recording_only ? nullptr : empty_to_null(snd.device_arg);

    sound_output_device *dev = sound_device_by_name(name);
    if (dev == nullptr) {
        return sound_error_fmt(tr("device '%s' not found or not supported."), name != nullptr ? name : "");
    }
    int speed = opening_rate();
    int fragsize = 0;
    int fragnr = 0;
    int base_fragnr = 0;
    device_buffer(dev, speed, &fragsize, &fragnr, &base_fragnr);
    snd.asked_rate = speed;
    snd.asked_fragsize = fragsize;
    snd.asked_fragnr = fragnr;
    const bool grown = fragnr != base_fragnr;

    int channels = snd.channels;
    if (dev->init != nullptr) {
        device_failure().clear();
        if (dev->init(param, &speed, &fragsize, &fragnr, &channels)) {
            return device_init_failed(dev);
        }
        if (channels != snd.channels) {
            log_write_warning(get_log(), "sound device lacks stereo capability");
            snd.channels = 1;
        }
    }
    if (speed <= 0 || fragsize <= 0 || fragnr <= 0) {
        // A device that answers with parameters the core cannot buffer is treated as failing to open.
        if (dev->close != nullptr) {
            dev->close();
        }
        return sound_error_fmt(tr("initialization failed for device `%s'."), dev->name);
    }

    snd.suspended = 0;
    snd.lastsample[0] = snd.lastsample[1] = 0;
    snd.fragsize = fragsize;
    snd.fragnr = fragnr;
    snd.base_fragnr = grown ? base_fragnr : fragnr;
    snd.bufsize = fragsize * fragnr;
    snd.fill = 0;
    snd.playdev = dev;

    log_write_message(get_log(), "Opened device `%s', speed %dHz, fragment size %dms, buffer size %dms%s", dev->name,
                      speed, static_cast<int>(1000.0 * fragsize / speed), static_cast<int>(1000.0 * snd.bufsize / speed),
                      snd.channels > 1 ? ", stereo" : "");
    snd.sample_rate = speed;

    for (int c = 0; c < snd.channels; c++) {
        snd.psid[c] = chip.open != nullptr ? chip.open(c) : nullptr;
        if (snd.psid[c] == nullptr) {
            return sound_error(tr("Cannot open SID engine"));
        }
    }
    if (sound_init_chips()) {
        return 1;
    }
    snd.chips_reinit_pending = 0;

    if (tune_player_mode() && dev->bufferspace == nullptr) {
        resource_assign_int("WarpMode", 1);
    }

    if (dev->bufferspace != nullptr) {
        // Start with the buffer full of silence but one fragment, so the first frame cannot drain it.
        int space = dev->bufferspace();
        if (space - snd.fragsize > 0) {
            if (sound_write_last_sample((space - snd.fragsize) / snd.fragsize * snd.fragsize, 0)) {
                return 1;
            }
        }
    }

    snd.open = 1;
    snd.reopen_pending = 0;
    open_recording_device();
    return 0;
}

void sound_set_host_devices_init(void (*init)())
{
    host_devices_init = init;
}

int sound_init_chips()
{
    snd.cycle_based = chip.cycle_based != nullptr ? chip.cycle_based() : 0;
    int chip_rate;
    if (snd.cycle_based) {
        snd.oversample_shift = 0;
        snd.oversample_count = 1;
        int speed = snd.speed_percent ? snd.speed_percent : 100;
        chip_rate = static_cast<int>(static_cast<long long>(snd.sample_rate) * 100 / speed);
    } else {
        snd.oversample_shift = snd.oversample_setting;
        snd.oversample_count = 1 << snd.oversample_shift;
        chip_rate = snd.oversample_count * snd.sample_rate;
    }
    for (int c = 0; c < snd.channels; c++) {
        if (chip.init == nullptr || chip.init(snd.psid[c], chip_rate, static_cast<int>(snd.cycles_per_sec)) == 0) {
            return sound_error(tr("Cannot initialize SID engine"));
        }
    }
    size_sample_buffer();
    snd.origclkstep = static_cast<double>(snd.cycles_per_sec) / snd.sample_rate / snd.oversample_count;
    snd.clkstep = snd.origclkstep;
    if (snd.oversample_count > 1) {
        log_write_message(get_log(), "Using %dx oversampling", snd.oversample_count);
    }
    snd.clkfactor = 1.0;
    snd.fclk = static_cast<double>(clock_now());
    snd.wclk = clock_now();
    snd.lastclk = clock_now();
    return 0;
}

namespace {

// A recording into a sound file of this module's; the movie recorder's audio ends and starts with its movie.
bool own_recording_device(const sound_output_device *dev)
{
    for (int i = 0; i < state.own_device_count; i++) {
        if (state.devices[i] == dev) {
            return true;
        }
    }
    return false;
}

void close_devices(bool keep_recording)
{
    keep_recording = keep_recording && own_recording_device(snd.recdev);
    if (keep_recording && snd.recdev != nullptr) {
        close_kept_recording();
        snd.kept_recdev = snd.recdev;
        snd.kept_rate = snd.sample_rate;
        snd.kept_fragsize = snd.fragsize;
        snd.kept_fragnr = snd.base_fragnr;
        snd.kept_channels = snd.channels;
        snd.recdev = nullptr;
    } else if (!keep_recording) {
        close_kept_recording();
    }
    if (snd.playdev != nullptr) {
        sound_output_device *dev = snd.playdev;
        log_write_message(get_log(), "Closing device `%s'", dev->name);
        snd.playdev = nullptr;
        if (dev->close != nullptr) {
            dev->close();
        }
    }
    if (snd.recdev != nullptr) {
        sound_output_device *dev = snd.recdev;
        log_write_message(get_log(), "Closing recording device `%s'", dev->name);
        snd.recdev = nullptr;
        if (dev->close != nullptr) {
            dev->close();
        }
    }
    for (sound_chip_state *&psid : snd.psid) {
        if (psid != nullptr) {
            if (chip.close != nullptr) {
                chip.close(psid);
            }
            psid = nullptr;
        }
    }
    snd.open = 0;
    snd.prevfill = 0;
    snd.prevused = 0;
    snd.reopen_pending = 0;
    pause_speed_eval();
}

} // namespace

void sound_close_devices()
{
    close_devices(false);
}

void sound_close_devices_for_reopen()
{
    close_devices(true);
}

void sound_device_failed(const char *reason)
{
    device_failure() = reason != nullptr ? reason : "";
}

int sound_error(const char *msg)
{
    sound_close_devices();
    if (console_mode() || tune_player_mode()) {
        log_write_message(get_log(), "%s", msg);
    } else {
        error_box(tr("Sound: %s"), msg);
    }
    snd.enabled = 0;
    if (!console_mode() && host.refresh_menu_state != nullptr) {
        host.refresh_menu_state();
    }
    return 1;
}

int sound_suspend_for(const char *reason)
{
    snd.suspend_start = seconds_now();
    log_write_warning(get_log(), "suspend, disabling sound for %d secs (%s)", snd.suspend_time, reason);
    snd.reopen_pending = 1;
    return 1;
}

sound_chip_state *sound_get_chip_state(int chipno)
{
    return (chipno >= 0 && chipno < SOUND_CHANNELS_MAX) ? snd.psid[chipno] : nullptr;
}

namespace {

// Samples nobody will hear: a device that discards them gets them, or warp drops a real-time device's
// at the end of the frame; a recording device hears them all.
bool samples_unheard()
{
    const sound_output_device *dev = snd.playdev;
    return chip.skip_samples != nullptr && dev != nullptr && snd.recdev == nullptr &&
           (sound_device_discards(dev) || (snd.warp && dev->bufferspace != nullptr));
}

} // namespace

int sound_run()
{
    if (!snd.enabled) {
        return 1;
    }
    if (snd.suspend_time > 0 && snd.suspend_start != 0) {
        return 1;
    }
    if (snd.playdev == nullptr) {
        int r = sound_open_devices();
        if (r && !snd.playback_for_recording_only && empty_to_null(snd.recdevice_name) != nullptr &&
            snd.suspend_start == 0) {
            // A recording needs the machine's sound, not the host's audio device.
            log_write_message(get_log(), "%s", tr("The playback device could not be opened: the sound recording goes "
                                                 "on without playback."));
            snd.playback_for_recording_only = 1;
            snd.enabled = 1;
            r = sound_open_devices();
        }
        if (r) {
            return r;
        }
    }

    // Unheard samples are not made: the chips only run through the cycles and the buffer keeps what it had.
    const bool unheard = samples_unheard();
    if (snd.cycle_based) {
        int nr = 0;
        for (int c = 0; c < snd.channels; c++) {
            int delta_t = static_cast<int>(clock_now() - snd.lastclk);
            std::int16_t *at = snd.buffer.data() + snd.fill * snd.channels + c;
            if (unheard) {
                chip.skip_samples(snd.psid[c], at, snd.capacity - snd.fill, snd.channels, &delta_t);
            } else {
                nr = chip.calculate_samples(snd.psid[c], at, snd.capacity - snd.fill, snd.channels, &delta_t);
                apply_volume(at, nr, snd.channels);
            }
            if (delta_t) {
                return sound_error(tr("Sound buffer overflow (cycle based)"));
            }
        }
        snd.fill += nr;
        snd.lastclk = clock_now();
        return 0;
    }

    // A clock behind the last sample (nothing due yet) produces nothing.
    double elapsed = static_cast<double>(clock_now()) - snd.fclk;
    int nr = elapsed > 0.0 ? static_cast<int>(elapsed / snd.clkstep) : 0;
    if (nr <= 0) {
        return 0;
    }
    if (snd.fill + nr > snd.capacity) {
        return sound_error(tr("Sound buffer overflow."));
    }
    for (int c = 0; c < snd.channels; c++) {
        int delta_t = 0;
        std::int16_t *at = snd.buffer.data() + snd.fill * snd.channels + c;
        if (unheard) {
            chip.skip_samples(snd.psid[c], at, nr, snd.channels, &delta_t);
        } else {
            chip.calculate_samples(snd.psid[c], at, nr, snd.channels, &delta_t);
            apply_volume(at, nr, snd.channels);
        }
    }
    snd.fclk += nr * snd.clkstep;
    snd.fill += unheard ? 0 : nr;
    snd.lastclk = clock_now();
    return 0;
}

int sound_read(std::uint16_t offset, int chipno, CLOCK clk)
{
    const access_at access(clk);
    if (sound_run() || chipno >= snd.channels || chipno < 0) {
        return -1;
    }
    return chip.read(snd.psid[chipno], offset);
}

void sound_store(std::uint16_t offset, std::uint8_t value, int chipno, CLOCK clk)
{
    const access_at access(clk);
    if (sound_run() || chipno >= snd.channels || chipno < 0) {
        return;
    }
    chip.store(snd.psid[chipno], offset, value);
    if (snd.playdev != nullptr && snd.playdev->dump != nullptr) {
        int r = snd.playdev->dump(offset, value, clock_now() - snd.wclk);
        snd.wclk = clock_now();
        if (r) {
            sound_error(tr("store to sounddevice failed."));
        }
    }
}

namespace {

// Closes, reopens or resumes as the settings ask, then brings the samples up to the clock; false
// when no frame goes out.
bool frame_ready()
{
    if (!snd.enabled) {
        if (snd.open || snd.kept_recdev != nullptr) {
            sound_close_devices();
        }
        return false;
    }
    if (snd.reopen_pending) {
        if (snd.open) {
            sound_close_devices_for_reopen();
        }
        snd.reopen_pending = 0;
    }
    if (snd.suspend_start != 0) {
        long t = seconds_now() - snd.suspend_start;
        if (t < 0 || t >= snd.suspend_time) {
            snd.suspend_start = 0;
        }
    }
    if (sound_run()) {
        return false;
    }
    if (snd.chips_reinit_pending) {
        if (sound_init_chips()) {
            return false;
        }
        snd.chips_reinit_pending = 0;
    }
    return true;
}

// Hands the chip's state to a device that takes one each frame; false when it failed.
bool flush_device(sound_output_device *dev)
{
    if (dev->flush == nullptr) {
        return true;
    }
    char *state = chip.dump_state != nullptr ? chip.dump_state(snd.psid[0]) : nullptr;
    int r = dev->flush(state);
    heap_release(state);
    if (r) {
        sound_error(tr("cannot flush."));
        return false;
    }
    return true;
}

// A drained device gets the last sample to play until the next frame; drained twice within one
// second, sound is suspended instead.
void refill_drained_device()
{
    long now = seconds_now();
    if (snd.suspend_time > 0 && now == snd.lastsec) {
        sound_suspend_for("buffer overruns");
        return;
    }
    snd.lastsec = now;
    int prefill = snd.bufsize - snd.fragsize;
    if (prefill > 0 && sound_write_last_sample(prefill, 0)) {
        return;
    }
    snd.prevfill = prefill;
    log_write_warning(get_log(), "Buffer drained");
    if (host.restart_adjust != nullptr) {
        host.restart_adjust();
    }
}

// The clock factor follows the device's fill level (or the emulation speed), so that the samples
// made per frame keep the device neither empty nor full.
void follow_fill_level(int speed, int used, int nr)
{
    if (!snd.cycle_based && snd.speed_adjustment == SPEED_ADJUSTING) {
        int delta = snd.prevfill ? 0 : used - snd.prevused;
        snd.clkfactor *= 1.0 + 0.9 * delta / snd.bufsize;
    } else if (speed > 0) {
        snd.clkfactor = speed / 100.0;
    }
    snd.prevused = used;
    snd.prevfill = 0;

    if (!snd.cycle_based && snd.speed_adjustment != SPEED_EXACT && snd.recdev == nullptr) {
        snd.clkfactor *= 0.9 + 0.12 * (used + nr) / snd.bufsize;
    }
    snd.clkstep = snd.origclkstep * snd.clkfactor;
}

// For a device that tells its free space: the clock follows it and *nr shrinks to what fits. False
// when nothing goes out this frame.
bool fit_to_device(sound_output_device *dev, int speed, int *nr)
{
    if (dev->bufferspace == nullptr) {
        return true;
    }
    int space = dev->bufferspace();
    if (space < 0 || space > snd.bufsize) {
        log_write_warning(get_log(), "fragment problems %d %d", space, snd.bufsize);
        sound_error(tr("fragment problems."));
        return false;
    }
    int used = snd.bufsize - space;
    if (used <= snd.fragsize) {
        refill_drained_device();
        return false;
    }
    follow_fill_level(speed, used, *nr);
    if (snd.cycles_per_rfsh / snd.clkstep >= snd.bufsize) {
        if (snd.suspend_time > 0) {
            sound_suspend_for("running too slow");
        } else {
            sound_error(tr("running too slow."));
        }
        return false;
    }
    if (*nr > space && *nr < used) {
        *nr = space;
    }
    return true;
}

// Writes nr samples to the device (and the recorder) and drops them from the buffer; false when a
// write failed.
bool write_frame(sound_output_device *dev, int nr)
{
    if (dev->write(snd.buffer.data(), static_cast<std::size_t>(nr) * snd.channels) ||
        (snd.recdev != nullptr && snd.recdev->write(snd.buffer.data(), static_cast<std::size_t>(nr) * snd.channels))) {
        sound_error(tr("write to sound device failed."));
        return false;
    }
    snd.fill -= nr;
    // A full device takes nothing this frame (the write still lets a stopped device start); the last
    // sample then stays what it was.
    if (nr > 0) {
        for (int c = 0; c < snd.channels; c++) {
            snd.lastsample[c] = snd.buffer[(nr - 1) * snd.channels + c];
        }
    }
    std::memmove(snd.buffer.data(), snd.buffer.data() + nr * snd.channels,
                 static_cast<std::size_t>(snd.fill) * snd.channels * sizeof(std::int16_t));
    return true;
}

} // namespace

double sound_deliver_frame(int speed)
{
    if (!frame_ready()) {
        return 0.0;
    }
    sound_output_device *dev = snd.playdev;
    if (snd.warp && dev->bufferspace != nullptr && snd.recdev == nullptr) {
        snd.fill = 0;
        return 0.0;
    }
    sound_resume_output();
    if (snd.playdev == nullptr || !flush_device(dev)) {
        return 0.0;
    }
    int nr = snd.fill - snd.fill % (snd.fragsize * snd.oversample_count);
    if (!nr) {
        return 0.0;
    }
    if (snd.oversample_count > 1) {
        nr = downmix_oversampled(nr);
    }
    if (!fit_to_device(dev, speed, &nr) || !write_frame(dev, nr)) {
        return 0.0;
    }
    if (dev->bufferspace != nullptr && (snd.cycle_based || snd.speed_adjustment == SPEED_EXACT)) {
        return static_cast<double>(dev->bufferspace() - snd.fragsize - snd.fill) / snd.sample_rate;
    }
    return 0.0;
}

void sound_reset()
{
    snd.wclk = clock_now();
    snd.lastclk = clock_now();
    snd.fclk = static_cast<double>(clock_now());
    snd.fill = 0;
    for (sound_chip_state *psid : snd.psid) {
        if (psid != nullptr && chip.reset != nullptr) {
            chip.reset(psid, clock_now());
        }
    }
}

void sound_clock_overflow(CLOCK sub, void *data)
{
    snd.lastclk -= sub;
    snd.fclk -= sub;
    snd.wclk -= sub;
    for (sound_chip_state *psid : snd.psid) {
        if (psid != nullptr && chip.clock_overflow != nullptr) {
            chip.clock_overflow(psid, sub);
        }
    }
}

void sound_pause_output()
{
    sound_output_device *dev = snd.playdev;
    if (dev == nullptr) {
        return;
    }
    if (!snd.suspended && dev->need_attenuation) {
        if (sound_write_last_sample(snd.fragsize, -1) || snd.playdev == nullptr) {
            return;
        }
    }
    if (dev->suspend != nullptr && !snd.suspended) {
        if (dev->suspend()) {
            return;
        }
    }
    snd.suspended = 1;
}

void sound_resume_output()
{
    sound_output_device *dev = snd.playdev;
    if (dev == nullptr || !snd.suspended) {
        return;
    }
    snd.suspended = dev->resume != nullptr ? dev->resume() : 0;
    if (!snd.suspended && dev->need_attenuation) {
        sound_write_last_sample(snd.fragsize, 1);
    }
}

int sound_write_last_sample(int count, int direction)
{
    if (snd.playdev == nullptr || count <= 0) {
        return 0;
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count) * snd.channels);
    for (int j = 0; j < count; j++) {
        for (int c = 0; c < snd.channels; c++) {
            int v = snd.lastsample[c];
            if (direction < 0) {
                v = v * (count - j) / count;
            } else if (direction > 0) {
                v = v * j / count;
            }
            samples[static_cast<std::size_t>(j) * snd.channels + c] = static_cast<std::int16_t>(v);
        }
    }
    if (snd.playdev->write(samples.data(), samples.size())) {
        return sound_error(tr("write to sound device failed."));
    }
    return 0;
}

int sound_samples_due()
{
    if (snd.clkstep == 0.0) {
        return 0;
    }
    double elapsed = static_cast<double>(clock_now()) - snd.fclk;
    return elapsed > 0.0 ? static_cast<int>(elapsed / snd.clkstep) : 0;
}

int sound_catch_up_for_snapshot()
{
    return sound_run();
}

void sound_mark_snapshot_done()
{
    // The clock jumped: neither the generation nor the dump's store timing spans the jump.
    snd.lastclk = clock_now();
    snd.wclk = clock_now();
}

sound_status sound_get_status()
{
    sound_status s{};
    s.open = snd.open;
    s.channels = snd.channels;
    s.speed = snd.sample_rate;
    s.fragment_size = snd.fragsize;
    s.fragment_count = snd.fragnr;
    s.buffer_size = snd.bufsize;
    s.fill = snd.fill;
    s.suspended = snd.suspended;
    s.cycle_based = snd.cycle_based;
    s.oversample_shift = snd.oversample_shift;
    s.cycles_per_sample = snd.clkstep;
    s.speed_factor = snd.clkfactor;
    s.last_sample_time = snd.fclk;
    s.playdev = snd.playdev;
    s.recdev = snd.recdev;
    return s;
}

} // namespace ktr
