// Graphics output: the registry of picture and movie drivers, the screen description they read lines from,
// the checked output file every driver writes through, and the host-pixel to RGB conversions of native saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "video/palette.h"

namespace ktr {

struct display_canvas;
struct screenshot_source;

// Line modes of screenshot_source::convert_line.
enum : int {
    SCREENSHOT_MODE_PALETTE = 0,  // one palette index per pixel
    SCREENSHOT_MODE_RGB32 = 1,    // red, green, blue, 0
    SCREENSHOT_MODE_RGB24 = 2,    // red, green, blue
};

// The description of the emulated screen that every driver reads lines from.
struct screenshot_source {
    const color_palette *palette = nullptr;
    uint8_t color_map[256] = {};  // identity over the palette's entries, 0 elsewhere
    uint8_t *draw_buffer = nullptr;  // 8-bit palette indices
    unsigned draw_buffer_line_size = 0;  // bytes from one buffer line to the next
    unsigned width = 0;   // picture size
    unsigned height = 0;
    unsigned max_width = 0;  // the raster's screen size
    unsigned max_height = 0;
    unsigned first_displayed_line = 0;
    unsigned last_displayed_line = 0;
    unsigned first_x = 0;     // buffer column of the first displayed pixel
    unsigned first_line = 0;  // buffer line of picture line 0
    unsigned size_width = 1;  // pixel size factors
    unsigned size_height = 1;
    unsigned dpi_x = 100;
    unsigned dpi_y = 100;
    unsigned x_offset = 0;  // where the picture starts within the canvas
    void (*convert_line)(screenshot_source *source, uint8_t *destination, int line, int mode) = nullptr;
    void *gfxoutputdrv_data = nullptr;  // owned by the driver between open and close
};

// One picture or movie driver. Operations return 0 or -1; absent ones are null.
struct gfxoutput_driver {
    const char *name;
    const char *displayname;
    const char *default_extension;  // without the dot; null: the file name is used as given
    int (*open)(screenshot_source *source, const char *filename);
    int (*close)(screenshot_source *source);
    int (*write)(screenshot_source *source);
    int (*save)(screenshot_source *source, const char *filename);
    int (*record)(screenshot_source *source);
    int (*save_native)(const char *filename, display_canvas *canvas);
};

// What graphics output needs of the machine, frame synchronisation and the user interface. Null members
// fall back to: no screen description (-1), frame synchronisation's refresh frequency (50 before the
// machine set one), the text on the "Screenshot" log.
struct gfxoutput_hooks {
    int (*describe_screen)(screenshot_source *source, display_canvas *canvas);  // c64_screenshot_describe
    double (*refresh_frequency)();                                              // framesync_refresh_frequency
    void (*error_box)(const char *text);                                         // uiwin_error_box
};
void gfxoutput_set_hooks(const gfxoutput_hooks *hooks);  // copied; null restores the fallbacks
const gfxoutput_hooks &gfxoutput_get_hooks();
// Shows an error box through the hook (formatted like printf).
void gfxoutput_error_box(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Registry.
void gfxoutput_open_log();
void gfxoutput_register_drivers();
// Off: the next registration leaves the movie driver out and never loads its libraries (which cost a
// short-lived caller most of its start-up). On by default.
void gfxoutput_want_movie_driver(bool wanted);
int gfxoutput_add_driver(gfxoutput_driver *driver);
int gfxoutput_driver_count();
gfxoutput_driver *gfxoutput_first_driver();
gfxoutput_driver *gfxoutput_next_driver();  // null at the end
gfxoutput_driver *gfxoutput_find_driver(const char *name);
void gfxoutput_release();
int gfxoutput_register_resources();
int gfxoutput_register_options();

// Native conversions: `height` rows of `width` host pixels of the depth and pixel-format kind, packed one
// row after another, to R, G, B (3 bytes a pixel) or R, G, B and a fourth byte. -1 for an unknown depth.
int gfxoutput_convert_rgb(const uint8_t *source, uint8_t *destination, unsigned width, unsigned height, int depth,
                          int kind, const color_palette *palette);
int gfxoutput_convert_rgba(const uint8_t *source, uint8_t *destination, unsigned width, unsigned height, int depth,
                           int kind, const color_palette *palette);
// The pixel-format kind of a canvas's host surface, from the surface's channel masks.
int gfxoutput_pixel_format_kind(const display_canvas *canvas);

// What a native save needs: the canvas rendered as the window shows it.
struct gfxoutput_native_picture {
    unsigned width = 0;
    unsigned height = 0;
    int depth = 0;
    int kind = 0;
    unsigned pitch = 0;  // bytes a row
    const color_palette *palette = nullptr;
    std::vector<uint8_t> pixels;
};
// Renders the canvas into a buffer of its window's size and depth; -1 when the canvas has no window.
int gfxoutput_render_native(display_canvas *canvas, gfxoutput_native_picture *picture);

// An output file of a driver. Every write is checked and the first failure sticks: later writes do
// nothing and the close reports -1. A failed file that this program created is removed, so no
// half-written picture is left looking like a finished one.
struct gfxoutput_file {
    std::FILE *fp = nullptr;
    std::string name;
    bool created = false;  // the name did not exist before the file was opened
    bool failed = false;
};
// Creates the file (binary); 0 or -1.
int gfxoutput_file_create(gfxoutput_file *file, const char *name);
int gfxoutput_file_write(gfxoutput_file *file, const void *data, std::size_t size);
int gfxoutput_file_printf(gfxoutput_file *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Closes the file: 0 when every write and the close succeeded, else -1 (and the file is discarded).
int gfxoutput_file_close(gfxoutput_file *file);
// Closes after a failure of the caller's own: always -1.
int gfxoutput_file_abandon(gfxoutput_file *file);

// The file name with "." and the driver's extension appended unless it already ends with it.
std::string gfxoutput_file_name(const char *name, const char *extension);

// Byte order helpers of the file formats.
inline void gfxoutput_put_le16(uint8_t *p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void gfxoutput_put_le32(uint8_t *p, uint32_t v)
{
    gfxoutput_put_le16(p, v & 0xFFFF);
    gfxoutput_put_le16(p + 2, v >> 16);
}
inline void gfxoutput_put_be16(uint8_t *p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void gfxoutput_put_be32(uint8_t *p, uint32_t v)
{
    gfxoutput_put_be16(p, v >> 16);
    gfxoutput_put_be16(p + 2, v & 0xFFFF);
}

}  // namespace ktr
