// Image contents: the directory of a disk image, a real drive or a tape image read into one listing without
// attaching anything (the file dialogs show it as text, autostart takes the n-th file name from it), and the
// creation of new empty image files by type.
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

enum : int {
    DIRLIST_KIND_AUTO = 0,  // disk, and tape when the disk gives nothing
    DIRLIST_KIND_DISK = 1,
    DIRLIST_KIND_TAPE = 2,
};

// The image type code that names a TAP image; every other code is a disk image type.
inline constexpr unsigned IMAGE_TYPE_TAP = 1531;

dir_listing *dirlist_new();
void dirlist_free(dir_listing *listing);
dir_listing *dirlist_read(int kind, const char *file, unsigned unit);
// Unit 0, or a unit whose device is local, reads the image file itself; a real drive is read through the bus.
dir_listing *dirlist_read_disk(const char *file, unsigned unit);
dir_listing *dirlist_read_tape(const char *file);
// The listing as the Commodore directory reads; with host_text in host letters ("blocks free").
std::string dirlist_to_text(const dir_listing &listing, bool host_text);
// Read, text, free in one; empty when there is no listing.
std::string dirlist_read_as_text(int kind, const char *file, unsigned unit, bool host_text);
// A heap copy of the n-th entry's name (n from 1), or null (no listing, n 0, too few entries).
char *dirlist_file_name_by_number(int kind, const char *file, unsigned unit, unsigned n);

// The tape layer lists tape images through this hook (it lives above the disk code); null lists nothing.
using dirlist_tape_reader = dir_listing *(*)(const char *file);
void dirlist_set_tape_reader(dirlist_tape_reader reader);
// The tape layer's creator of an empty TAP image; null when tapes are not built in.
using image_tap_creator = int (*)(const char *file);
void image_set_tap_creator(image_tap_creator creator);

// Creates an empty image file of the type (IMAGE_TYPE_TAP or a disk image type); 0 or -1.
int image_create_by_type(const char *file, unsigned type);

} // namespace ktr
