// Disk images in the true drives, least form: nothing to mount into.
#include "drive/driveimage.h"

namespace ktr {

int driveimage_mount(disk_image_handle *, unsigned)
{
    return -1;
}

int driveimage_unmount(disk_image_handle *, unsigned unit)
{
    return unit >= 8 && unit <= 11 ? 0 : -1;
}

} // namespace ktr
