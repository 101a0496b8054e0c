// VIC-II settings and command-line options, its video capabilities and its two colour tables.
#include <cstring>

#include "core/cmdline.h"
#include "core/resources.h"
#include "vicii/vicii.h"
#include "video/ddvideo.h"
#include "video/palette.h"
#include "video/video_color.h"

namespace ktr {

namespace {

// Has static storage because vicii.video_caps keeps pointing to it after fill_caps returns.
video_chip_caps vicii_caps;

// The chip's colours as luminance, hue angle and direction; the two tables differ only in luminance.
constexpr chip_color_entry old_luminance_colors[16] = {
    {0, -45, 0, "Black"},          {256, 157.5f, 0, "White"},       {56, 112.5f, 1, "Red"},
    {191, 112.5f, -1, "Cyan"},     {128, -135, -1, "Purple"},       {128, -135, 1, "Green"},
    {56, 0, 1, "Blue"},            {191, 0, -1, "Yellow"},          {128, -45, -1, "Orange"},
    {56, 157.5f, 1, "Brown"},      {128, 112.5f, 1, "Light Red"},   {56, 112.5f, 0, "Dark Grey"},
    {128, -135, 0, "Medium Grey"}, {191, -135, 1, "Light Green"},   {128, 0, 1, "Light Blue"},
    {191, 0, 0, "Light Grey"},
};

// The older table knows five brightness levels, this one nine. Red and blue share 56 there, while
// here red has 74 and blue stays at 56. The order is that of the chip's colour numbers and must be
// the same in both tables.
constexpr chip_color_entry new_luminance_colors[16] = {
    {0, -45, 0, "Black"},          {256, 157.5f, 0, "White"},       {74, 112.5f, 1, "Red"},
    {163, 112.5f, -1, "Cyan"},     {92, -135, -1, "Purple"},        {128, -135, 1, "Green"},
    {56, 0, 1, "Blue"},            {199, 0, -1, "Yellow"},          {92, -45, -1, "Orange"},
    {56, 157.5f, 1, "Brown"},      {128, 112.5f, 1, "Light Red"},   {74, 112.5f, 0, "Dark Grey"},
    {117, -135, 0, "Medium Grey"}, {199, -135, 1, "Light Green"},   {117, 0, 1, "Light Blue"},
    {163, 0, 0, "Light Grey"},
};

constexpr chip_color_table old_luminance_table = {16, old_luminance_colors, 48.0f, -4.5f};
constexpr chip_color_table new_luminance_table = {16, new_luminance_colors, 48.0f, -4.5f};

// Asks for the type first, so a machine without this resource yields -1 instead of a failed fetch.
int current_video_standard()
{
    int standard = -1;
    if (resource_type_of("MachineVideoStandard") == RES_INTEGER) {
        resource_fetch_int("MachineVideoStandard", &standard);
    }
    return standard;
}

// Packs the border mode above the video standard in a single word, starting at bit 12. Standard 1
// with mode 2 gives 1 ^ 8192 = 8193, and with mode 0 the standard passes unchanged.
void change_machine_timing(int border_mode)
{
    const int value = current_video_standard() ^ (border_mode * 4096);
    if (vicii.view.change_timing != nullptr) {
        vicii.view.change_timing(value);
    } else {
        // No machine to re-time: the chip takes the new border mode itself.
        vicii_change_timing(nullptr, border_mode);
    }
}

// Each row ties a resource to its field in vicii_settings and to the setter that checks or applies
// a new value. The empty row ends the table.
const resource_int_decl vicii_int_settings[] = {
    {"VICIIBorderMode", 0, RES_EVENT_SAME, 0, &vicii_settings.border_mode, vicii_set_border_mode, nullptr},
    {"VICIICheckSsColl", 1, RES_EVENT_SAME, 0, &vicii_settings.check_ss_collisions, vicii_set_check_ss_collisions,
     nullptr},
    {"VICIICheckSbColl", 1, RES_EVENT_SAME, 0, &vicii_settings.check_sb_collisions, vicii_set_check_sb_collisions,
     nullptr},
    {"VICIINewLuminances", 1, RES_EVENT_NO, 0, &vicii_settings.new_luminances, vicii_set_new_luminances, nullptr},
    {},
};

// Options with a minus or plus sign and no argument store the fixed 1 or 0 of their row in a
// resource. The border option calls a function instead, because it also accepts words. The empty
// row ends the table.
const option_row vicii_options[] = {
    {"-VICIIborders", CALL_FUNCTION, NEEDS_ARG, vicii_border_mode_option, nullptr, nullptr, 0, "<mode>",
     "Set VIC-II border display mode (0: normal, 1: full, 2: debug)"},
    {"-VICIIchecksb", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 1, 0,
     "Enable sprite-background collision registers"},
    {"+VICIIchecksb", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 0, 0,
     "Disable sprite-background collision registers"},
    {"-VICIIcheckss", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 1, 0,
     "Enable sprite-sprite collision registers"},
    {"+VICIIcheckss", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 0, 0,
     "Disable sprite-sprite collision registers"},
    {"-newluminance", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIINewLuminances", 1, 0, "Use new luminances"},
    {"+newluminance", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIINewLuminances", 0, 0, "Use old luminances"},
    {"-saturation", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ColorSaturation", 0, "<0-2000>",
     "Set saturation of internal calculated palette [1000]"},
    {"-contrast", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ColorContrast", 0, "<0-2000>",
     "Set contrast of internal calculated palette [1100]"},
    {"-brightness", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ColorBrightness", 0, "<0-2000>",
     "Set brightness of internal calculated palette [1100]"},
    {"-gamma", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ColorGamma", 0, "<0-2000>",
     "Set gamma of internal calculated palette [900]"},
    {"-tint", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ColorTint", 0, "<0-2000>",
     "Set tint of internal calculated palette [1000]"},
    {"-oddlinesphase", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PALOddLinePhase", 0, "<0-2000>",
     "Set phase for color carrier in odd lines [1250]"},
    {"-oddlinesoffset", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PALOddLineOffset", 0, "<0-2000>",
     "Set phase offset for color carrier in odd lines [750]"},
    {},
};

// Has to run before anything is registered with the raster code, which receives vicii.video_caps.
// Running it again only writes the same values.
void fill_caps()
{
    video_chip_caps &c = vicii_caps;
    c.double_size_allowed = 1;
    c.double_size_default = 0;
    c.x_double_limit = 0;
    c.y_double_limit = 0;
    c.double_scan_allowed = 1;
    c.hw_scale_allowed = 0;
    c.scale2x_allowed = 1;
    c.external_palette_selectable = 1;
    c.pal_capable = 1;
    c.double_buffer_allowed = 0;
    c.palette_default = "default";
    c.normal = render_record{1, 1, RENDER_PAL_1X1};
    c.doubled = render_record{2, 2, RENDER_PAL_2X2};
    vicii.video_caps = &c;
}

}  // namespace

// The order is capabilities, removal of a private canvas, the raster's settings, then the chip's
// own. A failure of either registration returns -1.
int vicii_register_settings()
{
    fill_caps();
    // The registration makes the chip's canvas. A chip brought up before its settings existed (a machine
    // test) made a canvas of its own, which no setting refers to: that chip is taken down first, so that
    // its next init works on the new canvas.
    if (vicii.raster.canvas != nullptr && !vicii.raster.chip_settings.registered) {
        // An initialised chip is taken down as a whole, as more than the canvas depends on it.
        // Otherwise only the canvas has to go, and its palette first, since the canvas holds the
        // pointer to it.
        if (vicii.initialized != 0) {
            vicii_module_take_down();
        } else {
            palette_release(vicii.raster.canvas->palette);
            vicii.raster.canvas->palette = nullptr;
            ddvideo_canvas_destroy(vicii.raster.canvas);
            vicii.raster.canvas = nullptr;
        }
    }
    if (raster_register_chip_settings("VICII", &vicii.raster, vicii.video_caps) < 0) {
        return -1;
    }
    return resource_declare_ints(vicii_int_settings) < 0 ? -1 : 0;
}

int vicii_register_options()
{
    // Options may be registered before the settings, in which case the capabilities are not filled
    // in yet.
    if (vicii.video_caps == nullptr) {
        fill_caps();
    }
    if (raster_register_chip_options("VICII", vicii.video_caps) < 0) {
        return -1;
    }
    return option_add_table(vicii_options) < 0 ? -1 : 0;
}

void vicii_release_settings()
{
    raster_release_chip_settings(&vicii.raster);
}

int vicii_set_border_mode(int value, void *)
{
    // Normal, full or debug; the mode also goes into the machine's timing word, so no other value may pass.
    if (value < 0 || value > 2) {
        return -1;
    }
    // Setting the mode already in force does not re-time the machine.
    if (value != vicii_settings.border_mode) {
        vicii_settings.border_mode = value;
        change_machine_timing(value);
    }
    return 0;
}

int vicii_set_check_ss_collisions(int value, void *)
{
    // Nothing is rebuilt: the new value counts from the next time the field is looked at.
    vicii_settings.check_ss_collisions = value;
    return 0;
}

int vicii_set_check_sb_collisions(int value, void *)
{
    vicii_settings.check_sb_collisions = value;
    return 0;
}

// Applies the change at once and passes on the result of the palette rebuild. Before a canvas
// exists, vicii_apply_palette returns 0, so the setting can be given its first value early.
int vicii_set_new_luminances(int value, void *)
{
    vicii_settings.new_luminances = value;
    return vicii_apply_palette(vicii.raster.canvas);
}

// Takes the mode as a number or a word. Anything that is neither full nor debug, a missing
// argument included, selects mode 0. Unlike the setter, it re-times the machine even when the mode
// is unchanged.
int vicii_border_mode_option(const char *argument, void *)
{
    int mode = 0;
    if (argument != nullptr && (std::strcmp(argument, "1") == 0 || std::strcmp(argument, "full") == 0)) {
        mode = 1;
    } else if (argument != nullptr && (std::strcmp(argument, "2") == 0 || std::strcmp(argument, "debug") == 0)) {
        mode = 2;
    }
    vicii_settings.border_mode = mode;
    change_machine_timing(mode);
    return 0;
}

// Without a canvas there is nothing to colour, and that counts as success. An extension with its
// own palette takes over completely. Otherwise the colour table is chosen first, because the
// rebuild calculates the palette from it.
int vicii_apply_palette(display_canvas *canvas)
{
    if (canvas == nullptr) {
        return 0;
    }
    if (vicii.view.extension.apply_palette != nullptr) {
        return vicii.view.extension.apply_palette(canvas);
    }
    video_color_set_chip_colors(canvas, vicii_settings.new_luminances != 0 ? &new_luminance_table
                                                                            : &old_luminance_table);
    return video_color_rebuild_palette(canvas);
}

}  // namespace ktr
