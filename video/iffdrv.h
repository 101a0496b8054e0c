// IFF screenshot driver (no library): writes the screen, read line by line from a screenshot source, as a IFF file.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

int iffdrv_open(screenshot_source *source, const char *filename);
int iffdrv_write(screenshot_source *source);
int iffdrv_close(screenshot_source *source);
int iffdrv_save(screenshot_source *source, const char *filename);
int iffdrv_register();

}  // namespace ktr
