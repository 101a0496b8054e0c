// Benchmark of the C64 in warp mode with the window open: the machine, frame synchronisation and
// the window's per-frame work (input poll, present, message pump) on SDL's dummy video driver.
#include "c64/c64.h"
#include "c64/c64resources.h"
#include "c64/joystick.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "host/winhost.h"
#include "tests/support/machine_session.h"
#include "video/video_render.h"
#include "win/joyhost.h"
#include "win/uiframe.h"
#include "win/uires.h"
#include "win/uiwin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ktr;

int frames_left = 0;

void count_frame()
{
    hosttime_dispatch_events();
    if (--frames_left <= 0) {
        maincpu_loop_request_exit();
    }
}

bool bring_up()
{
    static int state = 0;  // 0 not tried, 1 up, -1 failed
    if (state != 0) {
        return state > 0;
    }
    state = -1;
    setenv("SDL_VIDEODRIVER", "dummy", 0);  // a driver chosen by the caller stays
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string roms = std::string(KTR_SHARED_DIR) + "/roms/cbm";
    static test::machine_session session;
    // Without sound: an engine that cannot open would stop the run at its error box.
    if (!session.open(c64_machine_ops, roms, false, {"+sound"})) {
        return false;
    }
    // The video chip's canvas opened the window.
    if (uiwin_window_count() == 0) {
        return false;
    }
    framesync_host host = framesync_get_host();
    host.pump_messages = count_frame;
    framesync_set_host(host);
    maincpu_loop_start();
    state = 1;
    return true;
}

void BM_WarpWithWindow(benchmark::State &state)
{
    if (!bring_up()) {
        state.SkipWithError("cannot start the machine (ROMs in the shared folder, SDL dummy video)");
        return;
    }
    constexpr int frames = 500;  // about ten emulated seconds
    for (auto _ : state) {
        frames_left = frames;
        maincpu_loop_run();
    }
    const double emulated = static_cast<double>(state.iterations()) * frames * machine_timing.cycles_per_frame /
                            machine_timing.cycles_per_second;
    // Emulated seconds per host second: the times-real-time figure.
    state.counters["x_real_time"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WarpWithWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
