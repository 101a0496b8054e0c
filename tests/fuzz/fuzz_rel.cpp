// Fuzz target: a disk image on the virtual drive with its first relative file opened, positioned to records
// the input names, read, written and grown.
#include "tests/fuzz/fuzz_targets.h"

#include "media/diskimage.h"
#include "media/vdrive.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

namespace {

constexpr unsigned CH = 2;

void position(virtual_drive *vd, unsigned record, unsigned byte)
{
    const uint8_t p[] = {'P', 0x60 | CH, static_cast<uint8_t>(record), static_cast<uint8_t>(record >> 8),
                         static_cast<uint8_t>(byte)};
    vdrive_run_dos_command(vd, p, sizeof p);
}

void read_record(virtual_drive *vd)
{
    for (int i = 0; i < 300; i++) {
        uint8_t b = 0;
        if (vdrive_channel_read(vd, &b, CH) != 0) {
            return;
        }
    }
}

} // namespace

int fuzz_rel(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        diskimage_module_init();
        vdrive_module_init();
        return true;
    }();
    (void)ready;
    if (size < 6) {
        return 0;
    }
    // The first six bytes: two records to visit, a byte position and the record length of a new file.
    const unsigned first = data[0] | data[1] << 8, second = data[2] | data[3] << 8, byte = data[4];
    const uint8_t length = data[5];
    const std::string path = fuzz::input_file(data + 6, size - 6, "rel.d64");
    virtual_drive *vd = vdrive_internal_open(path.c_str(), 0, 0);
    if (vd == nullptr) {
        return 0;
    }
    const uint8_t any[] = {'*', ',', 'L'};
    if (vdrive_channel_open(vd, any, sizeof any, CH, nullptr) == 0) {
        position(vd, first, byte);
        read_record(vd);
        position(vd, second, 1);
        for (uint8_t b : {'A', 'B', 'C'}) {
            vdrive_channel_write(vd, b, CH);
        }
        vdrive_channel_listen(vd, CH);
        read_record(vd);
    }
    vdrive_channel_close(vd, CH);
    const uint8_t fresh[] = {'N', 'E', 'W', ',', 'L', ',', length};
    if (vdrive_channel_open(vd, fresh, sizeof fresh, CH, nullptr) == 0) {
        position(vd, second % 2000, byte);
        vdrive_channel_write(vd, 'Z', CH);
        vdrive_channel_listen(vd, CH);
        position(vd, first % 500, 1);
        read_record(vd);
    }
    vdrive_channel_close(vd, CH);
    vdrive_internal_close(vd);
    return 0;
}

} // namespace ktr
