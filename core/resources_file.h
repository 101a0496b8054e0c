// Settings file: one section per machine of "name=value" lines; other sections are kept as they are.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace ktr {

// 0 read; -1 cannot open; -2 the section had invalid lines (the valid ones are applied); -3 no section.
int resource_load_config(const char *file_name);
// 0 written; -3 backup unreadable; -4 cannot write; -5 old backup not removable; -6 not writable;
// -7 cannot rename to the backup.
int resource_save_config(const char *file_name);

// One setting line: 0 end of file or a section header, 1 applied or empty, -1 invalid, -2 unknown setting.
int resource_parse_line(std::FILE *file);
// Same, also counting the lines read (for messages with line numbers).
int resource_parse_line_counted(std::FILE *file, int *line_number);

// The setting's line as the file holds it, followed by the suffix; nothing for an unknown name.
std::optional<std::string> resource_format_entry(const char *name, const char *suffix);
int resource_write_entry(std::FILE *file, const char *name);

// Reads one line whole: trailing CR and LF removed, then trailing and leading blanks. False at end of file.
bool resource_read_line(std::FILE *file, std::string &line);

// "zelk.ini" in the program's folder.
std::string resource_default_config_path();

} // namespace ktr
