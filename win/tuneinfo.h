// Tune-player information: what the tune player reports of the PSID tune it plays (name, author,
// release line, video timing, SID model, tune numbers) becomes one line each on the default log and
// in the canvas window's status text.
#pragma once

#include <string>
#include <vector>

namespace ktr {

void tuneinfo_init();
void tuneinfo_name(const char *text);
void tuneinfo_author(const char *text);
void tuneinfo_release_line(const char *text);
// -1 is PAL; any other value NTSC.
void tuneinfo_sync(int video_standard);
// Non-zero: MOS8580; 0: MOS6581.
void tuneinfo_sid_model(int model_flag);
void tuneinfo_default_tune(int number);
void tuneinfo_current_tune(int number);
void tuneinfo_tune_count(int number);
// Play time and interrupt source have no output on this host.
void tuneinfo_display_time(int seconds);
void tuneinfo_display_irq(const char *text);

// The tune player's display hook: reports one tune through the calls above.
void uiwin_tune_display(const char *name, const char *author, const char *copyright, const char *sync,
                        const char *model, const char *irq, int tune, int default_tune, int tunes, int seconds);

// The lines shown for the current tune, in report order.
const std::vector<std::string> &tuneinfo_lines();

} // namespace ktr
