// PPM screenshot driver (no library): writes the screen, read line by line from a screenshot source, as a PPM file.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

int ppmdrv_open(screenshot_source *source, const char *filename);
int ppmdrv_write(screenshot_source *source);
int ppmdrv_close(screenshot_source *source);
int ppmdrv_save(screenshot_source *source, const char *filename);
int ppmdrv_save_native(const char *filename, display_canvas *canvas);
int ppmdrv_register();

}  // namespace ktr
