// Monitor command table: names, abbreviations, parameter texts and descriptions, and "help".
#pragma once

#include <span>

namespace ktr {

struct mon_command_entry {
    const char *name;
    const char *abbreviation; // empty when none
    const char *parameters;   // null for commands without parameters
    const char *description;
};

std::span<const mon_command_entry> mon_command_table();
// The rest of the line as typed, or null.
void mon_show_help(const char *command);

} // namespace ktr
