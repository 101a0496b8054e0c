// Colour generation: a chip's colours (luminance, hue angle, direction) or a palette file made into the
// canvas's palette, with the colour settings, the host channel tables and the PAL renderer tables.
#pragma once

#include <cstdint>
#include <vector>

#include "video/palette.h"

namespace ktr {

struct display_canvas;
struct render_settings;

struct chip_color_entry {
    float luminance;  // 0 black .. 256 white
    float angle;      // hue, degrees
    int32_t direction;  // 0 no colour; 1, or -1 for the opposite hue
    const char *name;
};

struct chip_color_table {
    uint32_t count;
    const chip_color_entry *entries;
    float saturation;
    float phase;  // degrees
};

// The colour and PAL settings; factory values until the settings store applies its own.
struct video_color_values {
    int saturation = 1000;
    int contrast = 1000;
    int brightness = 1000;
    int gamma = 880;
    int tint = 1000;
    int pal_emulation = 0;
    int pal_scanline_shade = 667;
    int pal_blur = 500;
    int pal_mode = 1;
    int pal_odd_line_phase = 1250;
    int pal_odd_line_offset = 750;
};
extern video_color_values video_color_settings;

struct yuv_color {
    float y;
    float u;
    float v;
};

struct yuv_color_list {
    unsigned count = 0;
    std::vector<yuv_color> entries;
};

// Host pixel bits of each 8-bit channel intensity, and the channel tables built from them, indexed by a
// level L + 256 for L = -256 .. 511.
struct channel_tables {
    uint32_t red[768];
    uint32_t green[768];
    uint32_t blue[768];
    uint32_t red_shade[768];
    uint32_t green_shade[768];
    uint32_t blue_shade[768];
};
const channel_tables &video_color_channel_tables();

display_canvas *video_color_bind_canvas(display_canvas *canvas);
display_canvas *video_color_bound_canvas();
void video_color_set_chip_colors(display_canvas *canvas, const chip_color_table *table);
int video_color_rebuild_palette(display_canvas *canvas);
void video_color_set_channel_bits(unsigned i, uint32_t red_bits, uint32_t green_bits, uint32_t blue_bits);
void video_color_refresh_gamma_tables();
void video_color_release_palette(color_palette *palette);

// The steps of a rebuild, usable one by one.
float video_color_gamma(float level, float power, float offset, float factor);
void video_color_build_gamma_tables();
yuv_color video_color_yuv_from_chip(const chip_color_entry &entry, float saturation, float phase);
color_palette_entry video_color_rgb_from_yuv(const yuv_color &yuv, float saturation, float brightness_offset,
                                             float contrast_factor, float power, float tint);
color_palette *video_color_palette_from_yuv(const yuv_color_list &list);
void video_color_build_pal_tables(const yuv_color_list &list, render_settings *render);
yuv_color_list video_yuv_list_alloc(unsigned count);

}  // namespace ktr
