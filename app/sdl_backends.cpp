// The display and live-sound back ends of the programs with windows: SDL2 for both.
#include "app/sdl_backends.h"

#include "host/hostui.h"
#include "host/hostui_sdl.h"
#include "sound/sounddrv.h"

namespace ktr {

void sdl_backends_install()
{
    hostui_set_display_opener(hostui_sdl_create);
    sound_set_host_devices_init(sound_init_host_devices);
}

} // namespace ktr
