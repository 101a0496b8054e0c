// Media commands: the media save dialog (screenshots and recordings), autostart, attaching and
// detaching disks, the event history items and the custom speed entry.
#pragma once

#include <span>
#include <string>

namespace ktr {

struct ffmpeg_codec {
    int id;
    const char *name;
};
struct ffmpeg_format_row {
    const char *name;
    std::span<const ffmpeg_codec> audio;  // empty: the format's own
    std::span<const ffmpeg_codec> video;
};
std::span<const ffmpeg_format_row> uiwin_ffmpeg_formats();

// Controls of the media save dialog's extra part.
enum : int {
    MEDIA_DRIVER = 145,
    MEDIA_FORMAT = 146,
    MEDIA_AUDIO_CODEC = 147,
    MEDIA_VIDEO_CODEC = 148,
    MEDIA_AUDIO_BITRATE = 149,
    MEDIA_VIDEO_BITRATE = 150,
};

// Command 170: stops a running recording, else asks for a file and a driver and writes it.
void uiwin_media_save_dialog(int owner);
// Program start: no driver chosen yet.
void uimedia_forget();

// Command 203.
void uiwin_custom_speed_dialog(int owner);

// File menu media items, event history items, 170 and 203 (and their accelerator forms). False for
// any other id, and for ids whose service this program lacks.
bool uiwin_media_command(int window, int id);
bool uiwin_media_command_built(int id);

} // namespace ktr
