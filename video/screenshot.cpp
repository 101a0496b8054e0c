// Screenshot front end: pictures and recordings of the machine's screen.
#include "video/screenshot.h"

#include <string>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/resources.h"
#include "video/video_canvas.h"

namespace ktr {

namespace {

// Takes a machine's screen through a graphics output driver, as one picture or as a running
// recording. screenshot_write has the machine describe its screen in a screenshot_source, and
// screenshot_run_driver then completes the size, colour map and line callback and calls the
// driver, which can fetch rows through screenshot_fetch_line. A driver with a record function is
// also remembered in rec, so that screenshot_add_frame can feed it further frames until
// screenshot_end_recording forgets and closes it. The reopen calls bracket a sound rebuild: note
// before it, reopen_if_noted after it.
log_handle screenshot_log = LOG_ERR;

// Holds 0 or 1, since the setter folds other values; screenshot_write compares it with exactly 1.
int save_palemu = 0;

// A non-null driver is what marks a recording as running. The names outlive it, because
// forget_recording clears just the two pointers.
struct recording_state {
    gfxoutput_driver *driver = nullptr;
    display_canvas *canvas = nullptr;
    std::string driver_name;
    std::string file_name;
    // What screenshot_note_reopen saw running.
    bool reopen = false;
    std::string reopen_driver_name;
    std::string reopen_file_name;
    display_canvas *reopen_canvas = nullptr;
};
recording_state rec;

// Opens the log on first use, so a message logged before screenshot_setup still has a handle.
log_handle get_log()
{
    if (screenshot_log == LOG_ERR) {
        screenshot_log = log_new_handle("Screenshot");
    }
    return screenshot_log;
}

int set_save_palemu(int value, void *)
{
    save_palemu = value != 0 ? 1 : 0;
    return 0;
}

// The row with a null name ends the table.
const resource_int_decl screenshot_int_settings[] = {
    {"SavePalemu", 0, RES_EVENT_SAME, 0, &save_palemu, set_save_palemu, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// A PAL-emulated picture is what a window's renderer painted: without a window there is none to save.
int option_palemu_screenshot(const char *, void *)
{
    // Refused here rather than at saving time, so the setting stays unchanged and the command line
    // reports the failure.
    if (video_canvas_headless()) {
        log_write_error(get_log(), "PAL emulation screenshots are taken from the picture a window shows; "
                                   "there is no window in console mode.");
        return -1;
    }
    return resource_assign_int("SavePalemu", 1);
}

const option_row screenshot_options[] = {
    {"-palemuscreenshot", CALL_FUNCTION, NO_ARG, option_palemu_screenshot, nullptr, "SavePalemu", 1, {},
     "Enable the PAL emulation screenshot saving"},
    {"+palemuscreenshot", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SavePalemu", 0, {},
     "Disable the PAL emulation screenshot saving"},
    {},
};

// Fills the source through the machine's hook; -1 when no hook is installed or the canvas is null,
// so callers need one failure check.
int describe(screenshot_source *source, display_canvas *canvas)
{
    const gfxoutput_hooks &h = gfxoutput_get_hooks();
    if (h.describe_screen == nullptr || canvas == nullptr) {
        return -1;
    }
    return h.describe_screen(source, canvas);
}

// Drops the pointers without calling the driver's close; screenshot_end_recording does that
// itself.
void forget_recording()
{
    rec.driver = nullptr;
    rec.canvas = nullptr;
}

}  // namespace

void screenshot_setup()
{
    get_log();
    forget_recording();
}

int screenshot_register_resources()
{
    return resource_declare_ints(screenshot_int_settings);
}

int screenshot_register_options()
{
    return option_add_table(screenshot_options);
}

void screenshot_fetch_line(screenshot_source *source, uint8_t *destination, int line, int mode)
{
    // The negative test comes first because the cast would turn -1 into a huge unsigned line.
    if (line < 0 || static_cast<unsigned>(line) >= source->height) {
        log_write_error(get_log(), "Invalild line `%i' request.", line);
        return;
    }
    if (mode != SCREENSHOT_MODE_PALETTE && mode != SCREENSHOT_MODE_RGB32 && mode != SCREENSHOT_MODE_RGB24) {
        log_write_error(get_log(), "Invalid mode %i.", mode);
        return;
    }
    const uint8_t *row = source->draw_buffer + static_cast<std::size_t>(source->draw_buffer_line_size) *
                                                   source->size_height * (static_cast<unsigned>(line) + source->first_line);
    const color_palette *palette = source->palette;
    for (unsigned i = 0; i < source->width; ++i) {
        // Samples one buffer pixel per size_width, then maps it, so an index the palette lacks has
        // already become 0.
        const uint8_t index = source->color_map[row[source->first_x + i * source->size_width]];
        if (mode == SCREENSHOT_MODE_PALETTE) {
            *destination++ = index;
            continue;
        }
        // Black stays when there is no palette or it has no such entry.
        uint8_t r = 0;
        uint8_t g = 0;
        uint8_t b = 0;
        if (palette != nullptr && index < palette->count) {
            const color_palette_entry &e = palette->entries[index];
            r = e.red;
            g = e.green;
            b = e.blue;
        }
        *destination++ = r;
        *destination++ = g;
        *destination++ = b;
        // RGB32 takes four bytes per pixel with the last one zero, so the destination needs width
        // x 4 bytes, against width x 3 for RGB24 and width for palette mode.
        if (mode == SCREENSHOT_MODE_RGB32) {
            *destination++ = 0;
        }
    }
}

int screenshot_run_driver(screenshot_source *source, gfxoutput_driver *driver, const char *filename)
{
    // Rounded down to a multiple of four columns: 383 becomes 380.
    source->width = source->max_width & ~3u;
    // A picture of a screen of N lines has N rows: both displayed lines count.
    source->height = source->last_displayed_line >= source->first_displayed_line
                         ? source->last_displayed_line - source->first_displayed_line + 1
                         : 0;
    source->first_line = source->first_displayed_line;
    // Never more columns than a buffer line holds after the first displayed one.
    if (source->size_width != 0 && source->first_x < source->draw_buffer_line_size) {
        // Rounds up, since a last column needs just its first byte inside the line. With line size
        // 21, first_x 10 and size_width 2, room is (11 + 1) / 2 = 6, columns at 10 to 20, and the
        // width is then cut to 4.
        const unsigned room = (source->draw_buffer_line_size - source->first_x + source->size_width - 1) /
                              source->size_width;
        if (source->width > room) {
            source->width = room & ~3u;
        }
    } else {
        // Without a column step, or with the first column past the line's end, no pixel can be
        // read, so the picture gets no columns.
        source->width = 0;
    }
    // Identity for indices the palette has, 0 for the rest; without a palette all 256 map to 0.
    for (unsigned i = 0; i < 256; ++i) {
        source->color_map[i] = source->palette != nullptr && i < source->palette->count ? static_cast<uint8_t>(i) : 0;
    }
    source->convert_line = screenshot_fetch_line;

    int result;
    // A given driver saves or starts; a null one means the next frame of the recording in rec. A
    // missing function counts as a failure in both cases.
    if (driver != nullptr) {
        result = driver->save != nullptr ? driver->save(source, filename) : -1;
        if (result < 0) {
            log_write_error(get_log(), "Saving failed...");
        }
    } else {
        result = rec.driver != nullptr && rec.driver->record != nullptr ? rec.driver->record(source) : -1;
        if (result < 0) {
            log_write_error(get_log(), "Recording failed...");
        }
    }
    return result < 0 ? -1 : 0;
}

int screenshot_write(const char *driver_name, const char *filename, display_canvas *canvas)
{
    gfxoutput_driver *driver = gfxoutput_find_driver(driver_name);
    if (driver == nullptr) {
        return -1;
    }
    if (save_palemu == 1 && video_canvas_headless()) {
        // Set in the settings file by a run with a window.
        log_write_warning(get_log(), "There is no window in console mode: the picture is saved without PAL "
                                     "emulation.");
    } else if (save_palemu == 1) {
        // The native path takes the window's picture straight from the driver, so neither the
        // screen description nor rec is touched.
        if (driver->save_native == nullptr || driver->save_native(filename, canvas) < 0) {
            log_write_error(get_log(), "Saving failed...");
            return -1;
        }
        return 0;
    }
    // Starting the driver that is already recording would disturb its open movie.
    if (rec.driver == driver) {
        gfxoutput_error_box("Sorry. Multiple recording is not supported.");
        return -1;
    }
    screenshot_source source;
    if (describe(&source, canvas) < 0) {
        log_write_error(get_log(), "Retrieving screen geometry failed.");
        return -1;
    }
    // Registered before the driver runs, so the recording counts as active while its save function
    // is starting it.
    if (driver->record != nullptr) {
        // Copies first: the names given may be the recording's own copies (a restart).
        std::string name_copy = driver_name;
        std::string file_copy = filename != nullptr ? filename : "";
        rec.driver = driver;
        rec.canvas = canvas;
        rec.driver_name = std::move(name_copy);
        rec.file_name = std::move(file_copy);
    }
    const int result = screenshot_run_driver(&source, driver, filename);
    // The second look at rec.driver matters: if the recording was already ended during the save,
    // it must not be closed twice.
    if (result < 0 && driver->record != nullptr && rec.driver == driver) {
        // A movie that failed to start is not left running in name only.
        screenshot_end_recording();
    }
    return result;
}

int screenshot_add_frame()
{
    // Nothing recording is a success, so the frame hook can call this on every frame.
    if (rec.driver == nullptr) {
        return 0;
    }
    if (rec.canvas == nullptr) {
        log_write_error(get_log(), "Canvas is unknown.");
        return -1;
    }
    screenshot_source source;
    if (describe(&source, rec.canvas) < 0) {
        log_write_error(get_log(), "Retrieving screen geometry failed.");
        return -1;
    }
    return screenshot_run_driver(&source, nullptr, nullptr);
}

void screenshot_end_recording()
{
    // Kept in a local because forget_recording clears the field. A nested call then finds null and
    // does not close the driver again.
    gfxoutput_driver *driver = rec.driver;
    // Forgotten first: the driver's close may reach back here through the movie's sound device.
    forget_recording();
    if (driver != nullptr && driver->close != nullptr) {
        driver->close(nullptr);
    }
}

int screenshot_recording_active()
{
    return rec.driver != nullptr ? 1 : 0;
}

void screenshot_note_reopen()
{
    // Written on both outcomes, so a note left from an earlier rebuild cannot survive when nothing
    // is recording now.
    rec.reopen = rec.driver != nullptr;
    if (rec.reopen) {
        rec.reopen_driver_name = rec.driver_name;
        rec.reopen_file_name = rec.file_name;
        rec.reopen_canvas = rec.canvas;
    }
}

int screenshot_reopen_noted()
{
    return rec.reopen ? 1 : 0;
}

void screenshot_reopen_if_noted()
{
    if (!rec.reopen) {
        return;
    }
    // Cleared before anything else, so one note is answered once and a second call returns at the
    // top.
    rec.reopen = false;
    rec.reopen_canvas = nullptr;
    // The recording goes on into its file: starting it again would write over what it holds. One that ended
    // meanwhile said why and stays ended.
    if (rec.driver == nullptr) {
        log_write_message(get_log(), "The recording into %s ended while the sound was rebuilt.",
                          rec.reopen_file_name.c_str());
    }
}

}  // namespace ktr
