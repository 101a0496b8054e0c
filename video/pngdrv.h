// PNG screenshot driver (libpng): writes the screen, read line by line from a screenshot source, as a PNG file.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

int pngdrv_open(screenshot_source *source, const char *filename);
int pngdrv_write(screenshot_source *source);
int pngdrv_close(screenshot_source *source);
int pngdrv_save(screenshot_source *source, const char *filename);
int pngdrv_save_native(const char *filename, display_canvas *canvas);
int pngdrv_register();

}  // namespace ktr
