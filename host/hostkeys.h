// Physical keys: the PC scan code (and extended flag) of every keyboard usage a back end reports, so
// that key messages carry what a PC keyboard sends whatever the host's own key numbering is.
#pragma once

namespace ktr {

struct hostkeys_scan {
    int scan;       // PC scan code, set 1
    bool extended;  // sent with the E0 prefix
};

// The scan code of a USB HID keyboard usage (the numbering SDL's scancodes use); {0, false} for a
// usage a PC keyboard does not have.
hostkeys_scan hostkeys_from_usage(int usage);

} // namespace ktr
