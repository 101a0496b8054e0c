// Fuzz target: a disk image attached to a virtual drive, its directory listed and its first file read, and
// the directory read as the file dialog shows it.
#include "tests/fuzz/fuzz_targets.h"

#include "media/diskimage.h"
#include "media/imagecontents.h"
#include "media/vdrive.h"
#include "media/vdrive_channel.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

namespace {

// Reads a channel until the drive reports the end or an error, at most `limit` bytes.
void drain(virtual_drive *record, unsigned secondary, int limit)
{
    for (int i = 0; i < limit; ++i) {
        uint8_t b = 0;
        if (vdrive_channel_read(record, &b, secondary) != 0) {
            break;
        }
    }
}

void open_and_drain(virtual_drive *record, const char *name, unsigned secondary)
{
    const auto *text = reinterpret_cast<const uint8_t *>(name);
    unsigned length = 0;
    while (name[length] != 0) {
        ++length;
    }
    if (vdrive_channel_open(record, text, length, secondary, nullptr) == 0) {
        drain(record, secondary, 1 << 20);
    }
    vdrive_channel_close(record, secondary);
}

} // namespace

int fuzz_disk_image(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        diskimage_module_init();
        vdrive_module_init();
        return true;
    }();
    (void)ready;
    // The image kind follows the size (and a G64's signature), as when a user attaches a file.
    const std::string path = fuzz::input_file(data, size, "image.d64");
    if (virtual_drive *record = vdrive_internal_open(path.c_str(), 0, 1)) {
        open_and_drain(record, "$", 0);
        open_and_drain(record, "$", 2);
        open_and_drain(record, "*", 0);
        vdrive_internal_close(record);
    }
    dirlist_free(dirlist_read_disk(path.c_str(), 0));
    return 0;
}

} // namespace ktr
