// Tests of the live devices "dx" and "wmm": without a usable sound card they fail to open with one box
// that says what SDL refused and why, and sound goes off while the program runs on; on SDL's silent dummy driver they open, play and report their buffer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sound/sounddrv.h"
#include "tests/sound/sound_test_env.h"

namespace ktr {
namespace {

using test::world;

class LiveDeviceTest : public test::SoundTest {
protected:
    void TearDown() override
    {
        SoundTest::TearDown();
        unsetenv("SDL_AUDIODRIVER");
    }
    static int setting(const char *name)
    {
        int v = -1;
        resource_fetch_int(name, &v);
        return v;
    }
};

TEST_F(LiveDeviceTest, WithoutASoundCardTheDeviceFailsAndTheProgramGoesOn)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    for (const char *device : {"dx", "wmm"}) {
        world().error_boxes.clear();
        ASSERT_EQ(resource_assign_int("Sound", 1), 0);
        ASSERT_EQ(resource_assign_string("SoundDeviceName", device), 0);
        EXPECT_EQ(sound_deliver_frame(100), 0.0);
        // One box, with SDL's own reason (it names the driver it could not find).
        ASSERT_EQ(world().error_boxes.size(), 1u) << device;
        const std::string &box = world().error_boxes.front();
        EXPECT_EQ(box.rfind("Sound: cannot start SDL audio: ", 0), 0u) << box;
        EXPECT_NE(box.find("no-such-driver"), std::string::npos) << box;
        EXPECT_EQ(box.find("Direct"), std::string::npos) << box;
        EXPECT_EQ(setting("Sound"), 0);
        run_frames(5);
        EXPECT_EQ(sound_get_status().playdev, nullptr);
        // The machine reads the SID as it does with sound off.
        maincpu_clock = 0x2345;
        EXPECT_EQ(sid_io_read(0xD41B), 0x45);
    }
}

TEST_F(LiveDeviceTest, FactoryDeviceIsDx)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_EQ(resource_assign_string("SoundDeviceName", ""), 0);
    sound_deliver_frame(100);
    ASSERT_EQ(world().error_boxes.size(), 1u);
    EXPECT_EQ(world().error_boxes.front().rfind("Sound: cannot start SDL audio: ", 0), 0u);
}

TEST_F(LiveDeviceTest, OnTheDummyDriverBothPlayAsRealTimeDevices)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char *device : {"dx", "wmm"}) {
        sound_close_devices();
        ASSERT_EQ(resource_assign_int("Sound", 1), 0);
        ASSERT_EQ(resource_assign_string("SoundDeviceName", device), 0);
        sound_deliver_frame(100);
        sound_status s = sound_get_status();
        ASSERT_NE(s.playdev, nullptr) << device;
        ASSERT_NE(s.playdev->bufferspace, nullptr);
        int space = s.playdev->bufferspace();
        EXPECT_GE(space, 0);
        EXPECT_LE(space, s.buffer_size);
        run_frames(5);
        EXPECT_EQ(setting("Sound"), 1) << device << " keeps playing";
        EXPECT_NE(sound_get_status().playdev, nullptr);
        space = s.playdev->bufferspace();
        EXPECT_GE(space, 0);
        EXPECT_LE(space, s.buffer_size);
        // Pausing keeps the device playing the last sample.
        sound_pause_output();
        EXPECT_EQ(sound_get_status().suspended, 1);
        sound_resume_output();
        EXPECT_EQ(sound_get_status().suspended, 0);
    }
}

TEST(DxErrorText, KnownCodesAndTheRest)
{
    EXPECT_STREQ(sound_dx_error_text(0x88780078u), "No sound driver is available for use");
    EXPECT_STREQ(sound_dx_error_text(0x80070057u), "Parameter not valid");
    EXPECT_STREQ(sound_dx_error_text(0x88780096u), "Buffer lost");
    EXPECT_STREQ(sound_dx_error_text(0x12345678u), "Whadda hell?!");
}

} // namespace
} // namespace ktr
