// Test fixture for the virtual drive: a fresh image attached to a unit, and DOS operations as a program does them.
#pragma once

#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "media/vdrive_dir.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ktr::test {

inline void init_media_modules()
{
    static bool done = false;
    if (!done) {
        diskimage_module_init();
        vdrive_module_init();
        done = true;
    }
}

inline std::vector<uint8_t> bytes_of(const std::string &s)
{
    return {s.begin(), s.end()};
}

// A disk image file attached to a virtual drive of its own.
class VDriveDisk {
public:
    // Creates an empty image of the type; formats it with "name,id" unless that is null.
    explicit VDriveDisk(unsigned type = DISK_IMAGE_TYPE_D64, const char *format = "TEST,AB", int unit = 8)
    {
        init_media_modules();
        path_ = dir_.file("disk.img");
        EXPECT_EQ(0, diskimage_create(path_.c_str(), type));
        attach_file(unit);
        if (format != nullptr) {
            EXPECT_EQ(0, vdrive_format_disk(vd, format));
        }
    }

    // Attaches an existing image file instead.
    VDriveDisk(const std::string &existing, int unit, int read_only = 0)
    {
        init_media_modules();
        path_ = existing;
        read_only_ = read_only;
        attach_file(unit);
    }

    ~VDriveDisk() { detach(); }

    void detach()
    {
        if (vd == nullptr) {
            return;
        }
        if (vd->image != nullptr) {
            vdrive_detach_image(&image, vd->unit, vd);
        }
        if (diskimage_file_stream(&image) != nullptr) {
            diskimage_close(&image);
        }
        diskimage_media_destroy(&image);
        vdrive_release_unit(vd);
        vdrive_record_free(vd);
        vd = nullptr;
    }

    const std::string &path() const { return path_; }
    TempDir &dir() { return dir_; }

    // Reads the command channel up to the end of the status line.
    std::string status()
    {
        std::string s;
        for (int i = 0; i < 300; i++) {
            uint8_t b = 0;
            int r = vdrive_channel_read(vd, &b, 15);
            s.push_back(static_cast<char>(b));
            if (r != 0) {
                break;
            }
        }
        return s;
    }

    // Sends a command line on channel 15 and runs it, as PRINT#15 and UNLISTEN do.
    void command(const std::vector<uint8_t> &line)
    {
        for (uint8_t b : line) {
            vdrive_channel_write(vd, b, 15);
        }
        vdrive_channel_flush(vd, 15);
    }
    void command(const std::string &line) { command(bytes_of(line)); }

    int open(const std::string &name, unsigned secondary)
    {
        return vdrive_channel_open(vd, reinterpret_cast<const uint8_t *>(name.data()),
                                   static_cast<unsigned>(name.size()), secondary, nullptr);
    }

    // Writes a whole file; the close's result, or the first failure.
    int save(const std::string &name, const std::vector<uint8_t> &data, unsigned secondary = 1)
    {
        int r = open(name, secondary);
        if (r != 0) {
            return r;
        }
        for (uint8_t b : data) {
            r = vdrive_channel_write(vd, b, secondary);
            if (r != 0) {
                vdrive_channel_close(vd, secondary);
                return r;
            }
        }
        return vdrive_channel_close(vd, secondary);
    }

    // Reads a channel up to the byte that comes with end of file (at most limit bytes).
    std::vector<uint8_t> read_all(unsigned secondary, size_t limit = 2000000)
    {
        std::vector<uint8_t> out;
        while (out.size() < limit) {
            uint8_t b = 0;
            int r = vdrive_channel_read(vd, &b, secondary);
            if (r == 2) {
                break;
            }
            out.push_back(b);
            if (r != 0) {
                break;
            }
        }
        return out;
    }

    std::vector<uint8_t> load(const std::string &name, unsigned secondary = 0)
    {
        if (open(name, secondary) != 0) {
            return {};
        }
        auto data = read_all(secondary);
        vdrive_channel_close(vd, secondary);
        return data;
    }

    std::vector<uint8_t> block(int track, int sector)
    {
        std::vector<uint8_t> b(256);
        EXPECT_EQ(0, diskimage_read_block(&image, b.data(), static_cast<unsigned>(track),
                                          static_cast<unsigned>(sector)));
        return b;
    }

    void write_block(int track, int sector, const std::vector<uint8_t> &b)
    {
        EXPECT_EQ(0, diskimage_write_block(&image, b.data(), static_cast<unsigned>(track),
                                           static_cast<unsigned>(sector)));
    }

    // The directory entry of a file, or empty.
    std::vector<uint8_t> entry(const std::string &name)
    {
        vdrive_dir_start_search(vd, reinterpret_cast<const uint8_t *>(name.data()), static_cast<int>(name.size()), 0);
        const uint8_t *e = vdrive_dir_next_entry(vd);
        return e != nullptr ? std::vector<uint8_t>(e, e + 32) : std::vector<uint8_t>{};
    }

    int free_blocks() { return vdrive_bam_free_blocks(vd); }

    disk_image_handle image{};
    virtual_drive *vd = nullptr;

private:
    void attach_file(int unit)
    {
        image.device = DISK_IMAGE_DEVICE_FILE;
        image.read_only = read_only_;
        diskimage_media_create(&image);
        diskimage_set_name(&image, heap_copy(path_));
        EXPECT_EQ(0, diskimage_open(&image));
        vd = vdrive_record_new();
        vdrive_setup_unit(vd, unit);
        vdrive_attach_image(&image, unit, vd);
    }

    static char *heap_copy(const std::string &s)
    {
        char *p = static_cast<char *>(std::malloc(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }

    TempDir dir_;
    std::string path_;
    int read_only_ = 0;
};

// Bytes that look like a program: a load address and a counting pattern.
inline std::vector<uint8_t> program_bytes(size_t n, uint8_t salt = 1)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; i++) {
        p[i] = static_cast<uint8_t>(salt + i * 13 + (i >> 8));
    }
    if (n >= 2) {
        p[0] = 0x01;
        p[1] = 0x08;
    }
    return p;
}

} // namespace ktr::test
