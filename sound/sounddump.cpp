// "dump" sound device: a text file of every sound register store, with the engine state once per frame.
#include <cstdio>

#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// Turns each register store into a text line of clock, address and value, in decimal, and appends
// the state text handed over at a flush. The callbacks share one file, so stores and flushes need
// a successful init first; close resets the pointer, which makes a second close do nothing.
std::FILE *dump_fd = nullptr;

int dump_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    *channels = 1;
    if (dump_fd != nullptr) {
        std::fclose(dump_fd);
    }
    dump_fd = std::fopen(param != nullptr ? param : "zelksnd.sid", "wb");
    return dump_fd == nullptr ? 1 : 0;
}

// Samples are accepted and dropped, since the output comes from dump_dump and dump_flush.
int dump_write(std::int16_t *pbuf, std::size_t nr)
{
    return 0;
}

int dump_dump(std::uint16_t addr, std::uint8_t byte, CLOCK clks)
{
    return std::fprintf(dump_fd, "%u %d %d\n", static_cast<unsigned>(clks), addr, byte) < 0 ? 1 : 0;
}

int dump_flush(char *state)
{
    // A null state adds no text, but the file is still flushed.
    if (state != nullptr && std::fputs(state, dump_fd) == EOF) {
        return 1;
    }
    return std::fflush(dump_fd) != 0 ? 1 : 0;
}

void dump_close()
{
    if (dump_fd != nullptr) {
        std::fclose(dump_fd);
        dump_fd = nullptr;
    }
}

sound_output_device dump_device = {
    "dump", dump_init, dump_write, dump_dump, dump_flush, nullptr, dump_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_dump_device()
{
    return sound_add_device(&dump_device);
}

} // namespace ktr
