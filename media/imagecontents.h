// Image contents: the directory of a disk or tape image read into a listing without attaching anything (autostart takes
// the n-th file name from it).
#pragma once

#include <string>
#include <vector>

namespace ktr {

struct dir_listing_entry {
    std::string name;       // 16 bytes as stored (PETSCII, $A0 fill kept)
    std::string type_text;  // e.g. " PRG<", "*SEQ "
    int blocks = 0;
};

struct dir_listing {
    std::string name;     // 16 bytes as stored
    std::string id;       // the 5 bytes at the BAM's ID offset
    int blocks_free = -1;
    std::vector<dir_listing_entry> entries;
};

// Kind 1 disk. Unit 0 (or 8-11) reads the image file itself; null when it cannot be read.
dir_listing *dirlist_read_disk(const char *file, unsigned unit);
// Kind 2 tape: the programs of a T64 or TAP image; null when it cannot be opened.
dir_listing *dirlist_read_tape(const char *file);
void dirlist_free(dir_listing *listing);
// A heap copy of the n-th entry's name (n from 1), or null (no listing, n 0, too few entries, not a disk kind).
char *dirlist_file_name_by_number(int kind, const char *file, unsigned unit, unsigned n);

} // namespace ktr
