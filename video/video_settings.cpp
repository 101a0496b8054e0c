// Video settings per chip and the colour and PAL settings.
#include "video/video_settings.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "video/ddvideo.h"
#include "video/video_color.h"

namespace ktr {

namespace {

// Declares the video settings of each chip and the shared colour settings as resources, and the
// command line options that write to those resources. A chip setter gets its canvas as the
// parameter, stores the value in the canvas's render settings and then refreshes the canvas,
// rebuilds its palette or calls a hook from the chip's caps. Colour setters have no canvas
// parameter: they write the global colour settings and rebuild whichever canvas is bound. Render
// settings must exist before a chip is registered, since the resources point straight into them.
// This flag is shared by all chips.
int hw_scale_possible = 0;

// The cast holds only for resources declared with a display_canvas as their parameter; null is not
// checked.
display_canvas *canvas_of(void *param)
{
    return static_cast<display_canvas *>(param);
}

// The pair a per-device fullscreen mode setter receives.
struct fullscreen_mode_param {
    display_canvas *canvas;
    int device;
};
// A deque, because push_back leaves the addresses of earlier elements valid and each resource
// keeps using the address of its own pair.
std::deque<fullscreen_mode_param> fullscreen_mode_params;

// The mode is stored before the hook runs, so it is kept even where the chip has no hook for this
// device; the result is then 0.
int video_set_fullscreen_mode(int value, void *param)
{
    auto *p = static_cast<fullscreen_mode_param *>(param);
    render_settings &r = *p->canvas->render;
    r.fullscreen_mode[p->device] = value;
    const video_chip_caps *caps = r.caps;
    if (caps != nullptr && caps->fs_mode_hook[p->device] != nullptr) {
        return caps->fs_mode_hook[p->device](p->canvas, value);
    }
    return 0;
}

std::string joined(const char *a, const char *b, const char *c = "")
{
    return std::string(a) + b + c;
}

// Builds a one-row table closed by an empty row. The name's text lives only as long as the
// caller's string, often a temporary.
int declare_int(const std::string &name, int factory, int *variable, resource_set_int_fn setter, void *param)
{
    const resource_int_decl rows[] = {{name.c_str(), factory, RES_EVENT_NO, 0, variable, setter, param}, {}};
    return resource_declare_ints(rows);
}

int declare_string(const std::string &name, const char *factory, char **variable, resource_set_string_fn setter,
                   void *param)
{
    const resource_string_decl rows[] = {{name.c_str(), factory, RES_EVENT_NO, nullptr, variable, setter, param},
                                         {}};
    return resource_declare_strings(rows);
}

// Option rows with names built from the chip name; the registry copies the texts.
struct option_builder {
    // Must not move its strings: rows point into them, and a short string's characters sit inside
    // the string object, so a growing vector would leave those pointers dangling.
    std::deque<std::string> texts;
    std::vector<option_row> rows;

    const char *keep(std::string s)
    {
        texts.push_back(std::move(s));
        return texts.back().c_str();
    }
    // Makes a switch without an argument that writes a fixed value to the resource; with_arg
    // instead takes the value from the command line.
    void set(const std::string &name, const std::string &setting, int value, const char *help)
    {
        rows.push_back({keep(name), SET_RESOURCE, NO_ARG, nullptr, nullptr, keep(setting), resource_value(value),
                        lang_text_ref(), lang_text_ref(help)});
    }
    void with_arg(const std::string &name, const std::string &setting, const char *param_text, const char *help)
    {
        rows.push_back({keep(name), SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, keep(setting), resource_value(),
                        lang_text_ref(param_text), lang_text_ref(help)});
    }
    // Closes the pending rows with an empty one, registers them and clears them, so one builder
    // can serve several groups. With no rows pending it returns 0 without a call.
    int add()
    {
        if (rows.empty()) {
            return 0;
        }
        rows.push_back({});
        const int result = option_add_table(rows.data());
        rows.clear();
        return result < 0 ? -1 : 0;
    }
};

// Colour setters: clamp, store, rebuild the bound canvas.
int clamp_value(int value, int maximum)
{
    return value < 0 ? 0 : (value > maximum ? maximum : value);
}

int rebuild_bound()
{
    return video_color_rebuild_palette(video_color_bound_canvas());
}

// Field and Maximum are template arguments because the setter's signature has no room for them;
// each pair becomes its own function. The value is stored before the rebuild, which reads it from
// the global settings. With a maximum of 2000, 2500 is stored as 2000 and -5 as 0.
template <int video_color_values::*Field, int Maximum>
int set_color_value(int value, void *)
{
    video_color_settings.*Field = clamp_value(value, Maximum);
    return rebuild_bound();
}

// The rebuild reads the setting, so the new value has to be in place first; if the rebuild fails,
// for example on an unreadable palette file, the old value returns. There is no clamping: any
// non-zero value turns emulation on.
int set_pal_emulation(int value, void *)
{
    const int old = video_color_settings.pal_emulation;
    video_color_settings.pal_emulation = value;
    if (rebuild_bound() < 0) {
        video_color_settings.pal_emulation = old;
        return -1;
    }
    return 0;
}

// Needs no rebuild: no palette or table depends on the mode, and video_render_pal_modes reads it
// at each call.
int set_pal_mode(int value, void *)
{
    video_color_settings.pal_mode = value;
    return 0;
}

}  // namespace

int video_set_double_scan(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->double_scan = value;
    // A canvas that is not initialised yet only keeps the value and has nothing to redraw.
    if (canvas->initialized != 0) {
        video_canvas_refresh(canvas);
    }
    return 0;
}

int video_set_scale2x(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->scale2x = value;
    if (canvas->initialized != 0) {
        video_canvas_refresh(canvas);
    }
    return 0;
}

int video_set_hw_scale(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    // Switching on is refused while the host cannot scale. The refusal returns 0, not an error,
    // and the setting stays 0. Switching off is always allowed.
    if (value != 0 && canvas->render->hw_scale == 0 && hw_scale_possible == 0) {
        log_write_default("HW scale not available, forcing to disabled");
        return 0;
    }
    canvas->render->hw_scale = value;
    // Both the viewport and the palette are redone, since the new value can take effect only on a
    // canvas that is already set up.
    if (canvas->initialized != 0) {
        video_canvas_fit_viewport(canvas);
        video_color_rebuild_palette(canvas);
    }
    return 0;
}

int video_set_hw_scale_possible(int value, void *)
{
    hw_scale_possible = value;
    return 0;
}

// Picks the chip's normal or doubled render record and works out from it the render type and the
// doubling of each axis. Without caps there is no record to pick from, so only the value is
// stored.
int video_set_double_size(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    render_settings &r = *canvas->render;
    if (r.caps == nullptr) {
        r.double_size = value;
        return 0;
    }
    const render_record &rec = value != 0 ? r.caps->doubled : r.caps->normal;
    r.render_type = rec.render_type;
    const canvas_pixel_buffer &pb = *canvas->pixels;
    const int old_x = r.double_x;
    const int old_y = r.double_y;
    // An axis is doubled when the record asks for it and the canvas fits the limit, where 0 means
    // no limit. With a limit of 400 a width of 384 is doubled, while 720 or a still unknown width
    // of 0 is not.
    r.double_x = rec.x_factor > 1 && (r.caps->x_double_limit == 0 ||
                                      (pb.canvas_width != 0 && pb.canvas_width <= r.caps->x_double_limit))
                     ? 1
                     : 0;
    r.double_y = rec.y_factor > 1 && (r.caps->y_double_limit == 0 ||
                                      (pb.canvas_height != 0 && pb.canvas_height <= r.caps->y_double_limit))
                     ? 1
                     : 0;
    // The 2x2 renderer needs a doubled width. Without it the type drops to 1x2 if the height is
    // still doubled and to 1x1 if neither is; other types stay as the record gives them.
    if (r.render_type == RENDER_2X2) {
        if (r.double_x == 0) {
            r.render_type = r.double_y == 0 ? RENDER_1X1 : RENDER_1X2;
        }
    }
    // Compares with the old values, so double_size may be stored only after this test. The
    // viewport is left alone when nothing changed.
    if ((value != r.double_size || r.double_x != old_x || r.double_y != old_y) && canvas->initialized != 0 &&
        canvas->view->update > 0) {
        video_canvas_fit_viewport(canvas);
    }
    r.double_size = value;
    return 0;
}

// While the external palette is off the rebuild uses the chip colours, so the new name matters
// only once it is switched on. A file that cannot be loaded makes the setter fail unless the
// computed palette may stand in.
int video_set_palette_file(const char *value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    util_replace_string(&canvas->render->palette_file, value);
    return video_color_rebuild_palette(canvas);
}

int video_set_external_palette(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->external_palette = value;
    return video_color_rebuild_palette(canvas);
}

int video_set_double_buffer(int value, void *param)
{
    canvas_of(param)->render->double_buffer = value;
    return 0;
}

int video_set_fullscreen(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    render_settings &r = *canvas->render;
    r.fullscreen = value;
    // Both hooks are needed for a switch; otherwise the value is just stored.
    if (canvas->initialized == 0 || r.caps == nullptr || r.caps->fs_enable_hook == nullptr ||
        r.caps->fs_statusbar_hook == nullptr) {
        return 0;
    }
    // Entering switches the mode first and then applies the status bar setting. Leaving goes the
    // other way round, bringing the status bar back before the mode is dropped. The result is that
    // of the enable hook.
    if (value != 0) {
        const int result = r.caps->fs_enable_hook(canvas, value);
        r.caps->fs_statusbar_hook(canvas, r.fullscreen_statusbar);
        return result;
    }
    r.caps->fs_statusbar_hook(canvas, 1);
    return r.caps->fs_enable_hook(canvas, 0);
}

// The hook runs whether or not fullscreen is active, and its result is the setter's; without a
// hook the stored value is enough and 0 is returned. The two setters below follow the same
// pattern.
int video_set_fullscreen_statusbar(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->fullscreen_statusbar = value;
    const video_chip_caps *caps = canvas->render->caps;
    return caps != nullptr && caps->fs_statusbar_hook != nullptr ? caps->fs_statusbar_hook(canvas, value) : 0;
}

int video_set_fullscreen_double_size(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->fullscreen_double_size = value;
    const video_chip_caps *caps = canvas->render->caps;
    return caps != nullptr && caps->fs_double_size_hook != nullptr ? caps->fs_double_size_hook(canvas, value) : 0;
}

int video_set_fullscreen_double_scan(int value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    canvas->render->fullscreen_double_scan = value;
    const video_chip_caps *caps = canvas->render->caps;
    return caps != nullptr && caps->fs_double_scan_hook != nullptr ? caps->fs_double_scan_hook(canvas, value) : 0;
}

int video_set_fullscreen_device(const char *value, void *param)
{
    display_canvas *canvas = canvas_of(param);
    render_settings &r = *canvas->render;
    // The device cannot change while fullscreen is in use. The request is logged and dropped with
    // a result of 0, and the old device name stays.
    if (r.fullscreen != 0) {
        log_write_default("Fullscreen (%s) already active - disable first.",
                          r.fullscreen_device != nullptr ? r.fullscreen_device : "");
        return 0;
    }
    if (util_replace_string(&r.fullscreen_device, value) < 0) {
        return 0;
    }
    return r.caps != nullptr && r.caps->fs_device_hook != nullptr ? r.caps->fs_device_hook(canvas, value) : 0;
}

// Fills in the caps and starting render type before declaring anything, because the setters read
// them. The canvas pointer itself, not the holder, becomes the setters' parameter, so the canvas
// must outlive the resources. The first failed declaration returns -1 and leaves the earlier ones
// in place.
int video_register_chip_resources(const char *chip_name, display_canvas **canvas_holder,
                                  const video_chip_caps *caps)
{
    display_canvas *canvas = *canvas_holder;
    render_settings &r = *canvas->render;
    r.render_type = RENDER_NONE;
    r.double_scan = 0;
    std::fill(std::begin(r.tables.physical), std::end(r.tables.physical), 0u);
    r.caps = caps;
    r.render_type = caps->normal.render_type;
    r.double_x = caps->normal.x_factor > 1 ? 1 : 0;
    r.double_y = caps->normal.y_factor > 1 ? 1 : 0;

    if (caps->double_scan_allowed != 0 &&
        declare_int(joined(chip_name, "DoubleScan"), 1, &r.double_scan, video_set_double_scan, canvas) < 0) {
        return -1;
    }
    if (caps->hw_scale_allowed != 0 &&
        declare_int(joined(chip_name, "HwScale"), 0, &r.hw_scale, video_set_hw_scale, canvas) < 0) {
        return -1;
    }
    // The name has no chip prefix, as the flag belongs to the host and not to one canvas.
    if (declare_int("HwScalePossible", 0, &hw_scale_possible, video_set_hw_scale_possible, nullptr) < 0) {
        return -1;
    }
    if (caps->scale2x_allowed != 0 &&
        declare_int(joined(chip_name, "Scale2x"), 0, &r.scale2x, video_set_scale2x, canvas) < 0) {
        return -1;
    }
    if (caps->double_size_allowed != 0 &&
        declare_int(joined(chip_name, "DoubleSize"), static_cast<int>(caps->double_size_default), &r.double_size,
                    video_set_double_size, canvas) < 0) {
        return -1;
    }
    if (caps->fullscreen_device_count > 0) {
        const char *first_device = caps->fullscreen_devices[0] != nullptr ? caps->fullscreen_devices[0] : "";
        if (declare_string(joined(chip_name, "FullscreenDevice"), first_device, &r.fullscreen_device,
                           video_set_fullscreen_device, canvas) < 0 ||
            declare_int(joined(chip_name, "Fullscreen"), 0, &r.fullscreen, video_set_fullscreen, canvas) < 0 ||
            declare_int(joined(chip_name, "FullscreenStatusbar"), 0, &r.fullscreen_statusbar,
                        video_set_fullscreen_statusbar, canvas) < 0 ||
            declare_int(joined(chip_name, "FullscreenDoubleSize"), 0, &r.fullscreen_double_size,
                        video_set_fullscreen_double_size, canvas) < 0 ||
            declare_int(joined(chip_name, "FullscreenDoubleScan"), 0, &r.fullscreen_double_scan,
                        video_set_fullscreen_double_scan, canvas) < 0) {
            return -1;
        }
        // At most four devices get a mode resource, and video_register_chip_options uses the same
        // limit, so no option names a missing resource. The resource name is chip, device and
        // FullscreenMode joined.
        const unsigned devices = caps->fullscreen_device_count < 4 ? caps->fullscreen_device_count : 4;
        for (unsigned i = 0; i < devices; ++i) {
            const char *device = caps->fullscreen_devices[i] != nullptr ? caps->fullscreen_devices[i] : "";
            fullscreen_mode_params.push_back({canvas, static_cast<int>(i)});
            if (declare_int(joined(chip_name, device, "FullscreenMode"), 0, &r.fullscreen_mode[i],
                            video_set_fullscreen_mode, &fullscreen_mode_params.back()) < 0) {
                return -1;
            }
        }
    }
    if (declare_string(joined(chip_name, "PaletteFile"),
                       caps->palette_default != nullptr ? caps->palette_default : "", &r.palette_file,
                       video_set_palette_file, canvas) < 0) {
        return -1;
    }
    if (caps->external_palette_selectable != 0) {
        if (declare_int(joined(chip_name, "ExternalPalette"), 0, &r.external_palette, video_set_external_palette,
                        canvas) < 0) {
            return -1;
        }
    } else {
        // A chip without the choice gets no resource for it and is fixed to its palette file.
        r.external_palette = 1;
    }
    if (caps->double_buffer_allowed != 0 &&
        declare_int(joined(chip_name, "DoubleBuffer"), 0, &r.double_buffer, video_set_double_buffer, canvas) < 0) {
        return -1;
    }
    return 0;
}

// The pointers are cleared after release so that later reads find null and not freed text.
void video_release_chip_resources(display_canvas *canvas)
{
    if (canvas == nullptr || !canvas->render) {
        return;
    }
    heap_release(canvas->render->palette_file);
    canvas->render->palette_file = nullptr;
    heap_release(canvas->render->fullscreen_device);
    canvas->render->fullscreen_device = nullptr;
}

// Each group depends on the same caps flag as its resource, so options are offered only for
// resources that were declared. By convention - switches on and + switches off: for a chip named
// X, -Xdsize sets XDoubleSize to 1 and +Xdsize sets it to 0.
int video_register_chip_options(const char *chip_name, const video_chip_caps *caps)
{
    option_builder b;
    const std::string n(chip_name);
    if (caps->double_size_allowed != 0) {
        b.set("-" + n + "dsize", n + "DoubleSize", 1, "Enable double size");
        b.set("+" + n + "dsize", n + "DoubleSize", 0, "Disable double size");
        if (b.add() < 0) {
            return -1;
        }
    }
    if (caps->double_scan_allowed != 0) {
        b.set("-" + n + "dscan", n + "DoubleScan", 1, "Enable double scan");
        b.set("+" + n + "dscan", n + "DoubleScan", 0, "Disable double scan");
        if (b.add() < 0) {
            return -1;
        }
    }
    if (caps->hw_scale_allowed != 0) {
        b.set("-" + n + "hwscale", n + "HwScale", 1, "Enable hardware scaling");
        b.set("+" + n + "hwscale", n + "HwScale", 0, "Disable hardware scaling");
        if (b.add() < 0) {
            return -1;
        }
    }
    if (caps->scale2x_allowed != 0) {
        b.set("-" + n + "scale2x", n + "Scale2x", 1, "Enable Scale2x");
        b.set("+" + n + "scale2x", n + "Scale2x", 0, "Disable Scale2x");
        if (b.add() < 0) {
            return -1;
        }
    }
    if (caps->external_palette_selectable != 0) {
        // Here both switches start with - because they choose between two sources, not between on
        // and off.
        b.set("-" + n + "intpal", n + "ExternalPalette", 0, "Use an internal calculated palette");
        b.set("-" + n + "extpal", n + "ExternalPalette", 1, "Use an external palette (file)");
        if (b.add() < 0) {
            return -1;
        }
    }
    // Added for every chip, as the palette file resource is declared without a condition.
    b.with_arg("-" + n + "palette", n + "PaletteFile", "<name>", "Specify name of file of external palette");
    if (b.add() < 0) {
        return -1;
    }
    if (caps->fullscreen_device_count > 0) {
        b.set("-" + n + "full", n + "Fullscreen", 1, "Enable fullscreen mode");
        b.set("+" + n + "full", n + "Fullscreen", 0, "Disable fullscreen mode");
        b.with_arg("-" + n + "fulldevice", n + "FullscreenDevice", "<device>", "Select fullscreen device");
        b.set("-" + n + "fulldsize", n + "FullscreenDoubleSize", 1, "Enable double size in fullscreen mode");
        b.set("+" + n + "fulldsize", n + "FullscreenDoubleSize", 0, "Disable double size in fullscreen mode");
        b.set("-" + n + "fulldscan", n + "FullscreenDoubleScan", 1, "Enable double scan in fullscreen mode");
        b.set("+" + n + "fulldscan", n + "FullscreenDoubleScan", 0, "Disable double scan in fullscreen mode");
        if (b.add() < 0) {
            return -1;
        }
        const unsigned devices = caps->fullscreen_device_count < 4 ? caps->fullscreen_device_count : 4;
        for (unsigned i = 0; i < devices; ++i) {
            const std::string device = caps->fullscreen_devices[i] != nullptr ? caps->fullscreen_devices[i] : "";
            b.with_arg("-" + n + device + "fullmode", n + device + "FullscreenMode", "<mode>",
                       "Select fullscreen mode");
        }
        if (b.add() < 0) {
            return -1;
        }
    }
    return 0;
}

// The factory values repeat the initial values in video_color_values, so keep the two in step.
// Most settings run to 2000. Shade and blur stop at 1000: the shade factor then never exceeds 1,
// so shaded lines are no brighter than full ones, and the blur's centre weight stays at 128 or
// more.
int video_register_color_resources()
{
    video_color_values &s = video_color_settings;
    const resource_int_decl rows[] = {
        {"ColorSaturation", 1000, RES_EVENT_NO, 0, &s.saturation,
         set_color_value<&video_color_values::saturation, 2000>, nullptr},
        {"ColorContrast", 1000, RES_EVENT_NO, 0, &s.contrast, set_color_value<&video_color_values::contrast, 2000>,
         nullptr},
        {"ColorBrightness", 1000, RES_EVENT_NO, 0, &s.brightness,
         set_color_value<&video_color_values::brightness, 2000>, nullptr},
        {"ColorGamma", 880, RES_EVENT_NO, 0, &s.gamma, set_color_value<&video_color_values::gamma, 2000>, nullptr},
        {"ColorTint", 1000, RES_EVENT_NO, 0, &s.tint, set_color_value<&video_color_values::tint, 2000>, nullptr},
        {"PALEmulation", 0, RES_EVENT_NO, 0, &s.pal_emulation, set_pal_emulation, nullptr},
        {"PALScanLineShade", 667, RES_EVENT_NO, 0, &s.pal_scanline_shade,
         set_color_value<&video_color_values::pal_scanline_shade, 1000>, nullptr},
        {"PALBlur", 500, RES_EVENT_NO, 0, &s.pal_blur, set_color_value<&video_color_values::pal_blur, 1000>,
         nullptr},
        {"PALMode", 1, RES_EVENT_NO, 0, &s.pal_mode, set_pal_mode, nullptr},
        {"PALOddLinePhase", 1250, RES_EVENT_NO, 0, &s.pal_odd_line_phase,
         set_color_value<&video_color_values::pal_odd_line_phase, 2000>, nullptr},
        {"PALOddLineOffset", 750, RES_EVENT_NO, 0, &s.pal_odd_line_offset,
         set_color_value<&video_color_values::pal_odd_line_offset, 2000>, nullptr},
        {},
    };
    return resource_declare_ints(rows) < 0 ? -1 : 0;
}

int video_register_host_resources()
{
    return ddvideo_register_resources();
}

void video_release_host_resources() {}

// Returns the stored setting itself, so test it for non-zero and not for 1.
int video_pal_emulation_enabled()
{
    return video_color_settings.pal_emulation;
}

}  // namespace ktr
