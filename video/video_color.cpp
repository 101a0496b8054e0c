// Colour generation: palettes from chip colours or palette files, channel tables and PAL tables.
//
// All colour arithmetic is single-precision and done once per rebuild; conversions to integers truncate
// toward zero. The renderers afterwards only index the integer tables made here.
#include "video/video_color.h"

#include <cmath>
#include <memory>

#include "core/log.h"
#include "video/video_canvas.h"

namespace ktr {

// Turns a chip's luminance and hue entries, or a palette file, into the canvas palette and the
// integer tables the renderers index. A rebuild fills the channel tables, converts its colours to
// YUV, fills the PAL tables from that list and hands a finished palette to the canvas. These steps
// read the shared settings object declared here, so a changed value shows only after the next
// rebuild. Host channel bits have to be set before the channel tables are built, because building
// copies them.
video_color_values video_color_settings;

namespace {

display_canvas *bound_canvas = nullptr;

uint32_t channel_bits[3][256];  // red, green, blue host bits of each 8-bit intensity
channel_tables tables;

// The factors every palette computation starts from.
struct color_factors {
    float saturation;
    float brightness_offset;
    float contrast_factor;
    float power;
    float tint;
};

// Brightness 0..2000 becomes an offset of -128..128 levels and tint 0..2000 becomes -25..25; 1000
// gives 0 in both. Saturation, contrast and gamma are thousandths, so 880 becomes 0.88.
color_factors current_factors()
{
    const video_color_values &s = video_color_settings;
    color_factors f;
    f.saturation = static_cast<float>(s.saturation) / 1000.0f;
    f.brightness_offset = static_cast<float>(s.brightness - 1000) * 0.128f;
    f.contrast_factor = static_cast<float>(s.contrast) / 1000.0f;
    f.power = static_cast<float>(s.gamma) / 1000.0f;
    f.tint = static_cast<float>(s.tint) / 40.0f - 25.0f;
    return f;
}

// Truncates before clamping: 111.9 gives 111, 300.0 gives 255 and -3.5 gives 0. The result is a
// valid index into channel_bits.
int channel_level(float value)
{
    int k = static_cast<int>(value);
    if (k > 255) {
        k = 255;
    }
    if (k < 0) {
        k = 0;
    }
    return k;
}

uint8_t clamp_byte(float value)
{
    return static_cast<uint8_t>(channel_level(value));
}

// PAL chroma scale and tint of the PAL tables.
float pal_chroma_scale()
{
    // A setting of 1000 gives 256, so the PAL tables hold chroma with 8 fractional bits.
    return static_cast<float>(video_color_settings.saturation) * 0.256f;
}

int pal_tint()
{
    return static_cast<int>(static_cast<float>(video_color_settings.tint) * 0.025f - 25.0f);
}

}  // namespace

const channel_tables &video_color_channel_tables()
{
    return tables;
}

display_canvas *video_color_bind_canvas(display_canvas *canvas)
{
    bound_canvas = canvas;
    return canvas;
}

display_canvas *video_color_bound_canvas()
{
    return bound_canvas;
}

// Only stores the pointer: the table must outlive its use by the canvas, and the colours change at
// the next rebuild.
void video_color_set_chip_colors(display_canvas *canvas, const chip_color_table *table)
{
    if (canvas != nullptr && canvas->render) {
        canvas->render->chip_colors = table;
    }
}

// An index above 255 is ignored. The channel tables keep the old bits until they are built again.
void video_color_set_channel_bits(unsigned i, uint32_t red_bits, uint32_t green_bits, uint32_t blue_bits)
{
    if (i < 256) {
        channel_bits[0][i] = red_bits;
        channel_bits[1][i] = green_bits;
        channel_bits[2][i] = blue_bits;
    }
}

void video_color_refresh_gamma_tables()
{
    video_color_build_gamma_tables();
}

void video_color_release_palette(color_palette *palette)
{
    palette_release(palette);
}

// Scaling by 255^(1 - power) keeps level 255 fixed for every power. With power 0.88, offset 0 and
// factor 1 a level of 128 rises to about 139.
float video_color_gamma(float level, float power, float offset, float factor)
{
    const float base = (level + offset) * factor;
    // pow of a negative base with a fractional exponent gives NaN, so levels at or below zero end
    // here as black.
    if (base <= 0.0f) {
        return 0.0f;
    }
    const float r = static_cast<float>(std::pow(255.0, 1.0 - static_cast<double>(power)) *
                                       std::pow(static_cast<double>(base), static_cast<double>(power)));
    return r < 0.0f ? 0.0f : r;
}

void video_color_build_gamma_tables()
{
    const video_color_values &s = video_color_settings;
    const float factor = static_cast<float>(s.contrast) / 1000.0f;
    const float offset = static_cast<float>(s.brightness - 1000) * 0.128f;
    const float power = static_cast<float>(s.gamma) / 1000.0f;
    const float shade = static_cast<float>(s.pal_scanline_shade) / 1000.0f;
    // Slot i stands for level i - 256, so levels below 0 or above 255 can be looked up without
    // clamping first. With factory settings slot 356, level 100, comes to 111.9: intensity 111,
    // and 74 in the shaded tables.
    for (int i = 0; i < 768; ++i) {
        const float r = video_color_gamma(static_cast<float>(i - 256), power, offset, factor);
        const int k = channel_level(r);
        const int k2 = channel_level(r * shade);
        tables.red[i] = channel_bits[0][k];
        tables.green[i] = channel_bits[1][k];
        tables.blue[i] = channel_bits[2][k];
        tables.red_shade[i] = channel_bits[0][k2];
        tables.green_shade[i] = channel_bits[1][k2];
        tables.blue_shade[i] = channel_bits[2][k2];
    }
}

// The angle becomes a chroma vector of length saturation, cosine for U and sine for V. Dividing by
// the usual PAL weights gives colour differences: at 0 degrees a saturation of 49.3111 yields u =
// 100 and v = 0.
yuv_color video_color_yuv_from_chip(const chip_color_entry &entry, float saturation, float phase)
{
    yuv_color c;
    c.y = entry.luminance;
    const double t = static_cast<double>(entry.angle + phase) * 0.017453292519943295;
    const float u_product = static_cast<float>(std::cos(t) * static_cast<double>(saturation));
    const float v_product = static_cast<float>(std::sin(t) * static_cast<double>(saturation));
    // U and V come out in units of B - Y and R - Y.
    c.u = static_cast<float>(static_cast<double>(u_product) / 0.493111);
    c.v = static_cast<float>(static_cast<double>(v_product) / 0.877283);
    // Direction 0 leaves a grey of the entry's luminance; a negative one turns the hue by 180
    // degrees by negating both parts.
    if (entry.direction == 0) {
        c.u = 0.0f;
        c.v = 0.0f;
    } else if (entry.direction < 0) {
        c.u = -c.u;
        c.v = -c.v;
    }
    return c;
}

// Treats u as B - Y and v as R - Y, so blue and red are plain sums and green loses a share of
// both. With y = 100, u = 50, v = 20, saturation 1 and tint 0 the levels before gamma are 120,
// 80.05 and 150.
color_palette_entry video_color_rgb_from_yuv(const yuv_color &yuv, float saturation, float brightness_offset,
                                             float contrast_factor, float power, float tint)
{
    const float u = yuv.u * saturation;
    const float v = (yuv.v + tint) * saturation;
    const float partial = yuv.y - 0.19519264f * u;
    const float r = video_color_gamma(yuv.y + v, power, brightness_offset, contrast_factor);
    const float g = video_color_gamma(partial - 0.5095466f * v, power, brightness_offset, contrast_factor);
    const float b = video_color_gamma(yuv.y + u, power, brightness_offset, contrast_factor);
    color_palette_entry e;
    e.red = clamp_byte(r);
    e.green = clamp_byte(g);
    e.blue = clamp_byte(b);
    e.dither = 0;
    return e;
}

color_palette *video_color_palette_from_yuv(const yuv_color_list &list)
{
    const color_factors f = current_factors();
    const unsigned n = list.count;
    // The mixed palette is made for up to 16 colours, which is at most 256 entries; a longer list
    // gets the plain one even with emulation on.
    if (video_color_settings.pal_emulation != 0 && n <= 16) {
        // Entry (i << 4) | j: colour j under colour i, its chroma averaged with the line above as the
        // PAL delay line does.
        color_palette *p = palette_alloc(n * n, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            for (unsigned j = 0; j < n; ++j) {
                const yuv_color mixed{list.entries[j].y, (list.entries[i].u + list.entries[j].u) * 0.5f,
                                      (list.entries[i].v + list.entries[j].v) * 0.5f};
                // Luma comes from j alone and chroma from both. With 16 colours, i = 2 and j = 5
                // land in entry 37; where i equals j the colour is unmixed.
                p->entries[i * n + j] = video_color_rgb_from_yuv(mixed, f.saturation, f.brightness_offset,
                                                                 f.contrast_factor, f.power, f.tint);
            }
        }
        return p;
    }
    color_palette *p = palette_alloc(n, nullptr);
    for (unsigned i = 0; i < n; ++i) {
        p->entries[i] = video_color_rgb_from_yuv(list.entries[i], f.saturation, f.brightness_offset,
                                                 f.contrast_factor, f.power, f.tint);
    }
    return p;
}

void video_color_build_pal_tables(const yuv_color_list &list, render_settings *render)
{
    // Two side weights and the centre sum to 256, so the blur keeps overall brightness: a setting
    // of 500 gives 32, 192, 32, and 1000 gives 64, 128, 64.
    const int side = (video_color_settings.pal_blur * 64) / 1000;
    const int centre = 256 - 2 * side;
    const float s = pal_chroma_scale();
    const int tint = pal_tint();
    auto &t = render->tables.pal_tables;
    const unsigned n = list.count < 256 ? list.count : 256;
    for (unsigned i = 0; i < n; ++i) {
        const yuv_color &c = list.entries[i];
        const int y256 = static_cast<int>(c.y * 256.0f);
        t[PAL_Y256][i] = y256;
        t[PAL_Y_SIDE][i] = y256 * side;
        t[PAL_Y_CENTRE][i] = y256 * centre;
        t[PAL_U][i] = static_cast<int>(c.u * s);
        t[PAL_V][i] = static_cast<int>((c.v + static_cast<float>(tint)) * s);
        // Packed as 0xYYUUVV with U and V centred on 128 and rounded by the added half. White
        // without chroma, y = 256, gives 0xFF8080.
        const int y8 = static_cast<int>(c.y * 255.0f / 256.0f + 0.5f) & 0xFF;
        const int u8 = static_cast<int>(c.u * 0.493111f * 255.0f / 256.0f + 128.5f) & 0xFF;
        const int v8 = static_cast<int>(c.v * 0.877283f * 255.0f / 256.0f + 128.5f) & 0xFF;
        t[PAL_PACKED][i] = (y8 << 16) | (u8 << 8) | v8;
    }
}

yuv_color_list video_yuv_list_alloc(unsigned count)
{
    yuv_color_list list;
    list.count = count;
    list.entries.assign(count, yuv_color{0.0f, 0.0f, 0.0f});
    return list;
}

// Returns 0 when there is nothing to rebuild yet, so settings can change before a canvas is bound,
// and -1 when no palette could be made.
int video_color_rebuild_palette(display_canvas *canvas)
{
    if (canvas == nullptr || !canvas->render || canvas->render->chip_colors == nullptr) {
        return 0;
    }
    render_settings *render = canvas->render.get();
    const chip_color_table &chip = *render->chip_colors;
    color_palette *palette = nullptr;

    // The deleter frees the file palette on every way out, including the early return below,
    // unless release() hands it on.
    std::unique_ptr<color_palette, void (*)(color_palette *)> file_palette(nullptr, palette_release);
    if (render->external_palette != 0) {
        file_palette.reset(palette_alloc(chip.count, nullptr));
        // Read with or without a window: screenshots and recordings of a console run show these colours.
        if (palette_read_file(render->palette_file, file_palette.get()) < 0) {
            log_write_error(LOG_DEFAULT, "Cannot load palette file `%s'.",
                            render->palette_file != nullptr ? render->palette_file : "");
            if (!render->computed_palette_stands_in) {
                return -1;
            }
            log_write_message(LOG_DEFAULT, "Using the computed palette of %u colours instead.", chip.count);
            file_palette.reset();
        }
    }
    if (file_palette) {
        video_color_build_gamma_tables();
        yuv_color_list yuv = video_yuv_list_alloc(file_palette->count);
        for (unsigned i = 0; i < file_palette->count; ++i) {
            const color_palette_entry &e = file_palette->entries[i];
            const float r = e.red;
            const float g = e.green;
            const float b = e.blue;
            // The luma weights add up to 1 and each chroma row to 0, so a grey keeps its level as
            // y and gets no chroma.
            yuv.entries[i].y = 0.2989f * r + 0.5866f * g + 0.1145f * b;
            yuv.entries[i].u = -0.168736f * r - 0.331264f * g + 0.5f * b;
            yuv.entries[i].v = 0.5f * r - 0.418688f * g - 0.081312f * b;
        }
        video_color_build_pal_tables(yuv, render);
        if (video_color_settings.pal_emulation != 0) {
            palette = video_color_palette_from_yuv(yuv);
        } else {
            // Without emulation the file's RGB goes to the canvas as read; saturation, tint and
            // the other colour settings do not touch it.
            palette = file_palette.release();
        }
    } else {
        video_color_build_gamma_tables();
        yuv_color_list yuv = video_yuv_list_alloc(chip.count);
        for (unsigned i = 0; i < chip.count; ++i) {
            yuv.entries[i] = video_color_yuv_from_chip(chip.entries[i], chip.saturation, chip.phase);
        }
        video_color_build_pal_tables(yuv, render);
        palette = video_color_palette_from_yuv(yuv);

        // Odd lines of PAL mode 2 see the chroma with a phase error.
        const float offset = static_cast<float>(video_color_settings.pal_odd_line_phase) / 22.222221f + 135.0f;
        const float s = pal_chroma_scale();
        const int tint = pal_tint();
        auto &t = render->tables.pal_tables;
        for (unsigned i = 0; i < chip.count && i < 256; ++i) {
            const yuv_color c = video_color_yuv_from_chip(chip.entries[i], chip.saturation, chip.phase + offset);
            t[PAL_U_ODD][i] = static_cast<int>(c.u * s);
            // Near a half turn v comes out negated; subtracting the tint then makes the entry
            // roughly the negative of PAL_V.
            t[PAL_V_ODD][i] = static_cast<int>((c.v - static_cast<float>(tint)) * s);
        }
    }

    if (palette == nullptr) {
        return -1;
    }
    const int result = video_canvas_set_palette(canvas, palette);
    if (result < 0) {
        // The canvas kept its old palette; the new one has no owner.
        palette_release(palette);
    }
    return result;
}

}  // namespace ktr
