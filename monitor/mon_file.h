// Monitor file and drive commands: loading and saving memory through host files or a unit's
// virtual drive, attaching and detaching media, block access and DOS commands on drive 8.
#pragma once

#include "monitor/mon.h"

namespace ktr {

void mon_load_file(const char *name, int device, mon_addr address, bool raw);
void mon_save_file(const char *name, int device, mon_addr start, mon_addr end, bool raw);
void mon_attach_to_device(const char *name, int device);
void mon_detach_device(int device);
void mon_block_access(bool write, int track, int sector, mon_addr address);
void mon_disk_command(const char *text);

} // namespace ktr
