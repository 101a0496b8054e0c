// BMP screenshot driver (no library): writes the screen, read line by line from a screenshot source, as a BMP file.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

int bmpdrv_open(screenshot_source *source, const char *filename);
int bmpdrv_write(screenshot_source *source);
int bmpdrv_close(screenshot_source *source);
int bmpdrv_save(screenshot_source *source, const char *filename);
int bmpdrv_save_native(const char *filename, display_canvas *canvas);
int bmpdrv_register();

}  // namespace ktr
