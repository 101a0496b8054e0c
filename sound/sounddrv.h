// Sound output devices: each registers its static `sound_output_device` record with the sound core.
#pragma once

namespace ktr {

// Live playback on the host's sound card.
int sound_init_dx_device();
int sound_init_wmm_device();
// The text shown for a playback error code of the "dx" device ("Whadda hell?!" for unknown codes).
const char *sound_dx_error_text(unsigned int code);

// Devices that discard the samples.
int sound_init_dummy_device();
int sound_init_speed_device();

// Recording to files.
int sound_init_fs_device();
int sound_init_dump_device();
int sound_init_wav_device();
int sound_init_voc_device();
int sound_init_iff_device();
int sound_init_aiff_device();

} // namespace ktr
