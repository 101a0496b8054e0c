// "dummy" and "speed" sound devices: they take the samples and discard them.
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

int discard_write(std::int16_t *pbuf, std::size_t nr)
{
    return 0;
}

sound_output_device dummy_device = {
    "dummy", nullptr, discard_write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
};

sound_output_device speed_device = {
    "speed", nullptr, discard_write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
};

} // namespace

int sound_init_dummy_device()
{
    return sound_add_device(&dummy_device);
}

int sound_init_speed_device()
{
    return sound_add_device(&speed_device);
}

bool sound_device_discards(const sound_output_device *device)
{
    return device == &dummy_device || device == &speed_device;
}

} // namespace ktr
