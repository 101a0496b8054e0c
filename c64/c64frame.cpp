// The frame-end work and the timing hand-on of the C64 and the C64DTV.
#include "c64/c64frame.h"

#include "core/clkguard.h"
#include "core/dma.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/zfile.h"
#include "drive/drive.h"
#include "media/autostart.h"
#include "media/iecdevice.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "video/screenshot.h"

namespace ktr {

// Does the work due once per frame and spreads machine_timing to the parts that count by its
// clock, line and frame figures. A change of video standard fills that shared record first, hands
// it on second and requests the hard reset last, so the new figures are in place when the reset is
// asked for.
void c64_frame_work()
{
    drive_run_on_frame();
    zfile_pack_due();
    network_per_frame();
    autostart_frame_step();
    screenshot_add_frame();
    clock_guard_check(maincpu_clock_guard);
}

void c64_hand_on_timing(int border_mode)
{
    framesync_set_machine_timing(machine_timing.refresh_rate, static_cast<int>(machine_timing.cycles_per_second));
    sound_set_timing(machine_timing.cycles_per_second, machine_timing.cycles_per_frame);
    dma_set_line_timing(static_cast<int>(machine_timing.cycles_per_line),
                        static_cast<int>(machine_timing.lines_per_frame));
    sid_pass_clock_to_hardware(static_cast<long>(machine_timing.cycles_per_second));
    drive_set_host_clock(machine_timing.cycles_per_second);
    iecdevice_set_clock_rate(static_cast<long>(machine_timing.cycles_per_second));
    // Without a guard the step is skipped here, and one created later does not get its step from
    // this call.
    if (maincpu_clock_guard) {
        clock_guard_set_step(maincpu_clock_guard, machine_timing.cycles_per_frame);
    }
    vicii_change_timing(&machine_timing, border_mode);
}

void c64_change_timing_by(const c64_timing_model &model, log_handle log, int value)
{
    // Both start at 0, so a split that leaves one untouched still yields a defined value.
    int standard = 0;
    int border = 0;
    model.split(value, &standard, &border);
    // A failure does not end the change: the record is handed on again with the new border mode,
    // and the reset still follows.
    if (!model.timing_for_standard(standard, &machine_timing)) {
        log_write_error(log, "Unknown machine timing.");
    }
    c64_hand_on_timing(border);
    machine_request_reset(MACHINE_RESET_MODE_HARD);
}

} // namespace ktr
