// "wmm" and "dx" sound devices: live playback on the host's sound card through SDL2 audio.
//
// Both keep the device buffer as SDL's queue of pending bytes: what is queued is what the card has not
// played yet, so the free space of the buffer is its size minus the queued bytes. "wmm" paces the
// emulation by waiting in write until there is room; "dx" never waits and leaves the pacing to the
// sound core's speed adjustment.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// One open SDL playback device in signed 16-bit or, when the host refuses that, unsigned 8-bit format.
struct sdl_output {
    SDL_AudioDeviceID id = 0;
    bool subsystem = false;
    bool is16bit = true;
    int channels = 1;
    int fragment_bytes = 0;   // one fragment
    int buffer_bytes = 0;     // the whole device buffer
    int frame_bytes = 1;      // one frame sample: channels x bytes per value
    std::int16_t last_frame[2] = {0, 0};
    std::vector<std::uint8_t> scratch;

    bool start_subsystem()
    {
        if (!subsystem) {
            subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }
        return subsystem;
    }

    // Opens the default output with the given format; SDL converts the rate, the channel count is
    // kept unless the caller allows it to change.
    bool open(int rate, int ch, SDL_AudioFormat format, int fragsize, bool allow_channel_change)
    {
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = rate;
        want.format = format;
        want.channels = static_cast<Uint8>(ch);
        want.samples = static_cast<Uint16>(fragsize > 0 && fragsize <= 0x8000 ? fragsize : 1024);
        want.callback = nullptr;
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allow_channel_change ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
        if (id == 0) {
            return false;
        }
        if (have.channels != want.channels && have.channels != 1) {
            // More channels than asked for: let SDL do the conversion instead.
            SDL_CloseAudioDevice(id);
            id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (id == 0) {
                return false;
            }
        }
        channels = have.channels;
        is16bit = format == AUDIO_S16SYS;
        return true;
    }

    bool open_any_format(int rate, int ch, int fragsize, bool allow_channel_change)
    {
        return open(rate, ch, AUDIO_S16SYS, fragsize, allow_channel_change) ||
               open(rate, ch, AUDIO_U8, fragsize, allow_channel_change);
    }

    void setup_sizes(int fragsize, int fragnr)
    {
        frame_bytes = channels * (is16bit ? 2 : 1);
        fragment_bytes = fragsize * frame_bytes;
        buffer_bytes = fragment_bytes * fragnr;
    }

    int queued() const { return id != 0 ? static_cast<int>(SDL_GetQueuedAudioSize(id)) : 0; }

    // Queues values in the device format: 16-bit as they are, 8-bit as the high byte plus 0x80.
    bool queue(const std::int16_t *values, std::size_t count)
    {
        if (is16bit) {
            return SDL_QueueAudio(id, values, static_cast<Uint32>(count * 2)) == 0;
        }
        scratch.resize(count);
        for (std::size_t i = 0; i < count; i++) {
            scratch[i] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(values[i]) >> 8) + 0x80);
        }
        return SDL_QueueAudio(id, scratch.data(), static_cast<Uint32>(count)) == 0;
    }

    // Queues the given number of bytes of the last frame written (silence before the first).
    bool queue_last_frame(int bytes)
    {
        const int frames = bytes / frame_bytes;
        std::vector<std::int16_t> values(static_cast<std::size_t>(frames) * channels);
        for (int j = 0; j < frames; j++) {
            for (int c = 0; c < channels; c++) {
                values[static_cast<std::size_t>(j) * channels + c] = last_frame[c < 2 ? c : 1];
            }
        }
        return queue(values.data(), values.size());
    }

    void keep_last_frame(const std::int16_t *values, std::size_t count)
    {
        if (count >= static_cast<std::size_t>(channels)) {
            for (int c = 0; c < channels && c < 2; c++) {
                last_frame[c] = values[count - static_cast<std::size_t>(channels) + c];
            }
        }
    }

    void close()
    {
        if (id != 0) {
            SDL_CloseAudioDevice(id);
            id = 0;
        }
        if (subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem = false;
        }
        last_frame[0] = last_frame[1] = 0;
        scratch.clear();
        scratch.shrink_to_fit();
    }
};

void error_box(const char *text)
{
    const sound_host_hooks *host = sound_get_host_hooks();
    if (host->error_box != nullptr) {
        host->error_box(text);
    } else {
        log_write_error(LOG_DEFAULT, "%s", text);
    }
}

// What the host refused, in SDL's own words; the sound core shows it once, as its failure report.
void report_open_failure(const char *what)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s", what, SDL_GetError());
    sound_device_failed(text);
}

// Opens the subsystem and the default output, or reports why not.
bool open_output(sdl_output &out, int rate, int channels, int fragsize, bool allow_channel_change)
{
    if (!out.start_subsystem()) {
        report_open_failure("cannot start SDL audio");
        return false;
    }
    if (!out.open_any_format(rate, channels, fragsize, allow_channel_change)) {
        report_open_failure("cannot open the SDL audio device");
        return false;
    }
    return true;
}

// "wmm": a buffer that the first write starts and every write waits for.

sdl_output wmm;
bool wmm_running = false;
bool wmm_started = false; // playback runs; until the first write it stands still

void wmm_close()
{
    wmm_running = false;
    wmm_started = false;
    wmm.close();
}

int wmm_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    wmm_close();
    if (!open_output(wmm, *speed, *channels, *fragsize, false)) {
        wmm_close();
        return -1;
    }
    wmm.setup_sizes(*fragsize, *fragnr);
    wmm_running = true;
    return 0;
}

int wmm_write(std::int16_t *pbuf, std::size_t nr)
{
    if (!wmm_running) {
        return 0;
    }
    if (!wmm_started) {
        // Playback starts one fragment short of a full buffer of silence.
        SDL_ClearQueuedAudio(wmm.id);
        if (!wmm.queue_last_frame(wmm.buffer_bytes - wmm.fragment_bytes)) {
            error_box("Cannot write to the SDL audio device.");
            wmm_close();
            return -1;
        }
        SDL_PauseAudioDevice(wmm.id, 0);
        wmm_started = true;
    }
    const int len = static_cast<int>(nr) * (wmm.is16bit ? 2 : 1);
    if (len > wmm.buffer_bytes) {
        return 0;
    }
    // The card plays on its own thread; waiting here for room is what paces the emulation.
    while (wmm.buffer_bytes - wmm.queued() < len) {
        if (SDL_GetAudioDeviceStatus(wmm.id) != SDL_AUDIO_PLAYING) {
            return 0;
        }
    }
    if (!wmm.queue(pbuf, nr)) {
        error_box("Cannot write to the SDL audio device.");
        wmm_close();
        return -1;
    }
    wmm.keep_last_frame(pbuf, nr);
    return 0;
}

int wmm_bufferspace()
{
    if (!wmm_running || !wmm_started) {
        return 0;
    }
    int free_bytes = wmm.buffer_bytes - wmm.queued();
    if (free_bytes < 0) {
        free_bytes = 0;
    }
    return free_bytes / wmm.frame_bytes;
}

int wmm_suspend()
{
    // The card goes on playing the last sample for the whole buffer.
    if (wmm_running) {
        SDL_ClearQueuedAudio(wmm.id);
        wmm.queue_last_frame(wmm.buffer_bytes);
    }
    return 0;
}

int wmm_resume()
{
    // Writing restarts one fragment behind the play position.
    if (wmm_running && wmm_started) {
        SDL_ClearQueuedAudio(wmm.id);
        wmm.queue_last_frame(wmm.buffer_bytes - wmm.fragment_bytes);
    }
    return 0;
}

sound_output_device wmm_device = {
    "wmm", wmm_init, wmm_write, nullptr, nullptr, wmm_bufferspace, wmm_close, wmm_suspend, wmm_resume, 0,
};

// "dx": a buffer that plays from the start, written without waiting.

sdl_output dx;
int dx_fragsize = 0;  // values per chunk written
int dx_values = 0;    // values the whole buffer holds

void dx_close()
{
    dx.close();
}

int dx_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    if (!open_output(dx, *speed, *channels, *fragsize, true)) {
        dx_close();
        return -1;
    }
    // A device without stereo plays mono; the sound core then runs with one channel.
    if (dx.channels < *channels) {
        *channels = 1;
        dx.channels = 1;
    }
    dx.setup_sizes(*fragsize, *fragnr);
    dx_fragsize = *fragsize;
    dx_values = *fragsize * *fragnr * dx.channels;
    // All but the last fragment is silence when playback starts.
    if (!dx.queue_last_frame(dx.buffer_bytes - dx.fragment_bytes)) {
        report_open_failure("cannot start playing on the SDL audio device");
        dx_close();
        return -1;
    }
    SDL_PauseAudioDevice(dx.id, 0);
    return 0;
}

int dx_write(std::int16_t *pbuf, std::size_t nr)
{
    const std::size_t chunk = static_cast<std::size_t>(dx_fragsize);
    if (chunk == 0 || dx.id == 0) {
        return 0;
    }
    // Whole chunks only; a remainder is dropped.
    const std::size_t count = nr / chunk * chunk;
    if (count == 0) {
        return 0;
    }
    dx.queue(pbuf, count);
    dx.keep_last_frame(pbuf, count);
    return 0;
}

int dx_bufferspace()
{
    if (dx.id == 0) {
        return 0;
    }
    const int filled_values = dx.queued() / (dx.is16bit ? 2 : 1);
    const int free_values = dx_values - filled_values;
    return free_values > 0 ? free_values / dx.channels : 0;
}

int dx_suspend()
{
    if (dx.id != 0) {
        SDL_ClearQueuedAudio(dx.id);
        dx.queue_last_frame(dx.buffer_bytes);
    }
    return 0;
}

int dx_resume()
{
    if (dx.id != 0) {
        SDL_PauseAudioDevice(dx.id, 0);
    }
    return 0;
}

sound_output_device dx_device = {
    "dx", dx_init, dx_write, nullptr, nullptr, dx_bufferspace, dx_close, dx_suspend, dx_resume, 0,
};

} // namespace

const char *sound_dx_error_text(unsigned int code)
{
    switch (code) {
    case 0x8878001Eu: return "Control not available";
    case 0x88780078u: return "No sound driver is available for use";
    case 0x88780096u: return "Buffer lost";
    case 0x88780082u: return "Object already initialized";
    case 0x887800A0u: return "Another app has a higher priority level";
    case 0x887800AAu: return "Object not initialized";
    case 0x88780046u: return "Priority level needed";
    case 0x88780032u: return "Call not valid";
    case 0x88780064u: return "Specified WAVE format not supported";
    case 0x80040110u: return "Object does not support aggregation";
    case 0x80070057u: return "Parameter not valid";
    case 0x8878000Au: return "Already allocated resource";
    case 0x8007000Eu: return "Out of memory";
    case 0x80004002u: return "Requested COM interface is not available";
    case 0x80004005u: return "Generic error";
    case 0x80004001u: return "Not supported";
    default: return "Whadda hell?!";
    }
}

int sound_init_dx_device()
{
    return sound_add_device(&dx_device);
}

int sound_init_wmm_device()
{
    return sound_add_device(&wmm_device);
}

void sound_init_host_devices()
{
    sound_init_dx_device();
    sound_init_wmm_device();
}

} // namespace ktr
