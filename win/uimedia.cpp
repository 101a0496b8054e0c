// Media commands: the media save dialog with its driver and FFMPEG controls, the File menu's disk
// items, the event history items and the custom speed dialog.
#include "win/uimedia.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>

#include "core/log.h"
#include "core/event.h"
#include "core/framesync.h"
#include "core/resources.h"
#include "core/util.h"
#include "core/lib.h"
#include "host/hostui.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/tape.h"
#include "media/tapeimage.h"
#include "video/gfxoutput.h"
#include "video/screenshot.h"
#include "win/statusbar.h"
#include "win/uicanvas.h"
#include "win/uidialog.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// The numbers are what store_codec writes to the settings and fill_codec_list compares with them;
// if one is changed, a stored choice no longer selects its row.
constexpr ffmpeg_codec avi_audio[] = {{86016, "MP2"}, {86017, "MP3"}, {65536, "PCM uncompressed"}};
constexpr ffmpeg_codec avi_video[] = {{13, "MPEG4 (DivX)"}, {1, "MPEG1"}, {34, "FFV1 (lossless)"}};
// Only avi offers a choice of codecs. The empty lists of the others make fill_codec_list show a
// disabled placeholder.
constexpr ffmpeg_format_row formats[] = {
    {"avi", avi_audio, avi_video},
    {"wav", {}, {}},
    {"mp3", {}, {}},
    {"mp2", {}, {}},
};

// Outlives a single dialog: what one run chose is still there at the next one, until
// uimedia_forget.
struct media_memory {
    std::string chosen;  // the driver list's text last chosen
    // Not owned. Set once the chosen driver is found and before the write, so a save that fails is
    // remembered too.
    gfxoutput_driver *last = nullptr;
};
media_memory media;

// The match is exact, including case; an empty or unknown name gives null, which callers take as a
// reason to do nothing.
const ffmpeg_format_row *format_named(const std::string &name)
{
    for (const ffmpeg_format_row &f : formats) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

// Starts from 0, so that is the answer when the fetch leaves the value alone.
int fetch_int(const char *name)
{
    int value = 0;
    resource_fetch_int(name, &value);
    return value;
}

// Selects the row whose id equals the setting: with the avi audio list, 86017 selects index 1. An
// id that is not in the list leaves the selection at -1, and the setting itself is not changed.
void fill_codec_list(hostui_dialog &d, int control, std::span<const ffmpeg_codec> codecs, const char *setting)
{
    if (codecs.empty()) {
        d.set_items(control, {"(default)"}, 0);
        d.set_enabled(control, false);
        return;
    }
    std::vector<std::string> names;
    int selected = -1;
    const int current = fetch_int(setting);
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        names.emplace_back(codecs[i].name);
        if (codecs[i].id == current) {
            selected = static_cast<int>(i);
        }
    }
    d.set_items(control, std::move(names), selected);
    d.set_enabled(control, true);
}

// With no known format selected, both codec lists keep what they show.
void fill_codecs(hostui_dialog &d)
{
    const ffmpeg_format_row *f = format_named(d.selected_text(MEDIA_FORMAT));
    if (f == nullptr) {
        return;
    }
    fill_codec_list(d, MEDIA_AUDIO_CODEC, f->audio, "FFMPEGAudioCodec");
    fill_codec_list(d, MEDIA_VIDEO_CODEC, f->video, "FFMPEGVideoCodec");
}

// Walks the control numbers from MEDIA_FORMAT to MEDIA_VIDEO_BITRATE, so the ids of the group have
// to stay consecutive, with no foreign control between them.
void enable_ffmpeg(hostui_dialog &d, bool on)
{
    for (int id = MEDIA_FORMAT; id <= MEDIA_VIDEO_BITRATE; ++id) {
        d.set_enabled(id, on);
    }
    // Has to follow the loop: fill_codecs disables the codec lists again for a format without
    // codecs, and the loop would undo that if it came later.
    if (on) {
        fill_codecs(d);
    }
}

// The index counts in the same list that fill_codec_list showed, so both have to use the same
// format row. Without a selection nothing is stored, nor for the placeholder: index 0 is not below
// a list size of 0.
void store_codec(hostui_dialog &d, int control, bool audio)
{
    const ffmpeg_format_row *f = format_named(d.selected_text(MEDIA_FORMAT));
    const int i = d.selection(control);
    if (f == nullptr) {
        return;
    }
    const std::span<const ffmpeg_codec> list = audio ? f->audio : f->video;
    if (i >= 0 && i < static_cast<int>(list.size())) {
        resource_assign_int(audio ? "FFMPEGAudioCodec" : "FFMPEGVideoCodec", list[static_cast<std::size_t>(i)].id);
    }
}

// Stores only when the whole text is a number: "128" is stored, while "128k" and an empty field
// leave the setting as it was. Text that is half typed therefore does no harm to the stored value.
void store_bitrate(hostui_dialog &d, int control, const char *setting)
{
    const std::string text = d.text(control);
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0') {
        resource_assign_int(setting, static_cast<int>(value));
    }
}

// Fills the extra controls at init and afterwards answers their events by control id. Formats,
// codecs and bitrates go into the settings at the moment they change, so cancelling the dialog
// does not take them back.
void media_hook(file_chooser &, hostui_dialog &d, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::init) {
        std::vector<std::string> drivers;
        int selected = -1;
        gfxoutput_driver *driver = gfxoutput_first_driver();
        // The list is built in the order of the driver walk, so i is also the row to select. The
        // walk ends at the count or at the first null, whichever comes first; with no remembered
        // driver the selection stays at -1.
        for (int i = 0; i < gfxoutput_driver_count() && driver != nullptr; ++i) {
            if (driver == media.last) {
                selected = i;
            }
            drivers.emplace_back(driver->displayname);
            driver = gfxoutput_next_driver();
        }
        d.set_items(MEDIA_DRIVER, std::move(drivers), selected);
        std::vector<std::string> names;
        int format = -1;
        const char *current = nullptr;
        resource_fetch_string("FFMPEGFormat", &current);
        for (const ffmpeg_format_row &f : formats) {
            // The setting may have no string, and building a std::string from null is not allowed,
            // so the null test has to come first.
            if (current != nullptr && std::string(current) == f.name) {
                format = static_cast<int>(names.size());
            }
            names.emplace_back(f.name);
        }
        d.set_items(MEDIA_FORMAT, std::move(names), format);
        d.set_text(MEDIA_AUDIO_BITRATE, std::to_string(fetch_int("FFMPEGAudioBitrate")));
        d.set_text(MEDIA_VIDEO_BITRATE, std::to_string(fetch_int("FFMPEGVideoBitrate")));
        // Comes after the format list is filled, because fill_codecs reads the format selected
        // there.
        enable_ffmpeg(d, media.last != nullptr && std::string(media.last->name) == "FFMPEG");
        return;
    }
    switch (control) {
    case MEDIA_DRIVER:
        // Keeps the text shown; uiwin_media_save_dialog turns it into a driver after the chooser
        // has closed.
        media.chosen = d.selected_text(MEDIA_DRIVER);
        enable_ffmpeg(d, media.chosen == "FFMPEG");
        return;
    case MEDIA_FORMAT: {
        const std::string text = d.selected_text(MEDIA_FORMAT);
        const char *current = nullptr;
        resource_fetch_string("FFMPEGFormat", &current);
        // Choosing the format that is already set changes neither the setting nor the codec lists.
        if (current == nullptr || text != current) {
            resource_assign_string("FFMPEGFormat", text.c_str());
            fill_codecs(d);
        }
        return;
    }
    case MEDIA_AUDIO_CODEC:
        store_codec(d, control, true);
        return;
    case MEDIA_VIDEO_CODEC:
        store_codec(d, control, false);
        return;
    case MEDIA_AUDIO_BITRATE:
        store_bitrate(d, control, "FFMPEGAudioBitrate");
        return;
    case MEDIA_VIDEO_BITRATE:
        store_bitrate(d, control, "FFMPEGVideoBitrate");
        return;
    default:
        return;
    }
}

// A disk (unit 8-11) or tape (unit 1) choice: attach, or autostart the entry double-clicked in the
// preview.
void attach_chosen(int owner, int unit)
{
    // Stays at -1 unless the dialog reports an entry, so 0 is a real choice and leads to autostart
    // instead of attaching.
    int entry = -1;
    char readonly[32];
    // Unit 8 gives "AttachDevice8Readonly"; the longest name, for unit 11, has 22 characters and
    // fits the buffer. The name is passed on for disks only, and only if it is an integer setting.
    std::snprintf(readonly, sizeof readonly, "AttachDevice%dReadonly", unit);
    const bool tape = unit == 1;
    const std::optional<std::string> file =
        tape ? dlglib_choose_file(owner, uiwin_text(213, "Attach tape image"), FILTER_ALL | FILTER_ZIP | FILTER_TAPE,
                                  DLGLIB_OPEN, 1, &entry, nullptr)
             : dlglib_choose_file(owner, uiwin_text(205, "Attach disk image"), FILTER_ALL | FILTER_ZIP | FILTER_DISK,
                                  DLGLIB_OPEN, 2, &entry, resource_type_of(readonly) == RES_INTEGER ? readonly : nullptr);
    if (!file) {
        return;
    }
    if (entry >= 0) {
        if (autostart_detect_and_start(file->c_str(), nullptr, static_cast<unsigned>(entry), 0) < 0) {
            uiwin_error_box("%s", uiwin_text(173, "Cannot autostart specified file."));
        }
        return;
    }
    // Taken before the attempt, so the error box can tell the log messages of this attempt from
    // older ones.
    const unsigned long since = log_message_count();
    const int attached = tape ? tape_request_attach(1, file->c_str()) : attach_disk_image(unit, file->c_str());
    if (attached < 0) {
        uiwin_error_box_with_reason(uiwin_text(69, "Cannot attach specified file"), since);
    }
}

} // namespace

std::span<const ffmpeg_format_row> uiwin_ffmpeg_formats()
{
    return formats;
}

// Clears the chosen text together with the driver, so the next save dialog opens with no driver
// selected.
void uimedia_forget()
{
    media = media_memory{};
}

// The command works as a toggle: during a recording it ends the recording, clears the status text
// and opens no dialog. Otherwise the chooser runs with media_hook, and what the hook left in
// media.chosen decides which driver writes the file.
void uiwin_media_save_dialog(int owner)
{
    if (screenshot_recording_active() != 0) {
        screenshot_end_recording();
        uiwin_post_status_text("", 0);
        return;
    }
    static const hostui_control extra[] = {
        {0, hostui_control_kind::text, "Select Driver:"},
        {MEDIA_DRIVER, hostui_control_kind::combo, ""},
        {0, hostui_control_kind::group, "FFMPEG settings"},
        {MEDIA_FORMAT, hostui_control_kind::combo, "Format:"},
        {MEDIA_AUDIO_CODEC, hostui_control_kind::combo, "Audio: codec"},
        {0, hostui_control_kind::text, "bitrate"},
        {MEDIA_AUDIO_BITRATE, hostui_control_kind::edit, ""},
        {MEDIA_VIDEO_CODEC, hostui_control_kind::combo, "Video: codec"},
        {0, hostui_control_kind::text, "bitrate"},
        {MEDIA_VIDEO_BITRATE, hostui_control_kind::edit, ""},
    };
    file_chooser_request request;
    request.title = uiwin_text(1189, "Save media image");
    request.mode = CHOOSER_SAVE;
    request.filters = {{0,
                        uiwin_text(1157, "Media files (*.bmp;*.gif;*.iff;*.jpg;*.pcx;*.png;*.ppm;*.wav;*.mp3;*.avi;*.mpg)"),
                        "*.bmp;*.gif;*.iff;*.jpg;*.pcx;*.png;*.ppm;*.wav;*.mp3;*.avi;*.mpg"}};
    request.extra.assign(std::begin(extra), std::end(extra));
    request.hook = media_hook;
    framesync_pause_speed_eval();
    const std::optional<std::string> file = file_chooser_run(owner, request);
    if (!file) {
        return;
    }
    // Nothing chosen in this run: the driver preselected from the last save.
    if (media.chosen.empty() && media.last != nullptr) {
        media.chosen = media.last->displayname;
    }
    // An empty choice skips the lookup, so both no driver and an unknown one end in the same error
    // box.
    gfxoutput_driver *driver = media.chosen.empty() ? nullptr : gfxoutput_find_driver(media.chosen.c_str());
    if (driver == nullptr) {
        uiwin_error_box("%s", uiwin_text(397, "No driver selected or selected driver not supported"));
        return;
    }
    media.last = driver;
    std::string name = *file;
    if (driver->default_extension != nullptr) {
        // The returned string has to be given back with heap_release, so it is copied into name
        // first.
        char *with = util_with_extension(name.c_str(), driver->default_extension);
        name = with;
        heap_release(with);
    }
    // The driver is passed by its name, not by the displayname used in the list. The picture comes
    // from the canvas of the window that owns the dialog.
    if (screenshot_write(driver->name, name.c_str(), ddvideo_canvas_of_window(owner)) < 0) {
        uiwin_error_box(uiwin_text(405, "Cannot write screenshot file `%s'."), name.c_str());
    }
}

void uiwin_custom_speed_dialog(int owner)
{
    static const hostui_control controls[] = {
        {0, hostui_control_kind::text, "Enter custom speed [%]"},
        {327, hostui_control_kind::edit, ""},
        {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"},
        {HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"},
    };
    static const hostui_dialog_template tmpl{273, "Custom speed", controls};
    text_input_request request;
    request.owner = owner;
    request.tmpl = &tmpl;
    request.edit_id = 327;
    // The field starts with the present speed, so confirming it unchanged stores the same value
    // again.
    std::snprintf(request.buffer.data(), request.buffer.size(), "%d", fetch_int("Speed"));
    dlglib_ask_text(request);
    if (!request.confirmed) {
        return;
    }
    char *end = nullptr;
    const long value = std::strtol(request.buffer.data(), &end, 10);
    // Needs at least one digit and a value from 1 to 999999; "abc", "0" and "1000000" are dropped
    // without a message. Text after the digits is accepted, unlike in store_bitrate: "120%" gives
    // 120.
    if (end != request.buffer.data() && value >= 1 && value <= 999999) {
        resource_assign_int("Speed", static_cast<int>(value));
    }
}

// Tells which ids uiwin_media_command carries out. The answer for 117 depends on whether a tape is
// attached at the moment; the others are fixed. A new case in the switch there needs its id here
// too, or it is not reached.
bool uiwin_media_command_built(int id)
{
    // An accelerator sends the same id with a flag bit added; masking it lets menu and keyboard
    // share one path.
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    if (c == 117) {
        // Nothing to detach otherwise (the deck's slot is there without a tape).
        const tape_image_handle *tape = tape_image_attached();
        return tape != nullptr && tape->name != nullptr;
    }
    return c == 105 || (c >= 112 && c <= 116) || (c >= 119 && c <= 123) || c == 170 || c == 171 || c == 172 ||
           c == 173 || c == 178 || c == 179 || c == 203;
}

// Returns whether the command was taken, not whether it succeeded: a cancelled dialog or a failed
// autostart still gives true, so the caller need not try the id elsewhere.
bool uiwin_media_command(int window, int id)
{
    if (!uiwin_media_command_built(id)) {
        return false;
    }
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    switch (c) {
    case 105: {
        // Starts at 0, not at -1 as in attach_chosen: here a file chosen without a particular
        // entry is started as well, with entry 0.
        int entry = 0;
        const std::optional<std::string> file = dlglib_choose_file(
            window, uiwin_text(221, "Autostart disk/tape image"), FILTER_ALL, DLGLIB_OPEN, 3, &entry, nullptr);
        if (file && autostart_detect_and_start(file->c_str(), nullptr, static_cast<unsigned>(entry), 0) < 0) {
            uiwin_error_box("%s", uiwin_text(173, "Cannot autostart specified file."));
        }
        return true;
    }
    case 112:
    case 113:
    case 114:
    case 115:
        // The four ids map in order to units 8 to 11; 114, for example, gives unit 10.
        attach_chosen(window, 8 + (c - 112));
        return true;
    case 116:
        attach_chosen(window, 1);
        return true;
    case 117:
        tape_request_detach(1);
        return true;
    case 119:
    case 120:
    case 121:
    case 122:
        // The same mapping from its own base: 121 gives unit 10.
        attach_detach_disk_image(8 + (c - 119));
        return true;
    case 123:
        // Goes through all four units without asking which of them hold a disk.
        for (int unit = 8; unit <= 11; ++unit) {
            attach_detach_disk_image(unit);
        }
        return true;
    case 170:
        uiwin_media_save_dialog(window);
        return true;
    case 171:
        dlglib_choose_file_simple(window, uiwin_text(829, "Select start snapshot for event history"),
                                  FILTER_ALL | FILTER_SNAPSHOT, DLGLIB_SAVE, 6);
        dlglib_choose_file_simple(window, uiwin_text(837, "Select end snapshot for event history"),
                                  FILTER_ALL | FILTER_SNAPSHOT, DLGLIB_SAVE, 7);
        return true;
    case 172:
        // One menu item both starts and stops the recording, so the state at the time of the
        // command decides which; 173 does the same for the replay.
        if (event_is_recording() != 0) {
            event_recording_stop();
        } else {
            event_recording_begin();
        }
        return true;
    case 173:
        if (event_is_replaying() != 0) {
            event_replay_stop();
        } else {
            event_replay_begin();
        }
        return true;
    case 178:
        event_mark_milestone();
        return true;
    case 179:
        event_return_to_milestone();
        return true;
    case 203:
        uiwin_custom_speed_dialog(window);
        return true;
    default:
        return false;
    }
}

} // namespace ktr
