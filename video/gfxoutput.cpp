// Graphics output registry, checked output files and the native pixel conversions.
#include "video/gfxoutput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/lib.h"
#include "core/log.h"
#include "core/util.h"
#include "host/video_surface.h"
#include "video/bmpdrv.h"
#include "video/ffmpegdrv.h"
#include "video/ffmpeglib.h"
#include "video/gifdrv.h"
#include "video/iffdrv.h"
#include "video/pcxdrv.h"
#include "video/pngdrv.h"
#include "video/ppmdrv.h"
#include "video/screenshot.h"
#include "video/video_canvas.h"

namespace ktr {

namespace {

// Opened on demand by gfxoutput_open_log; LOG_ERR marks it as not opened yet.
log_handle gfxoutput_log = LOG_ERR;

// Pointers only: the driver records belong to their own modules and must stay alive while they are
// listed here.
std::vector<gfxoutput_driver *> drivers;
// The one position shared by every walk through first_driver and next_driver, so two walks cannot
// be interleaved.
std::size_t cursor = 0;
bool movie_driver_wanted = true;

// Held by value, so the caller's structure may go away after gfxoutput_set_hooks.
gfxoutput_hooks hooks{};

// Byte positions of R, G, B in a 32-bit pixel for the kinds 12 to 35.
constexpr uint8_t rgb32_order[24][3] = {
    {1, 2, 3}, {3, 2, 1}, {0, 1, 2}, {2, 1, 0}, {2, 0, 3}, {1, 3, 0}, {1, 0, 3}, {2, 3, 0},
    {1, 3, 2}, {2, 1, 3}, {3, 1, 2}, {2, 3, 1}, {0, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 3, 1},
    {0, 2, 1}, {3, 0, 2}, {1, 0, 2}, {3, 0, 1}, {2, 0, 1}, {3, 2, 0}, {1, 2, 0}, {3, 1, 0},
};

struct rgba {
    uint8_t r, g, b, a;
};

// Unpacks one 16-bit pixel. The kind selects byte order, 5-5-5 or 5-6-5 layout and whether red or
// blue sits in the high bits. Channels are shifted up without filling the low bits, so a full
// five-bit channel gives 31 << 3 = 248 and a full six-bit green 63 << 2 = 252, not 255.
rgba from_16(const uint8_t *p, int kind)
{
    // Both readings are assembled from single bytes, so the result does not depend on the host's
    // own byte order.
    const unsigned le = p[1] * 256u + p[0];
    const unsigned be = p[0] * 256u + p[1];
    auto c555 = [](unsigned v, bool bgr) {
        const uint8_t hi = static_cast<uint8_t>(((v >> 10) & 31) << 3);
        const uint8_t mid = static_cast<uint8_t>(((v >> 5) & 31) << 3);
        const uint8_t lo = static_cast<uint8_t>((v & 31) << 3);
        return bgr ? rgba{lo, mid, hi, 0} : rgba{hi, mid, lo, 0};
    };
    auto c565 = [](unsigned v, bool bgr) {
        const uint8_t hi = static_cast<uint8_t>(((v >> 11) & 31) << 3);
        const uint8_t mid = static_cast<uint8_t>(((v >> 5) & 63) << 2);
        const uint8_t lo = static_cast<uint8_t>((v & 31) << 3);
        return bgr ? rgba{lo, mid, hi, 0} : rgba{hi, mid, lo, 0};
    };
    switch (kind) {
    case 2:
        return c555(be, false);
    case 3:
        return c555(be, true);
    case 4:
        return c555(le, false);
    case 5:
        return c555(le, true);
    case 7:
        return c565(be, true);
    case 8:
        return c565(le, false);
    case 9:
        return c565(le, true);
    // Any kind not listed above is read as big-endian 5-6-5 with red on top.
    default:
        return c565(be, false);
    }
}

rgba from_32(const uint8_t *p, int kind)
{
    // The table has entries for 12 to 35 only; other kinds fall back to 14, the order R, G, B in
    // bytes 0, 1, 2.
    if (kind < 12 || kind > 35) {
        kind = 14;
    }
    const uint8_t *o = rgb32_order[kind - 12];
    // The four byte positions add up to 0 + 1 + 2 + 3 = 6, so subtracting the three colour
    // positions leaves the fourth. Kind 12 uses bytes 1, 2 and 3, which gives 6 - 6 = 0.
    const int unused = 6 - o[0] - o[1] - o[2];
    return {p[o[0]], p[o[1]], p[o[2]], p[unused]};
}

// Shared body of the RGB and RGBA conversions. The source must be packed without row padding,
// since the picture is walked as one run of width * height pixels, and the destination needs
// Channels bytes for each of them. An unknown depth is refused before anything is written.
template <int Channels>
int convert(const uint8_t *source, uint8_t *destination, unsigned width, unsigned height, int depth, int kind,
            const color_palette *palette)
{
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        return -1;
    }
    // Widened before the multiplication, so a large picture does not overflow unsigned arithmetic.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const unsigned bytes = static_cast<unsigned>(depth) / 8;
    for (std::size_t i = 0; i < count; ++i, source += bytes, destination += Channels) {
        rgba c{0, 0, 0, 0};
        switch (depth) {
        case 8:
            // Without a palette, or with an index past its last entry, the pixel stays black
            // instead of reading outside the entries.
            if (palette != nullptr && source[0] < palette->count) {
                const color_palette_entry &e = palette->entries[source[0]];
                c = {e.red, e.green, e.blue, 0};
            }
            break;
        case 16:
            c = from_16(source, kind);
            break;
        case 24:
            c = kind == 11 ? rgba{source[2], source[1], source[0], 0} : rgba{source[0], source[1], source[2], 0};
            break;
        default:
            c = from_32(source, kind);
            break;
        }
        destination[0] = c.r;
        destination[1] = c.g;
        destination[2] = c.b;
        if constexpr (Channels == 4) {
            // Only 32-bit sources carry a value here, their unused byte copied as it is; the other
            // depths give 0.
            destination[3] = c.a;
        }
    }
    return 0;
}

// Finds the byte holding the mask's lowest set bit: 0x00FF0000 starts at bit 16, so byte 2. An
// empty mask runs to bit 32 and gives 4, which matches no entry of rgb32_order.
int byte_of_mask(uint32_t mask)
{
    int bit = 0;
    while (bit < 32 && ((mask >> bit) & 1) == 0) {
        ++bit;
    }
    return bit / 8;
}

}  // namespace

void gfxoutput_set_hooks(const gfxoutput_hooks *h)
{
    hooks = h != nullptr ? *h : gfxoutput_hooks{};
}

const gfxoutput_hooks &gfxoutput_get_hooks()
{
    return hooks;
}

void gfxoutput_error_box(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    char *text = heap_vformat(format, args);
    va_end(args);
    // The hook gets a pointer to text that is released right after the call, so it must copy
    // whatever it wants to keep.
    if (hooks.error_box != nullptr) {
        hooks.error_box(text);
    } else {
        static const log_handle screenshot_log = log_new_handle("Screenshot");
        // Passed as an argument, not as the format, so percent signs in the finished text are not
        // interpreted again.
        log_write_error(screenshot_log, "%s", text);
    }
    heap_release(text);
}

void gfxoutput_open_log()
{
    if (gfxoutput_log == LOG_ERR) {
        gfxoutput_log = log_new_handle("Graphics Output");
    }
}

void gfxoutput_want_movie_driver(bool wanted)
{
    movie_driver_wanted = wanted;
}

void gfxoutput_register_drivers()
{
    // Starting from an empty list keeps a repeated registration from listing drivers twice. The
    // calls below set the order in which a walk meets them.
    drivers.clear();
    cursor = 0;
    bmpdrv_register();
    // Adds its driver only when giflib and all the needed functions were found, so GIF can be
    // absent from the list.
    gifdrv_load_library();
    iffdrv_register();
    pcxdrv_register();
    pngdrv_register();
    ppmdrv_register();
    if (movie_driver_wanted) {
        ffmpegdrv_register();
    }
}

int gfxoutput_add_driver(gfxoutput_driver *driver)
{
    drivers.push_back(driver);
    return 0;
}

int gfxoutput_driver_count()
{
    return static_cast<int>(drivers.size());
}

gfxoutput_driver *gfxoutput_first_driver()
{
    cursor = 0;
    return gfxoutput_next_driver();
}

gfxoutput_driver *gfxoutput_next_driver()
{
    // The cursor stays at the end, so further calls keep returning null until a walk is restarted.
    if (cursor >= drivers.size()) {
        return nullptr;
    }
    return drivers[cursor++];
}

// Matches either name exactly, including case; the earliest registered driver wins. It leaves the
// shared cursor alone, so it can be called in the middle of a walk. A null name ends in the same
// log message as an unknown one.
gfxoutput_driver *gfxoutput_find_driver(const char *name)
{
    if (name != nullptr) {
        for (gfxoutput_driver *d : drivers) {
            if (std::string(d->name) == name || std::string(d->displayname) == name) {
                return d;
            }
        }
    }
    gfxoutput_open_log();
    log_write_error(gfxoutput_log, "Requested graphics output driver %s not found.", name != nullptr ? name : "");
    return nullptr;
}

void gfxoutput_release()
{
    // A movie still running at the end is finished properly before its libraries go.
    if (screenshot_recording_active() != 0) {
        screenshot_end_recording();
    }
    drivers.clear();
    drivers.shrink_to_fit();
    cursor = 0;
    ffmpeglib_release();
    ffmpegdrv_release_resources();
}

int gfxoutput_register_resources()
{
    return ffmpegdrv_register_resources();
}

int gfxoutput_register_options()
{
    return ffmpegdrv_register_options();
}

int gfxoutput_convert_rgb(const uint8_t *source, uint8_t *destination, unsigned width, unsigned height, int depth,
                          int kind, const color_palette *palette)
{
    return convert<3>(source, destination, width, height, depth, kind, palette);
}

int gfxoutput_convert_rgba(const uint8_t *source, uint8_t *destination, unsigned width, unsigned height, int depth,
                           int kind, const color_palette *palette)
{
    return convert<4>(source, destination, width, height, depth, kind, palette);
}

// Chooses the kind that the conversions above will decode. The 16-bit results are all
// little-endian kinds: green mask 0x07E0 with red above blue gives 8. For 32 bits, masks with red
// in byte 2, green in 1 and blue in 0 match the fourth table row, index 3, so the kind is 15.
int gfxoutput_pixel_format_kind(const display_canvas *canvas)
{
    const video_surface *s = canvas != nullptr ? canvas->surface : nullptr;
    if (s == nullptr) {
        return 0;
    }
    switch (canvas->depth) {
    case 16: {
        // The larger mask occupies the higher bits, so a larger blue mask means blue is on top.
        const bool bgr = s->blue_mask > s->red_mask;
        const bool six_green = s->green_mask == 0x07E0;
        if (six_green) {
            return bgr ? 9 : 8;
        }
        return bgr ? 5 : 4;
    }
    case 24:
        return byte_of_mask(s->red_mask) == 2 ? 11 : 0;
    case 32: {
        const int r = byte_of_mask(s->red_mask);
        const int g = byte_of_mask(s->green_mask);
        const int b = byte_of_mask(s->blue_mask);
        for (int k = 0; k < 24; ++k) {
            if (rgb32_order[k][0] == r && rgb32_order[k][1] == g && rgb32_order[k][2] == b) {
                return k + 12;
            }
        }
        return 14;
    }
    default:
        return 0;
    }
}

int gfxoutput_render_native(display_canvas *canvas, gfxoutput_native_picture *picture)
{
    if (canvas == nullptr || canvas->render == nullptr || canvas->pixels == nullptr) {
        return -1;
    }
    const int depth = canvas->depth;
    if ((depth != 8 && depth != 16 && depth != 24 && depth != 32) || canvas->window_width == 0 ||
        canvas->window_height == 0) {
        return -1;
    }
    const canvas_view &v = *canvas->view;
    const canvas_geometry &g = *canvas->geometry;
    const canvas_pixel_buffer &pb = *canvas->pixels;
    picture->width = canvas->window_width;
    picture->height = canvas->window_height;
    picture->depth = depth;
    picture->kind = gfxoutput_pixel_format_kind(canvas);
    // Rows have no padding, as the conversions require: 320 pixels at 24 bits take 960 bytes.
    picture->pitch = picture->width * static_cast<unsigned>(depth) / 8;
    picture->palette = canvas->palette;
    // Zeroed first because the painted rectangle may be smaller than the window; whatever it does
    // not cover keeps the value 0.
    picture->pixels.assign(static_cast<std::size_t>(picture->pitch) * picture->height, 0);

    // The same rectangle a window refresh copies, at the view's offsets.
    const int kx = canvas->render->double_x != 0 ? 2 : 1;
    const int ky = canvas->render->double_y != 0 ? 2 : 1;
    // The inner minimum keeps the subtraction from going below zero when the view starts beyond
    // the screen's right edge; the width is then 0 and nothing is painted.
    const int shown_w = static_cast<int>(std::min(pb.canvas_width, g.screen_width - std::min(g.screen_width, v.first_x)));
    const int shown_h = v.last_line >= v.first_line
                            ? static_cast<int>(std::min(pb.canvas_height, v.last_line - v.first_line + 1))
                            : 0;
    const int tx = static_cast<int>(v.x_offset) * kx;
    const int ty = static_cast<int>(v.y_offset) * ky;
    // Source sizes and offsets are scaled by the doubling factors before clipping to the window.
    // With 384 pixels doubled to 768, an offset of 0 and a window 700 wide, 700 columns are
    // painted.
    const int tw = std::min(shown_w * kx, static_cast<int>(picture->width) - tx);
    const int th = std::min(shown_h * ky, static_cast<int>(picture->height) - ty);
    // An offset beyond the window makes these negative; the picture then stays blank and the call
    // still succeeds.
    if (tw > 0 && th > 0) {
        video_canvas_paint_into(canvas, picture->pixels.data(), tw, th, static_cast<int>(g.extra_left + v.first_x),
                                static_cast<int>(v.first_line), tx, ty, static_cast<int>(picture->pitch), depth);
    }
    return 0;
}

int gfxoutput_file_create(gfxoutput_file *file, const char *name)
{
    *file = gfxoutput_file{};
    if (name == nullptr || *name == '\0') {
        return -1;
    }
    struct stat st;
    // Must come before fopen, which creates the file. lstat does not follow links, so even a
    // dangling link counts as existing and is not removed after a failure.
    const bool existed = lstat(name, &st) == 0;
    file->fp = std::fopen(name, "wb");
    if (file->fp == nullptr) {
        return -1;
    }
    file->name = name;
    file->created = !existed;
    return 0;
}

int gfxoutput_file_write(gfxoutput_file *file, const void *data, std::size_t size)
{
    if (file->fp == nullptr || file->failed) {
        return -1;
    }
    // A short write, such as on a full disk, counts as a failure just like a complete one.
    if (size != 0 && std::fwrite(data, 1, size, file->fp) != size) {
        file->failed = true;
        return -1;
    }
    return 0;
}

int gfxoutput_file_printf(gfxoutput_file *file, const char *format, ...)
{
    if (file->fp == nullptr || file->failed) {
        return -1;
    }
    std::va_list args;
    va_start(args, format);
    const int n = std::vfprintf(file->fp, format, args);
    va_end(args);
    if (n < 0) {
        file->failed = true;
        return -1;
    }
    return 0;
}

int gfxoutput_file_close(gfxoutput_file *file)
{
    if (file->fp == nullptr) {
        return -1;
    }
    // The buffered tail only reaches the disk here: a full disk shows up at this point.
    if (std::ferror(file->fp) != 0) {
        file->failed = true;
    }
    if (std::fclose(file->fp) != 0) {
        file->failed = true;
    }
    // Cleared so that a second close returns -1 instead of closing the stream again.
    file->fp = nullptr;
    // A file that existed beforehand is left in place even after a failure, although opening it
    // has already emptied it.
    if (file->failed && file->created) {
        struct stat st;
        // Looked up again by name, and only a regular file is removed, not a link or device found
        // there.
        if (lstat(file->name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::remove(file->name.c_str());
        }
    }
    return file->failed ? -1 : 0;
}

int gfxoutput_file_abandon(gfxoutput_file *file)
{
    // Set before closing, so that the close takes its failure path and discards a newly created
    // file even if every write succeeded.
    file->failed = true;
    if (file->fp != nullptr) {
        gfxoutput_file_close(file);
    }
    return -1;
}

std::string gfxoutput_file_name(const char *name, const char *extension)
{
    if (name == nullptr) {
        return {};
    }
    if (extension == nullptr) {
        return name;
    }
    char *with = util_with_extension(name, extension);
    // Copied into the string so that the heap text can be released here and the caller has nothing
    // to free.
    std::string result = with;
    heap_release(with);
    return result;
}

}  // namespace ktr
