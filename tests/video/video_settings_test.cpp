// Tests of the video settings: which settings and options a chip gets, and what their setters do.
#include "video/video_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/cmdline.h"
#include "core/resources.h"
#include "video/raster.h"
#include "video/video_color.h"

namespace ktr {
namespace {

const chip_color_entry two_colors[2] = {{0, 0, 0, "Black"}, {256, 0, 0, "White"}};
const chip_color_table two_table = {2, two_colors, 48.0f, -4.5f};

// Returned by value, so a test can change its own copy. Hardware scaling, double buffering and
// fullscreen are not switched on here, and the first test expects no settings for them.
video_chip_caps vicii_caps()
{
    video_chip_caps caps;
    caps.double_size_allowed = 1;
    caps.double_scan_allowed = 1;
    caps.scale2x_allowed = 1;
    caps.external_palette_selectable = 1;
    caps.pal_capable = 1;
    caps.palette_default = "default";
    caps.normal = {1, 1, RENDER_PAL_1X1};
    caps.doubled = {2, 2, RENDER_PAL_2X2};
    return caps;
}

class VideoSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both registries are set up before anything registers. Factory values come last, because
        // that step has to cover the settings registered above it.
        resource_setup("C64");
        option_registry_open();
        video_color_settings = video_color_values{};
        caps = vicii_caps();
        ASSERT_EQ(video_register_color_resources(), 0);
        // After this call the tests can reach the canvas through raster.canvas. The capabilities
        // are passed by address, so caps is a member that lives as long as the raster.
        ASSERT_EQ(raster_register_chip_settings("VICII", &raster, &caps), 0);
        ASSERT_EQ(raster_register_chip_options("VICII", &caps), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override
    {
        // Colour settings act on the bound canvas, so it is unbound before its palette and the
        // raster are taken down.
        video_color_bind_canvas(nullptr);
        palette_release(raster.canvas->palette);
        raster.canvas->palette = nullptr;
        raster_teardown(&raster);
        option_registry_free();
        resource_teardown();
        video_color_settings = video_color_values{};
    }
    video_chip_caps caps;
    raster_state raster;
};

TEST_F(VideoSettings, TheChipsCapabilitiesDecideTheSettingsAndOptions)
{
    for (const char *name : {"VICIIVideoCache", "VICIIDoubleScan", "HwScalePossible", "VICIIScale2x",
                             "VICIIDoubleSize", "VICIIPaletteFile", "VICIIExternalPalette", "ColorGamma",
                             "PALOddLineOffset"}) {
        EXPECT_NE(resource_type_of(name), -1) << name;
    }
    for (const char *name : {"VICIIHwScale", "VICIIDoubleBuffer", "VICIIFullscreen"}) {
        EXPECT_EQ(resource_type_of(name), -1) << name;
    }
    const char *text = nullptr;
    ASSERT_EQ(resource_fetch_string("VICIIPaletteFile", &text), 0);
    EXPECT_STREQ(text, "default");
    int value = 0;
    resource_fetch_int("VICIIDoubleScan", &value);
    EXPECT_EQ(value, 1);

    // A set makes the comparison independent of row order, while an extra or a missing option
    // still fails.
    std::set<std::string> names;
    for (int i = 0; i < option_count(); ++i) {
        names.insert(option_rows()[i].name);
    }
    const std::set<std::string> want = {"-VICIIvcache", "+VICIIvcache", "-VICIIdsize",   "+VICIIdsize",
                                        "-VICIIdscan",  "+VICIIdscan",  "-VICIIscale2x", "+VICIIscale2x",
                                        "-VICIIintpal", "-VICIIextpal", "-VICIIpalette"};
    EXPECT_EQ(names, want);
}

TEST_F(VideoSettings, OptionsSetTheSettings)
{
    const char *argv[] = {"ktr", "-VICIIdsize", "+VICIIvcache", "-VICIIpalette", "mine", nullptr};
    // The count leaves out the closing nullptr. A leading minus turns a switch on and a plus turns
    // it off; -VICIIpalette takes the next word as its value.
    int argc = 5;
    ASSERT_EQ(option_parse(&argc, const_cast<char **>(argv)), 0);
    EXPECT_EQ(raster.canvas->render->double_size, 1);
    EXPECT_EQ(raster.canvas->render->render_type, RENDER_PAL_2X2);
    EXPECT_EQ(raster.canvas->render->double_x, 1);
    EXPECT_EQ(raster.cache_enabled, 0);
    EXPECT_STREQ(raster.canvas->render->palette_file, "mine");
}

TEST_F(VideoSettings, ColourSettingsAreClamped)
{
    // Out-of-range values are accepted with result 0 and pulled to the nearest limit: -5 becomes
    // 0, 1500 becomes 1000 and 2500 becomes 2000. PALMode is stored as given, so 7 stays 7.
    EXPECT_EQ(resource_assign_int("ColorGamma", -5), 0);
    EXPECT_EQ(video_color_settings.gamma, 0);
    EXPECT_EQ(resource_assign_int("PALBlur", 1500), 0);
    EXPECT_EQ(video_color_settings.pal_blur, 1000);
    EXPECT_EQ(resource_assign_int("ColorSaturation", 2500), 0);
    EXPECT_EQ(video_color_settings.saturation, 2000);
    EXPECT_EQ(resource_assign_int("PALMode", 7), 0);
    EXPECT_EQ(video_color_settings.pal_mode, 7);
}

TEST_F(VideoSettings, ExternalPaletteThatCannotBeReadKeepsThePicture)
{
    display_canvas *c = raster.canvas;
    raster_setup(&raster, 1);
    // With a canvas bound, a setting that affects the palette rebuilds it at once, which is why
    // assignments below can fail.
    video_color_bind_canvas(c);
    video_color_set_chip_colors(c, &two_table);
    // The file name alone changes nothing while the internal palette is used.
    ASSERT_EQ(resource_assign_string("VICIIPaletteFile", "/no/such/palette"), 0);
    const color_palette *shown = c->palette;
    EXPECT_EQ(resource_assign_int("VICIIExternalPalette", 1), -1);
    EXPECT_EQ(c->render->external_palette, 1);  // the value stays, the picture too
    EXPECT_EQ(c->palette, shown);
    // PAL emulation is the one setting that goes back when the palette cannot be made.
    EXPECT_EQ(resource_assign_int("PALEmulation", 1), -1);
    // The external palette is still selected and its file still unreadable, so that rebuild failed
    // too. Going back to the internal palette next lets the same assignment succeed.
    EXPECT_EQ(video_color_settings.pal_emulation, 0);
    EXPECT_EQ(resource_assign_int("VICIIExternalPalette", 0), 0);
    EXPECT_NE(c->palette, shown);
    EXPECT_EQ(resource_assign_int("PALEmulation", 1), 0);
    EXPECT_EQ(c->palette->count, 4u);  // 2 x 2 blended colours
}

TEST_F(VideoSettings, DoubleSizeFollowsTheLimitsAndRefitsOnlyOnChange)
{
    display_canvas *c = raster.canvas;
    video_chip_caps limited = vicii_caps();
    limited.doubled = {2, 2, RENDER_2X2};
    limited.x_double_limit = 300;
    c->render->caps = &limited;
    c->pixels->canvas_width = 384;
    c->pixels->canvas_height = 272;
    // The canvas is 384 wide, over the limit of 300, so x stays single while y doubles, giving
    // 1X2. The height limit of 200 set below is under 272, so it stops y as well and leaves 1X1.
    EXPECT_EQ(video_set_double_size(1, c), 0);
    EXPECT_EQ(c->render->render_type, RENDER_1X2);
    EXPECT_EQ(c->render->double_x, 0);
    EXPECT_EQ(c->render->double_y, 1);
    limited.y_double_limit = 200;
    video_set_double_size(1, c);
    EXPECT_EQ(c->render->render_type, RENDER_1X1);

    // Points back to the fixture's capabilities, which set no doubling limits, before the local
    // copy goes out of scope.
    c->render->caps = &caps;
    raster_setup(&raster, 1);  // the canvas is initialized now
    raster.geometry->screen_width = 384;
    raster.geometry->screen_height = 312;
    video_set_double_size(0, c);
    // 77 is a marker: a refit would compute first_x anew and overwrite it, so its survival shows
    // that none took place.
    raster.view->first_x = 77;
    video_set_double_size(0, c);  // same value, same doubling: no refit
    EXPECT_EQ(raster.view->first_x, 77u);
    video_set_double_size(1, c);
    EXPECT_NE(raster.view->first_x, 77u);
}

TEST_F(VideoSettings, HardwareScalingNeedsThePossibleFlag)
{
    display_canvas *c = raster.canvas;
    // Called directly because this chip has no VICIIHwScale setting. Until HwScalePossible is set,
    // the request returns success but leaves hw_scale at 0, so it is made again afterwards.
    EXPECT_EQ(video_set_hw_scale(1, c), 0);
    EXPECT_EQ(c->render->hw_scale, 0);
    ASSERT_EQ(resource_assign_int("HwScalePossible", 1), 0);
    EXPECT_EQ(video_set_hw_scale(1, c), 0);
    EXPECT_EQ(c->render->hw_scale, 1);
}

TEST(VideoSettingsCaps, NoExternalPaletteChoiceMeansAlwaysExternal)
{
    resource_setup("C64");
    video_chip_caps caps = vicii_caps();
    caps.external_palette_selectable = 0;
    caps.double_buffer_allowed = 1;
    raster_state r;
    ASSERT_EQ(raster_register_chip_settings("CHIP", &r, &caps), 0);
    // Registration itself turns the external palette on, since no factory values are applied in
    // this test.
    EXPECT_EQ(r.canvas->render->external_palette, 1);
    EXPECT_EQ(resource_type_of("CHIPExternalPalette"), -1);
    EXPECT_NE(resource_type_of("CHIPDoubleBuffer"), -1);
    raster_teardown(&r);
    resource_teardown();
}

}  // namespace
}  // namespace ktr
