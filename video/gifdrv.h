// GIF screenshot driver (giflib, loaded at run time): writes the screen, read line by line from a screenshot source, as a GIF file.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

int gifdrv_open(screenshot_source *source, const char *filename);
int gifdrv_write(screenshot_source *source);
int gifdrv_close(screenshot_source *source);
int gifdrv_save(screenshot_source *source, const char *filename);
// Loads giflib by its system name and registers the driver when every function it needs is there.
void gifdrv_load_library();

}  // namespace ktr
