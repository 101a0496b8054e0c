// Monitor memory commands: listings as numbers, text, character and sprite patterns, I/O areas,
// move, compare, fill, hunt, and the data list the grammar builds for them.
#pragma once

#include <string>

#include "monitor/mon.h"

namespace ktr {

enum : int { MON_DISPLAY_TEXT = 0 };

void mon_data_add_number(long value);
void mon_data_add_mask_byte(std::uint8_t byte, std::uint8_t mask);
void mon_data_add_text(const std::string &text);
void mon_reset_data_list();

void mon_display_memory(int type, mon_addr start, mon_addr end, int screen_codes);
void mon_display_bitmap(mon_addr start, mon_addr end, int width, int rows);
void mon_show_io();
void mon_move_memory(mon_addr start, mon_addr end, mon_addr destination);
void mon_compare_memory(mon_addr start, mon_addr end, mon_addr destination);
void mon_fill_memory(mon_addr start, mon_addr end);
void mon_hunt_memory(mon_addr start, mon_addr end);

} // namespace ktr
