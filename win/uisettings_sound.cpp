// The SID settings sheet (engine, model, filters, stereo SID, resampling options, HardSID devices),
// the sound settings dialog and the sound recording dialog.
#include <cctype>
#include <string>

#include "core/machine.h"
#include "core/resources.h"
#include "sound/sidhw.h"
#include "win/statusbar.h"
#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;
// Short names for the write times in the row and page tables. The hooks that grey controls read
// the stored settings through uiset_fetch_int, not the controls, so greying follows what has been
// stored.
constexpr uiset_when NOW = uiset_when::now;
constexpr uiset_when LEAVE = uiset_when::leave;

// ---- SID sheet ----

constexpr const char *engine_names[] = {"Fast SID", "ExactSID", "Catweasel MK3", "HardSID"};
constexpr const char *model_names[] = {"6581 (old)", "8580 (new)", "8580 + digi boost", "6581R4 (unimplemented)", "DTV"};

// The stereo SID's addresses: $D420-$D4E0, then $D500-$D7E0 and $DE00-$DFE0 in steps of $20.
constexpr auto stereo_addresses = [] {
    // The size must match the loops below: page $D4 gives 7 addresses ($20 to $E0) and the other
    // five pages give 8, so 7 + 40 = 47. A longer page list would write past the end, which a
    // constant expression refuses to compile; a shorter one would leave zero entries in the list.
    std::array<int, 47> a{};
    constexpr int pages[] = {0xD4, 0xD5, 0xD6, 0xD7, 0xDE, 0xDF};
    std::size_t n = 0;
    for (int page : pages) {
        // Page $D4 starts at $20 because $D400 is the first SID's own base.
        for (int offset = page == 0xD4 ? 0x20 : 0; offset <= 0xE0; offset += 0x20) {
            a[n++] = page * 256 + offset;
        }
    }
    return a;
}();

// The C64DTV's SID sheet has no second SID.
bool no_second_sid()
{
    // Asked first by the General page's init, enable and leave hooks, so that they agree on
    // leaving controls 314 and 318 alone; the HardSID page uses it for the right device.
    return !uiwin_machine_ui().stereo_sid;
}

// The two stereo rows are bound to none: sid_general_init loads them and sid_general_leave stores
// them. The address format shows 54304 as $D420.
constexpr uiset_row sid_general_rows[] = {
    {309, K::group, "SID Engine"},
    {315, K::combo, "", B::list_index, "SidEngine", 0, {}, engine_names, nullptr, 0, 0, NOW},
    {310, K::group, "SID Model"},
    {313, K::combo, "", B::list_index, "SidModel", 0, {}, model_names, nullptr, 0, 0, NOW},
    {311, K::group, "SID Stereo"},
    {314, K::check, "Stereo SID at", B::none, "SidStereo"},
    {318, K::combo, "", B::none, "SidStereoAddressStart", 0, stereo_addresses, {}, "$%04X"},
    {312, K::check, "SID Filters", B::check, "SidFilters"},
};

// Loads the two stereo controls by hand. Without a second SID it blanks the check's label and
// empties the address list instead.
void sid_general_init(hostui_dialog &d, const uiset_page &)
{
    if (no_second_sid()) {
        d.set_text(314, "");
        d.set_items(318, {});
        return;
    }
    d.set_check(314, uiset_fetch_int("SidStereo") != 0 ? 1 : 0);
    const int start = uiset_fetch_int("SidStereoAddressStart");
    // Stays -1 when the stored address is not one of the 47. sid_general_leave then keeps that
    // address instead of replacing it.
    int selection = -1;
    for (std::size_t i = 0; i < stereo_addresses.size(); ++i) {
        if (stereo_addresses[i] == start) {
            selection = static_cast<int>(i);
        }
    }
    d.set_selection(318, selection);
}

void sid_general_enable(hostui_dialog &d, const uiset_page &)
{
    if (no_second_sid()) {
        d.set_enabled(314, false);
        d.set_enabled(318, false);
    } else {
        // This can only take enabling away. After SidStereo is turned on, the box comes back only
        // if its enabled state was set anew before this hook runs.
        d.set_enabled(318, d.enabled(318) && uiset_fetch_int("SidStereo") != 0);
    }
}

// The stereo check acts at once rather than on leaving the page, because the address box here and
// the right device on the HardSID page are greyed by the stored SidStereo.
void sid_general_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (control == 314 && event == hostui_dialog_event::command && !no_second_sid() && uiset_setting_exists("SidStereo")) {
        resource_flip_bool("SidStereo", nullptr);
        // The check is drawn from the setting read back, so it shows the real value even if the
        // flip was refused.
        d.set_check(314, uiset_fetch_int("SidStereo") != 0 ? 1 : 0);
    }
}

// Stores the check first and the address second. A false result from either store is passed on,
// and a failed first store leaves the address untouched.
bool sid_general_leave(hostui_dialog &d, const uiset_page &)
{
    if (no_second_sid()) {
        return true;
    }
    if (!uiset_store_int("SidStereo", d.check(314) != 0 ? 1 : 0)) {
        return false;
    }
    const int sel = d.selection(318);
    // No selection counts as success, so an address outside the list does not keep the user on the
    // page.
    return sel < 0 || uiset_store_int("SidStereoAddressStart", stereo_addresses[static_cast<std::size_t>(sel)]);
}

constexpr const char *sampling_names[] = {"fast", "interpolating", "resampling", "fast resampling"};
constexpr uiset_row sid_exact_rows[] = {
    {321, K::group, "ExactSID options"},
    {322, K::text, "Sample method"},
    {316, K::combo, "", B::list_index, "SidExactSampling", 0, {}, sampling_names},
    {323, K::text, "Passband (0-90%)"},
    {317, K::edit, "", B::number, "SidExactPassband", 3, {}, {}},
};

void sid_exact_enable(hostui_dialog &d, const uiset_page &)
{
    // Engine 1 is ExactSID's place in engine_names; reordering that table would break this test.
    const bool on = uiset_fetch_int("SidEngine") == 1;
    d.set_enabled(316, on && d.enabled(316));
    d.set_enabled(317, on && d.enabled(317));
}

constexpr uiset_row sid_hardsid_rows[] = {
    {324, K::group, "Device selection"},
    {325, K::text, "Left/Main device"},
    {319, K::combo, "", B::list_index, "SidHardSIDMain"},
    {326, K::text, "Right device"},
    {320, K::combo, "", B::list_index, "SidHardSIDRight"},
};

// Builds both lists from the devices found now, since the rows carry no texts. With two devices
// the entries are "0" and "1", and a stored 2 gives no selection; with no devices both lists are
// empty.
void sid_hardsid_init(hostui_dialog &d, const uiset_page &)
{
    std::vector<std::string> numbers;
    for (int i = 0; i < hardsid_count_devices(); ++i) {
        numbers.push_back(std::to_string(i));
    }
    for (int id : {319, 320}) {
        const int v = uiset_fetch_int(id == 319 ? "SidHardSIDMain" : "SidHardSIDRight");
        d.set_items(id, numbers, v >= 0 && v < static_cast<int>(numbers.size()) ? v : -1);
    }
}

void sid_hardsid_enable(hostui_dialog &d, const uiset_page &)
{
    // Engine 3 is HardSID's place in engine_names. The main device needs that engine and at least
    // one device; the right one also needs the stereo SID to exist and be switched on.
    const bool main = uiset_fetch_int("SidEngine") == 3 && hardsid_count_devices() > 0;
    const bool stereo = !no_second_sid() && uiset_fetch_int("SidStereo") != 0;
    d.set_enabled(319, main && d.enabled(319));
    d.set_enabled(320, main && stereo && d.enabled(320));
}

// ---- Sound settings ----

constexpr int rate_values[] = {8000, 11025, 22050, 44100, 48000, 96000};
constexpr int buffer_values[] = {100, 150, 200, 250, 300, 350};
constexpr const char *oversample_names[] = {"None", "2x", "4x", "8x"};
// Runs parallel to adjust_names: value 0 is shown as "Flexible", 1 as "Adjusting" and 2 as
// "Exact".
constexpr int adjust_values[] = {0, 1, 2};
constexpr const char *adjust_names[] = {"Flexible", "Adjusting", "Exact"};

constexpr uiset_row sound_rows[] = {
    {249, K::radio, "SDL audio"},
    {250, K::radio, "SDL audio, paced by the sound card"},
    {0, K::text, "Sample &Frequency :"},
    {245, K::combo, "", B::list_value, "SoundSampleRate", 0, rate_values, {}, "%d Hz", 0, 3},
    {0, K::text, "Sound Buffer &Size :"},
    {246, K::combo, "", B::list_value, "SoundBufferSize", 0, buffer_values, {}, "%d msec", 0, 5},
    {0, K::text, "&Oversampling Factor :"},
    {247, K::combo, "", B::list_index, "SoundOversample", 0, {}, oversample_names},
    {0, K::text, "Synchronization &Method :"},
    {248, K::combo, "", B::list_value, "SoundSpeedAdjustment", 0, adjust_values, adjust_names, nullptr, 0, 0},
};
// Differs from the order of the rows: the synchronization method (248) comes before the
// oversampling factor (247). The radio buttons are absent because sound_event stores the device
// name when they are clicked.
constexpr int sound_order[] = {245, 246, 248, 247};

bool equal_nocase(const std::string &a, const char *b)
{
    std::string lb(b);
    if (a.size() != lb.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which a plain char above 127
        // can become.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(lb[i]))) {
            return false;
        }
    }
    return true;
}

// Any device name other than "wmm", whatever its case, shows as the first radio button, an empty
// name included.
void sound_init(hostui_dialog &d, const uiset_page &)
{
    const bool wmm = equal_nocase(uiset_fetch_string("SoundDeviceName"), "wmm");
    d.set_check(249, wmm ? 0 : 1);
    d.set_check(250, wmm ? 1 : 0);
}

void sound_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command || (control != 249 && control != 250)) {
        return;
    }
    // Both buttons are set together, so one is on and the other off after a click. The status text
    // follows only when the device name could be stored.
    d.set_check(249, control == 249 ? 1 : 0);
    d.set_check(250, control == 250 ? 1 : 0);
    if (uiset_store_string("SoundDeviceName", control == 249 ? "dx" : "wmm")) {
        uiwin_post_status_text(control == 249 ? uiwin_text(1141, "Sound driver: SDL audio")
                                              : uiwin_text(1149, "Sound driver: SDL audio, paced by the sound card"),
                               1);
    }
}

void sound_enable(hostui_dialog &d, const uiset_page &)
{
    const bool there = uiset_setting_exists("SoundDeviceName");
    d.set_enabled(249, there);
    d.set_enabled(250, there);
}

// ---- Sound recording ----

constexpr const char *record_formats[] = {"AIFF", "IFF", "VOC", "WAV"};
// Runs parallel to record_formats, so entry 2, "VOC", gives "voc". The same word is stored as the
// device name and used as the file's extension.
constexpr const char *record_devices[] = {"aiff", "iff", "voc", "wav"};
constexpr uiset_row record_rows[] = {
    {710, K::text, "Sound Record Format"},
    {711, K::combo, "", B::none, "SoundRecordDeviceName", 0, {}, record_formats},
    {712, K::text, "&Sound Record File"},
    {713, K::button, "Browse..."},
    {714, K::edit, "", B::none, "SoundRecordDeviceArg"},
};

void record_init(hostui_dialog &d, const uiset_page &)
{
    // The format starts at WAV each time the page is set up; the stored device name is not
    // consulted.
    d.set_selection(711, 3);
    d.set_text(714, uiset_fetch_string("SoundRecordDeviceArg"));
}

void record_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::command && control == 713) {
        dlglib_choose_file_into(d, "Select Sound Record File", FILTER_ALL, DLGLIB_SAVE, 714);
    }
}

// The name with "." and the extension unless it ends so already (case ignored).
std::string with_extension(std::string name, const char *extension)
{
    const std::string dotted = std::string(".") + extension;
    // The length test comes first because the subtraction would wrap round for a short name and
    // substr would throw. With "wav", "tune" becomes "tune.wav", "tune.WAV" stays as it is and
    // "tune.voc" becomes "tune.voc.wav".
    if (name.size() < dotted.size() || !equal_nocase(name.substr(name.size() - dotted.size()), dotted.c_str())) {
        name += dotted;
    }
    return name;
}

bool record_apply(hostui_dialog &d, const uiset_page &)
{
    const int sel = d.selection(711);
    // A missing or unknown selection falls back to "wav".
    const char *device = record_devices[sel >= 0 && sel < 4 ? sel : 3];
    // The cut to 259 characters comes before the extension is added, so the stored name can reach
    // 264 with ".aiff".
    const std::string name = with_extension(d.text(714).substr(0, 259), device);
    // The order matters: the record device is cleared first, so the file name changes while no
    // device is named. Then the device is named and sound is switched on. The first failure ends
    // the chain, and what was stored before it stays.
    if (!uiset_store_string("SoundRecordDeviceName", "") || !uiset_store_string("SoundRecordDeviceArg", name) ||
        !uiset_store_string("SoundRecordDeviceName", device) || !uiset_store_int("Sound", 1)) {
        return false;
    }
    uiwin_post_status_text(uiwin_text(1397, "Sound Recording started..."), 1);
    return true;
}

} // namespace

void uisid_settings_sheet(int owner)
{
    // Each page brings its own hooks. The ExactSID and HardSID pages have no leave hook because
    // their rows are bound to their settings, unlike the stereo pair on the General page.
    const uiset_page pages[] = {
        {uiwin_text(1595, "General"),
         sid_general_rows,
         0,
         {sid_general_init, nullptr, sid_general_event, sid_general_enable, sid_general_leave, nullptr},
         {},
         "OK",
         LEAVE},
        {"ExactSID", sid_exact_rows, 0, {nullptr, nullptr, nullptr, sid_exact_enable, nullptr, nullptr}, {}, "OK", LEAVE},
        {"HardSID", sid_hardsid_rows, 0, {sid_hardsid_init, nullptr, nullptr, sid_hardsid_enable, nullptr, nullptr}, {}, "OK",
         LEAVE},
    };
    uiset_run(owner, uiwin_text(1596, "SID settings"), pages, 270);
}

void uisound_settings_dialog(int owner)
{
    // A single page with an empty title, handed over below as a span of one.
    const uiset_page page{"", sound_rows, 0, {sound_init, nullptr, sound_event, sound_enable, nullptr, nullptr},
                          sound_order};
    uiset_run(owner, "Sound Settings", {&page, 1}, 194);
}

void uisound_record_dialog(int owner)
{
    const uiset_page page{"", record_rows, 0, {record_init, nullptr, record_event, nullptr, record_apply, nullptr}};
    uiset_run(owner, "Sound Recording", {&page, 1}, 676);
}

} // namespace ktr
