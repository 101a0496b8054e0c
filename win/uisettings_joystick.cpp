// The joystick settings dialog (devices, fire and autofire per port), the keyset definition and
// key-grab dialogs, and the exchange of the two ports' settings.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/resources.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;

// The controls of each port: device, fire button, autofire speed, autofire axis, autofire button.
struct port_ids {
    int device, fire, speed, axis, autofire;
};
// Index 0 belongs to port 1, so lookups by port number use port - 1.
constexpr port_ids port_controls[2] = {{214, 223, 219, 221, 225}, {215, 224, 220, 222, 226}};

// All rows are unbound: the device lists depend on the host and the other lists on the device, so
// the hooks load and store the values themselves.
constexpr uiset_row joystick_rows[] = {
    {0, K::group, "Joystick in port #&1"},
    {214, K::combo, "", B::none, "JoyDevice1"},
    {0, K::text, "Select fire button"},
    {223, K::combo, "", B::none, "JoyFire1Button"},
    {0, K::text, "Autofire &speed (1..32)"},
    {219, K::edit, "", B::none, "JoyAutofire1Speed"},
    {0, K::text, "Auto fire button settings"},
    {221, K::combo, "", B::none, "JoyAutofire1Axis"},
    {225, K::combo, "", B::none, "JoyAutofire1Button"},
    {0, K::group, "Joystick in port #&2"},
    {215, K::combo, "", B::none, "JoyDevice2"},
    {224, K::combo, "", B::none, "JoyFire2Button"},
    {220, K::edit, "", B::none, "JoyAutofire2Speed"},
    {222, K::combo, "", B::none, "JoyAutofire2Axis"},
    {226, K::combo, "", B::none, "JoyAutofire2Button"},
    {217, K::button, "Config Keyset &A", B::none, "KeySet1Fire"},
    {218, K::button, "Config Keyset &B", B::none, "KeySet2Fire"},
    {216, K::button, "&Calibrate Joystick(s)"},
};

// A device choice is stored as soon as it is made, so Cancel needs the earlier values.
// joystick_init fills this and joystick_cancel writes it back.
int devices_at_opening[2];

// Puts the port into the format's one %d: "JoyFire%dButton" and 2 give "JoyFire2Button". The
// buffer holds 39 characters, ample for the names used here; a longer one would be cut.
std::string port_setting(const char *format, int port)
{
    char name[40];
    std::snprintf(name, sizeof name, format, port);
    return name;
}

// Fills the lists that depend on the device and selects their settings (entries beyond a list's
// end are shown as none).
void fill_device_lists(hostui_dialog &d, int port, int device)
{
    const port_ids &ids = port_controls[port - 1];
    // Devices 0 to 3 are None, the numpad and the two keysets. Only numbers above 3 are host
    // joysticks with buttons and axes to ask for, so the others get just the first entry in each
    // list.
    std::vector<std::string> buttons = device > 3 ? joyhost_list_buttons(device) : std::vector<std::string>{};
    std::vector<std::string> axes = device > 3 ? joyhost_list_axes(device) : std::vector<std::string>{};
    // The fixed first entry stands for 0, and the host's first button or axis for 1. With two
    // buttons the list has three entries, so a stored 2 selects the second button and a stored 5
    // shows the first entry.
    auto fill = [&](int id, const char *first, const std::vector<std::string> &rest, const char *setting) {
        std::vector<std::string> items{first};
        items.insert(items.end(), rest.begin(), rest.end());
        const int v = uiset_fetch_int(port_setting(setting, port));
        // Counted before the list is moved into the dialog, because the range test in the next
        // statement still needs the number.
        const int n = static_cast<int>(items.size());
        d.set_items(id, std::move(items), v >= 0 && v < n ? v : 0);
    };
    fill(ids.fire, uiwin_text(997, "All buttons used as fire"), buttons, "JoyFire%dButton");
    fill(ids.axis, uiwin_text(1005, "numeric (see above)"), axes, "JoyAutofire%dAxis");
    fill(ids.autofire, uiwin_text(1013, "No button - Autofire disabled"), buttons, "JoyAutofire%dButton");
}

constexpr const char *no_calibration = "Calibrate is greyed: the host has no joystick calibration panel.";

void joystick_init(hostui_dialog &d, const uiset_page &)
{
    const std::string reason = d.text(UISET_REASON);
    // Adds the calibration note below a reason that is already there, so that neither text is
    // lost.
    d.set_text(UISET_REASON, reason.empty() ? std::string(no_calibration) : reason + "\n" + no_calibration);
    // The position in this list is the value of the device setting. These four must stay in front
    // in this order, so that the host's first joystick is 4 and the tests for a device above 3
    // hold.
    std::vector<std::string> devices{"None", uiwin_text(973, "Numpad + RCtrl"), uiwin_text(981, "Keyset A"),
                                     uiwin_text(989, "Keyset B")};
    for (const std::string &name : joyhost_list_devices()) {
        devices.push_back(name);
    }
    for (int port = 1; port <= 2; ++port) {
        const port_ids &ids = port_controls[port - 1];
        const int device = uiset_fetch_int(port_setting("JoyDevice%d", port));
        // Keeps the setting as it was read. A device number beyond the list is shown as None, yet
        // Cancel still puts the original number back.
        devices_at_opening[port - 1] = device;
        const int n = static_cast<int>(devices.size());
        d.set_items(ids.device, devices, device >= 0 && device < n ? device : 0);
        fill_device_lists(d, port, device);
        d.set_text(ids.speed, std::to_string(uiset_fetch_int(port_setting("JoyAutofire%dSpeed", port), 16)));
    }
}

// Fire, axis and autofire button need a host joystick, that is a list position above 3.
void joystick_enable(hostui_dialog &d, const uiset_page &)
{
    const bool there = uiset_setting_exists("JoyDevice1");
    for (const port_ids &ids : port_controls) {
        const bool host = there && d.selection(ids.device) > 3;
        d.set_enabled(ids.device, there);
        d.set_enabled(ids.fire, host);
        d.set_enabled(ids.axis, host);
        d.set_enabled(ids.autofire, host);
        // The typed speed counts only while the axis list is on its first entry, "numeric (see
        // above)". Choosing an axis greys the field.
        d.set_enabled(ids.speed, host && d.selection(ids.axis) == 0);
    }
    // Calibration belongs to a host joystick control panel this host does not have.
    d.set_enabled(216, false);
}


// The speed as the setting takes it: 1 to 32.
void clamp_speed(hostui_dialog &d, int id)
{
    // Text without a number gives 0, which the next line raises to 1. An empty field thus becomes
    // 1, and 99 becomes 32.
    long v = std::strtol(d.text(id).c_str(), nullptr, 10);
    v = v > 32 ? 32 : v < 1 ? 1 : v;
    d.set_text(id, std::to_string(v));
}

void joystick_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    for (int port = 1; port <= 2; ++port) {
        const port_ids &ids = port_controls[port - 1];
        if (control == ids.device && event == hostui_dialog_event::command) {
            const int device = d.selection(ids.device);
            if (device >= 0) {
                // Stored at once, before OK, which is why joystick_cancel exists.
                uiset_store_int(port_setting("JoyDevice%d", port), device);
                // For None, the numpad and the keysets the old entries stay in the lists, which
                // joystick_enable greys.
                if (device > 3) {
                    fill_device_lists(d, port, device);
                }
            }
        } else if (control == ids.speed && event == hostui_dialog_event::change) {
            // Digits only, as the field takes them.
            std::string digits;
            // Drops what is not a digit and keeps at most four digits, so "1a2" becomes "12". The
            // range 1 to 32 is left to joystick_apply, so that half-typed numbers are not changed
            // under the user's hands.
            for (char c : d.text(ids.speed)) {
                if (c >= '0' && c <= '9' && digits.size() < 4) {
                    digits += c;
                }
            }
            d.set_text(ids.speed, digits);
        }
    }
    if (event == hostui_dialog_event::command && (control == 217 || control == 218)) {
        // The keyset dialog stores its keys on its own OK. Cancelling the joystick dialog
        // afterwards does not undo them.
        uikeyset_dialog(d.owner, control == 217 ? 1 : 2);
    } else if (event == hostui_dialog_event::command && control == 216) {
        uiwin_error_box_plain(no_calibration);
    }
}

// Stores port 1 and then port 2, and stops at the first setting that is refused. Earlier ones stay
// stored.
bool joystick_apply(hostui_dialog &d, const uiset_page &)
{
    for (int port = 1; port <= 2; ++port) {
        const port_ids &ids = port_controls[port - 1];
        // Clamped in the field first and then read back, so the number shown and the number stored
        // are the same.
        clamp_speed(d, ids.speed);
        const int speed = static_cast<int>(std::strtol(d.text(ids.speed).c_str(), nullptr, 10));
        // A list without a selection counts as done and leaves its setting alone.
        const auto list = [&](int id, const char *format) {
            return d.selection(id) < 0 || uiset_store_int(port_setting(format, port), d.selection(id));
        };
        if (!list(ids.device, "JoyDevice%d") || !list(ids.fire, "JoyFire%dButton") ||
            !uiset_store_int(port_setting("JoyAutofire%dSpeed", port), speed) || !list(ids.axis, "JoyAutofire%dAxis") ||
            !list(ids.autofire, "JoyAutofire%dButton")) {
            return false;
        }
    }
    return true;
}

// Puts back the two devices alone, because the remaining settings of the ports are not written
// before joystick_apply.
void joystick_cancel(hostui_dialog &, const uiset_page &)
{
    for (int port = 1; port <= 2; ++port) {
        uiset_store_int(port_setting("JoyDevice%d", port), devices_at_opening[port - 1]);
    }
}
// The rows with id 0 are headings and plain texts without a setting, so the sheet has nothing to
// write besides what joystick_apply stores.
constexpr int written_by_hook[] = {0};

// ---- Keyset and key grab ----

struct key_slot {
    int button;
    int label;
    const char *suffix;
    int caption_id;
    const char *caption;
    const char *text;
};
// The control ids do not follow the order of the entries, so a slot is found by searching for its
// button and never by subtracting ids.
constexpr key_slot key_slots[9] = {
    {232, 241, "NorthWest", 901, "Press key for NorthWest", "No&rth West"},
    {233, 242, "North", 909, "Press key for North", "&North"},
    {234, 243, "NorthEast", 917, "Press key for NorthEast", "Nor&th East"},
    {231, 240, "East", 925, "Press key for East", "&East"},
    {229, 238, "SouthEast", 933, "Press key for SouthEast", "So&uth East"},
    {228, 237, "South", 941, "Press key for South", "&South"},
    {227, 236, "SouthWest", 949, "Press key for SouthWest", "S&outh West"},
    {230, 239, "West", 957, "Press key for West", "&West"},
    {235, 244, "Fire", 965, "Press key for Fire", "&Fire button"},
};

// The ids must match the button and label ids in key_slots. The labels start empty and are filled
// by show_keys.
constexpr hostui_control keyset_controls[] = {
    {232, K::button, "No&rth West"}, {241, K::text, ""}, {233, K::button, "&North"},      {242, K::text, ""},
    {234, K::button, "Nor&th East"}, {243, K::text, ""}, {231, K::button, "&East"},       {240, K::text, ""},
    {229, K::button, "So&uth East"}, {238, K::text, ""}, {228, K::button, "&South"},      {237, K::text, ""},
    {227, K::button, "S&outh West"}, {236, K::text, ""}, {230, K::button, "&West"},       {239, K::text, ""},
    {235, K::button, "&Fire button"}, {244, K::text, ""}, {HOSTUI_IDOK, K::default_button, "OK"},
    {HOSTUI_IDCANCEL, K::button, "Cancel"},
};
constexpr hostui_dialog_template keyset_template{185, "Configure Keyset", keyset_controls};
constexpr hostui_dialog_template keygrab_template{193, "Press key", {}};

struct keyset_state {
    int keyset = 1;
    // A working copy of the key codes. Key grabs change it, and the settings are written only when
    // OK is pressed, so Cancel drops the changes by leaving it unused.
    std::array<int, 9> codes{};
    // Index of the slot that waits for a key, set by keyset_proc just before it opens the grab
    // dialog.
    int grabbing = 0;
};
// Shared by the keyset dialog and the grab dialog it opens, since both run with a null context
// pointer. There is one copy, so two keyset dialogs cannot be open side by side.
keyset_state keyset;

// Takes the first key pressed as the answer and closes. Closing the window without a key leaves
// the slot's old code in place.
void keygrab_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *)
{
    if (event == hostui_dialog_event::init) {
        const key_slot &s = key_slots[keyset.grabbing];
        d.caption = uiwin_text(s.caption_id, s.caption);
    } else if (event == hostui_dialog_event::key) {
        // The usage of the key pressed; extended keys have codes of their own, Escape means no key.
        int code = keyfeed_code(hostui_key_of_usage(control, true));
        // Code 1 is Escape. It becomes 0, the code for no key, so Escape clears a slot and cannot
        // itself be assigned.
        if (code == 1) {
            code = 0;
        }
        keyset.codes[static_cast<std::size_t>(keyset.grabbing)] = code;
        d.end(HOSTUI_IDOK);
    } else if (event == hostui_dialog_event::close) {
        d.end(HOSTUI_IDCANCEL);
    }
}

// Rewrites the nine labels from the working copy, so it has to run after any change to the codes.
void show_keys(hostui_dialog &d)
{
    for (std::size_t i = 0; i < 9; ++i) {
        d.set_text(key_slots[i].label, kbdhost_key_name(keyset.codes[i]));
    }
}

void keyset_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *)
{
    // Builds names such as "KeySet2North" from the keyset number and the slot's suffix, for
    // loading and storing alike.
    const auto setting = [](std::size_t i) {
        return "KeySet" + std::to_string(keyset.keyset) + key_slots[i].suffix;
    };
    if (event == hostui_dialog_event::init) {
        d.caption = keyset.keyset == 1 ? uiwin_text(1173, "Configure Keyset A") : uiwin_text(1181, "Configure Keyset B");
        for (std::size_t i = 0; i < 9; ++i) {
            // Codes from the settings file are outside input: a code no key has shows as no key.
            const int code = uiset_fetch_int(setting(i));
            // The range test also protects show_keys, which passes these codes on to look up the
            // key names.
            keyset.codes[i] = code >= 0 && code < KBDHOST_NUM_CODES ? code : 0;
        }
        show_keys(d);
        return;
    }
    if (event == hostui_dialog_event::close || (event == hostui_dialog_event::command && control == HOSTUI_IDCANCEL)) {
        d.end(HOSTUI_IDCANCEL);
        return;
    }
    if (event != hostui_dialog_event::command) {
        return;
    }
    if (control == HOSTUI_IDOK) {
        for (std::size_t i = 0; i < 9; ++i) {
            if (!uiset_store_int(setting(i), keyset.codes[i])) {
                // When a code is refused the dialog stays open. The slots before it have already
                // been stored.
                return;
            }
        }
        d.end(HOSTUI_IDOK);
        return;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        if (key_slots[i].button == control) {
            keyset.grabbing = static_cast<int>(i);
            // The grab dialog has to finish before the labels are refreshed below, as it writes
            // its result into the working copy.
            hostui_run_dialog(d.owner, keygrab_template, keygrab_proc, nullptr);
            show_keys(d);
        }
    }
}

} // namespace

void uikeyset_dialog(int owner, int which)
{
    // Any number other than 2 means keyset 1. This is set before the dialog runs, because its init
    // event uses it to pick the caption and the settings.
    keyset.keyset = which == 2 ? 2 : 1;
    hostui_run_dialog(owner, keyset_template, keyset_proc, nullptr);
}

void uijoystick_settings_dialog(int owner)
{
    const uiset_page page{"", joystick_rows, 0,
                          {joystick_init, nullptr, joystick_event, joystick_enable, joystick_apply, joystick_cancel},
                          written_by_hook};
    uiset_run(owner, "Joystick Settings", {&page, 1}, 177);
}

// Swaps the settings themselves, outside any dialog. Device, fire button and the autofire settings
// move together, so a joystick keeps its buttons and speed on the other port.
void uijoystick_swap_ports()
{
    static constexpr const char *pairs[][2] = {
        {"JoyDevice1", "JoyDevice2"},
        {"JoyFire1Button", "JoyFire2Button"},
        {"JoyAutofire1Speed", "JoyAutofire2Speed"},
        {"JoyAutofire1Axis", "JoyAutofire2Axis"},
        {"JoyAutofire1Button", "JoyAutofire2Button"},
    };
    for (const auto &p : pairs) {
        // A pair is skipped unless both settings exist, so that one port's value is never copied
        // without the other's coming back.
        if (!uiset_setting_exists(p[0]) || !uiset_setting_exists(p[1])) {
            continue;
        }
        // Both values are read before either is written. With devices 2 and 4, port 1 ends up with
        // 4 and port 2 with 2.
        const int a = uiset_fetch_int(p[0]);
        const int b = uiset_fetch_int(p[1]);
        resource_assign_int(p[0], b);
        resource_assign_int(p[1], a);
    }
}

} // namespace ktr
