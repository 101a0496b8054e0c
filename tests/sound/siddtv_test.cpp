// The SID settings as the C64DTV registers them: one chip, the DTV model by default, and the resampling
// engine's DTV chip behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "sound/cyclesid.h"
#include "sound/sid.h"
#include "sound/sound.h"

namespace ktr {
namespace {

// The debug sink adds one entry per logged line. It sits at namespace scope because the sink is a
// lambda without captures, which cannot reach the fixture; SetUp empties it so that a test does
// not match an earlier test's messages.
std::vector<std::string> lines;

class SidDtvSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        lines.clear();
        winhost_set_debug_sink([](const char *line, void *) { lines.emplace_back(line); }, nullptr);
        // The order matters: the registries must exist before the sound and SID code register in
        // them, and the factory values come last so that they reach the settings just registered.
        ASSERT_EQ(resource_setup("C64DTV"), 0);
        ASSERT_EQ(option_registry_open(), 0);
        ASSERT_EQ(sound_register_resources(), 0);
        ASSERT_EQ(sid_register_dtv_resources(), 0);
        ASSERT_EQ(sid_register_dtv_options(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override
    {
        sound_release_resources();
        option_registry_free();
        resource_teardown();
        // The sink is removed last, so messages logged during the teardown still have a receiver.
        winhost_set_debug_sink(nullptr, nullptr);
    }
    bool logged(const std::string &text)
    {
        for (const std::string &l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SidDtvSettings, OneChipAndTheDtvModel)
{
    int model = -1, stereo = -1;
    ASSERT_EQ(resource_fetch_int("SidModel", &model), 0);
    EXPECT_EQ(model, SID_MODEL_DTV);
    EXPECT_LT(resource_fetch_int("SidStereo", &stereo), 0) << "the DTV has no second SID";
    EXPECT_EQ(sid_channel_count(), 1);
    EXPECT_TRUE(sid_machine_is_dtv());
    bool model_option = false;
    for (int i = 0; i < option_count(); i++) {
        const char *name = option_rows()[i].name;
        // The ten characters compared are the whole of -sidstereo, so a longer option that begins
        // with it fails here too.
        EXPECT_NE(std::strncmp(name, "-sidstereo", 10), 0) << name;
        model_option = model_option || std::strcmp(name, "-sidmodel") == 0;
    }
    EXPECT_TRUE(model_option);
}

TEST_F(SidDtvSettings, TheDtvChipRunsWithoutFiltersAndWithThe8580Curve)
{
    sid_engine_state *s = cyclesid_open(sid_get_latch(0));
    ASSERT_EQ(cyclesid_init(s, 44100, 985248), 1);
    EXPECT_TRUE(logged("ExactSID: DTVSID, filter off, sampling rate 44100Hz - fast"));
    // The cast is unchecked: it relies on the state having come from cyclesid_open, and the
    // reference must not be used after cyclesid_close.
    const sidchip &chip = static_cast<cyclesid_state *>(s)->chip;
    EXPECT_TRUE(chip.dtv);
    EXPECT_FALSE(chip.filter.enabled);
    EXPECT_EQ(chip.filter.mixer_dc, 0);
    EXPECT_EQ(chip.extfilt.mixer_dc, 0);
    EXPECT_EQ(chip.filter.cutoff_table, sidfilter_cutoff_table(SID_CHIP_MOS8580));
    cyclesid_close(s);
}

} // namespace
} // namespace ktr
