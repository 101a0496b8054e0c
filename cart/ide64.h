// IDE64: the hard-disk interface cartridge's settings, options and hard-disk image; its registers are
// handlers in the cartridge type table.
#pragma once

namespace ktr {

int ide64_register_resources();
int ide64_register_options();

// Opens the image named by IDE64Image (created when missing) and reads its geometry; the cartridge
// works without it, answering no ATA command.
void ide64_attach_image();
void ide64_detach_image();

} // namespace ktr
