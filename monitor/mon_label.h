// Monitor labels: names for addresses of each memory space, newest first by name and by address.
#pragma once

#include "monitor/mon.h"

namespace ktr {

void mon_add_label(mon_addr address, const char *name);
// Null when no label names the address.
const char *mon_find_label_name(mon_memspace space, unsigned address);
// The address, or -1.
long mon_find_label_address(mon_memspace space, const char *name);
void mon_remove_label(mon_memspace space, const char *name);
void mon_show_labels(mon_memspace space);
void mon_save_labels(mon_memspace space, const char *file_name);
void mon_labels_clear_all();

} // namespace ktr
