// Command channel of the virtual drive: the DOS status with its latch, the command interpreter and the
// memory-read command.
//
// Status line: "%02d,%s,%02d,%02d\r" (code, text, track, sector); code 1 shows the scratch count instead of the
// code, code 4 delivers the bytes of the last memory read. While a unit's latch holds an error, setting another
// error changes nothing; setting 0 always succeeds.
#pragma once

#include <cstdint>

namespace ktr {

struct virtual_drive;

void vdrive_set_status(virtual_drive *record, int code, int track, int sector);
int vdrive_run_dos_command(virtual_drive *record, const uint8_t *bytes, unsigned length);
int vdrive_memory_read(virtual_drive *record, unsigned address, int length);
// 30, or minus the count of numbers read (at most four).
int vdrive_parse_numbers(const uint8_t *text, unsigned length, int *n1, int *n2, int *n3, int *n4);

int vdrive_block_command(virtual_drive *record, char command, const uint8_t *text, unsigned length);
int vdrive_initialize(virtual_drive *record);
int vdrive_validate(virtual_drive *record);
int vdrive_format_disk(virtual_drive *record, const char *name_and_id);

void vdrive_command_module_init();

} // namespace ktr
