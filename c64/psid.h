// Tune player: PSID/RSID files, the relocatable player driver placed in free memory, the tune
// start at every reset, the played-frames counter, and the tune-player settings and options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktr {

// PSID flags.
inline constexpr unsigned PSID_FLAG_MUS = 0x01;      // a SIDPLAYER MUS file
inline constexpr unsigned PSID_FLAG_PLAYSID = 0x02;  // PlaySID-specific
inline constexpr unsigned PSID_CLOCK_SHIFT = 2;      // bits 2-3: 1 PAL, 2 NTSC
inline constexpr unsigned PSID_MODEL_SHIFT = 4;      // bits 4-5: 1 MOS6581, 2 MOS8580

// The loaded tune, as read from its file.
struct psid_record {
    std::uint16_t version = 0;
    std::uint16_t data_offset = 0;
    std::uint16_t load_addr = 0;
    std::uint16_t init_addr = 0;
    std::uint16_t play_addr = 0;
    std::uint16_t songs = 0;
    std::uint16_t start_song = 0;
    std::uint32_t speed = 0; // bit n: song n + 1 uses the CIA timer
    char name[32] = {};
    char author[32] = {};
    char copyright[32] = {};
    std::uint16_t flags = 0;
    std::uint8_t start_page = 0;
    std::uint8_t max_pages = 0;
    std::uint16_t reserved = 0;
    std::uint32_t data_size = 0; // up to 65536, so it needs more than 16 bits
    std::vector<std::uint8_t> data;
    std::uint32_t frames_played = 0;
};

// The user interface's tune display (name, author, copyright, sync, model, interrupt, tune,
// default tune, number of tunes, seconds); null without one. Console mode logs the lines instead.
using psid_tune_display_fn = void (*)(const char *name, const char *author, const char *copyright, const char *sync,
                                      const char *model, const char *irq, int tune, int default_tune, int tunes,
                                      int seconds);
extern psid_tune_display_fn psid_tune_display;

// The loaded tune, or null.
const psid_record *psid_current();

// Reads and checks the file (through the compressed-file layer). 0, or -1 with the reason on the
// "Tunex" log and no tune loaded.
int psid_load_file(const char *path);
// Places the driver and the tune's data in RAM (machine init in tune-player mode).
void psid_install_driver();
// Plants the cartridge signature that makes the Kernal's reset enter the driver (every reset).
void psid_start_tune();
// Counts one frame; the frames played (0 without a tune).
std::uint32_t psid_frame_counter_step();

// -1 drops the loaded tune; the tune number otherwise (0: the file's start song).
void psid_set_tune(int tune);
int psid_tune_setter(int tune, void *param);
int psid_keepenv_setter(int flag, void *param);
int psid_register_resources();
int psid_register_options();

// Relocates an o65 image's text segment to the address: the image becomes the relocated text
// segment, *length its length. 1, or 0 for an image that is not a sound relocatable o65 file.
int o65_relocate(std::vector<std::uint8_t> *image, std::size_t *length, unsigned address);

// The player driver's o65 image, assembled by the build.
extern const std::uint8_t psid_driver_image[];
extern const std::size_t psid_driver_image_size;

} // namespace ktr
