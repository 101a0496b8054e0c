// Sound output devices: each registers its static `sound_output_device` record with the sound core.
#pragma once

namespace ktr {

struct sound_output_device;

// Live playback on the host's sound card ("dx" and "wmm"), in a library of its own that only the
// programs with windows link: they hand sound_init_host_devices to sound_set_host_devices_init.
int sound_init_dx_device();
int sound_init_wmm_device();
void sound_init_host_devices();
void sound_set_host_devices_init(void (*init)());
// The text shown for a playback error code of the "dx" device ("Whadda hell?!" for unknown codes).
const char *sound_dx_error_text(unsigned int code);

// Devices that discard the samples.
int sound_init_dummy_device();
int sound_init_speed_device();
// Whether the device is one of those, which hear nothing of what they are given.
bool sound_device_discards(const sound_output_device *device);

// Recording to files.
int sound_init_fs_device();
int sound_init_dump_device();
int sound_init_wav_device();
int sound_init_voc_device();
int sound_init_iff_device();
int sound_init_aiff_device();

} // namespace ktr
