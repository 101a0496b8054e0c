// PCX screenshot driver (no library): writes the screen, read line by line from a screenshot source, as a PCX file.
#pragma once

#include <vector>

#include "video/gfxoutput.h"

namespace ktr {

int pcxdrv_open(screenshot_source *source, const char *filename);
int pcxdrv_write(screenshot_source *source);
int pcxdrv_close(screenshot_source *source);
int pcxdrv_save(screenshot_source *source, const char *filename);
int pcxdrv_register();

// Appends the run-length code of one line of palette indices.
void pcxdrv_encode_line(const uint8_t *line, unsigned width, std::vector<uint8_t> &out);

}  // namespace ktr
