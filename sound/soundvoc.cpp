// "voc" sound device: Creative Voice File recording, 16-bit signed little-endian samples in data blocks.
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// A block's length field has 24 bits; a block is closed well before its data could outgrow it.
constexpr std::uint32_t VOC_BLOCK_LIMIT = 0x6FBFFF;

std::FILE *voc_fd = nullptr;
std::uint32_t samples;  // values in the current block
long block_pos;         // file position of the current block's type byte
bool first_block;       // the current block is the type-9 block with the sound parameters

void put_u24_le(std::uint8_t *bytes, std::uint32_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
}

// Writes the current block's length into its header; the stream is left at the end of the file.
int finish_block()
{
    std::uint8_t field[3];
    put_u24_le(field, (first_block ? 12 : 0) + 2 * samples);
    if (std::fseek(voc_fd, block_pos + 1, SEEK_SET) != 0 || std::fwrite(field, 1, 3, voc_fd) != 3) {
        return 1;
    }
    return std::fseek(voc_fd, 0, SEEK_END) != 0 ? 1 : 0;
}

int voc_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    if (voc_fd != nullptr) {
        std::fclose(voc_fd);
    }
    voc_fd = std::fopen(param != nullptr ? param : "zelksnd.voc", "wb");
    if (voc_fd == nullptr) {
        return 1;
    }
    samples = 0;

    std::uint8_t header[26];
    std::memcpy(header, "Creative Voice File\x1A", 20);
    util_put_u16_le(header + 20, 0x001A);
    util_put_u16_le(header + 22, 0x0114);
    util_put_u16_le(header + 24, 0x111F);
    if (std::fwrite(header, 1, sizeof header, voc_fd) != sizeof header) {
        std::fclose(voc_fd);
        voc_fd = nullptr;
        return 1;
    }

    block_pos = 26;
    first_block = true;
    std::uint8_t block[16] = {};
    block[0] = 9;
    put_u24_le(block + 1, 12);
    util_put_u32_le(block + 4, static_cast<std::uint32_t>(*speed));
    block[8] = 16;
    block[9] = static_cast<std::uint8_t>(*channels);
    util_put_u16_le(block + 10, 4);
    return std::fwrite(block, 1, sizeof block, voc_fd) == sizeof block ? 0 : 1;
}

int voc_write(std::int16_t *pbuf, std::size_t nr)
{
    if (samples + 2 * nr > VOC_BLOCK_LIMIT) {
        if (finish_block()) {
            return 1;
        }
        block_pos = std::ftell(voc_fd);
        first_block = false;
        std::uint8_t block[4] = {2, 0, 0, 0};
        if (std::fwrite(block, 1, sizeof block, voc_fd) != sizeof block) {
            return 1;
        }
        samples = 0;
    }
    std::uint8_t bytes[512];
    for (std::size_t done = 0; done < nr;) {
        std::size_t n = nr - done < sizeof bytes / 2 ? nr - done : sizeof bytes / 2;
        for (std::size_t i = 0; i < n; i++) {
            util_put_u16_le(bytes + 2 * i, static_cast<std::uint16_t>(pbuf[done + i]));
        }
        std::size_t written = std::fwrite(bytes, 2, n, voc_fd);
        samples += static_cast<std::uint32_t>(written);
        if (written != n) {
            return 1;
        }
        done += n;
    }
    return 0;
}

void voc_close()
{
    if (voc_fd == nullptr) {
        return;
    }
    finish_block();
    std::fclose(voc_fd);
    voc_fd = nullptr;
}

sound_output_device voc_device = {
    "voc", voc_init, voc_write, nullptr, nullptr, nullptr, voc_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_voc_device()
{
    return sound_add_device(&voc_device);
}

} // namespace ktr
