// ROM sets: named choices of ROM image files, kept as single set files (".zrs") or as entries of a
// set archive (".zra"), and the settings that say which one is in use.
//
// Set file: setting lines "name=value" as in the settings file. Archive file, per entry:
//   <entry name>
//   {
//   <tab>name=value
//   }
#pragma once

#include <cstddef>
#include <string>

namespace ktr {

// A list of setting names ends with a null entry.
using romset_list = const char *const *;

// Set files. Reading: 0, 1 when some lines were invalid, -1 when nothing could be read; the file is
// found along the system-file path.
int romset_read_set_file(const char *name);
// Writes each listed setting X whose flag "Romset" + X is non-zero; "zrs" is ensured on the name.
int romset_write_set_file(const char *name, romset_list list);
// What a set file would hold, with CR LF line ends.
std::string romset_set_as_text(romset_list list);

// The archive in memory and its file.
int romset_archive_read_file(const char *name, int activate);
int romset_archive_write_file(const char *name);
std::string romset_archive_as_text();
int romset_archive_put_entry(const char *entry, romset_list list);
int romset_archive_activate(const char *entry);
int romset_archive_drop_entry(const char *entry);
std::size_t romset_archive_size();
// Null when i is out of range.
const char *romset_archive_entry_name(std::size_t i);

// Settings `RomsetSourceFile`, `RomsetArchiveName`, `RomsetArchiveActive`, `RomsetFileName`.
int romset_register_resources();
// Frees the text settings and the archive.
void romset_free_resources();
// Opens the log "Romset".
void romset_open_log();

} // namespace ktr
