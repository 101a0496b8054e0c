// Video settings: per-chip settings and options of a canvas (double size, double scan, Scale2x, palette
// file ...) chosen by the chip's capabilities, and the program-wide colour and PAL emulation settings.
#pragma once

#include "video/video_canvas.h"

namespace ktr {

// Per-chip settings named chip name + suffix; 0, or -1 as soon as one registration fails.
int video_register_chip_resources(const char *chip_name, display_canvas **canvas_holder,
                                  const video_chip_caps *caps);
void video_release_chip_resources(display_canvas *canvas);
int video_register_chip_options(const char *chip_name, const video_chip_caps *caps);

// Colour and PAL settings (ColorSaturation ... PALOddLineOffset), once for the program.
int video_register_color_resources();
int video_register_host_resources();
void video_release_host_resources();

int video_pal_emulation_enabled();

// Setters (value, canvas) as the settings store calls them.
int video_set_double_scan(int value, void *canvas);
int video_set_scale2x(int value, void *canvas);
int video_set_hw_scale(int value, void *canvas);
int video_set_hw_scale_possible(int value, void *param);
int video_set_double_size(int value, void *canvas);
int video_set_palette_file(const char *value, void *canvas);
int video_set_external_palette(int value, void *canvas);
int video_set_double_buffer(int value, void *canvas);
int video_set_fullscreen(int value, void *canvas);
int video_set_fullscreen_statusbar(int value, void *canvas);
int video_set_fullscreen_double_size(int value, void *canvas);
int video_set_fullscreen_double_scan(int value, void *canvas);
int video_set_fullscreen_device(const char *value, void *canvas);

}  // namespace ktr
