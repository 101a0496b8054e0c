// Tests of the real serial device layer: without the cable library the feature reports itself unavailable; a
// stand-in library loaded by path proves the run-time loading, the bus operations and the bus client on top,
// and a library lacking an entry point is refused instead of being called through a null pointer.
#include "media/realdevice.h"

#include <dlfcn.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include "core/lib.h"
#include "host/winhost.h"
#include "media/fsdrive.h"
#include "media/serial.h"
#include "media/serialclient.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::count_logged;
using test::logged;

template <typename F> F fake_entry(const char *path, const char *name)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    F f = h != nullptr ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
    if (h != nullptr) {
        dlclose(h);
    }
    return f;
}

class RealDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::start_log_capture();
    }
    void TearDown() override
    {
        serial_set_device_kind(SERIAL_DEVICE_FS, 8);
        realdevice_disable();
        opencbm_set_library_path(nullptr);
        test::stop_log_capture();
    }
};

TEST_F(RealDeviceTest, WithoutTheLibraryTheFeatureIsUnavailable)
{
    opencbm_set_library_path("/nonexistent/libnothing.so");
    realdevice_init();
    EXPECT_EQ(0, opencbm_loaded());
    EXPECT_FALSE(logged("cable library")) << "nothing is said before a real device is asked for";
    EXPECT_EQ(-1, realdevice_enable());
    EXPECT_TRUE(logged("Cannot load the cable library /nonexistent/libnothing.so (OpenCBM's libopencbm.so): "));
    EXPECT_TRUE(logged("Real device emulation is not available!"));
    // A unit routed to the real device without a cable fails its transfers instead of crashing.
    serial_set_device_kind(SERIAL_DEVICE_REAL, 8);
    std::vector<uint8_t> st;
    static std::vector<uint8_t> *seen;
    seen = &st;
    serial_bus_write(8, 0x61, 'A', [](uint8_t s) { seen->push_back(s); });
    serial_bus_read(8, 0x61, [](uint8_t s) { seen->push_back(s); });
    EXPECT_EQ((std::vector<uint8_t>{SERIAL_STATUS_WRITE_ABSENT, SERIAL_STATUS_TIMEOUT_READ}), st);
}

TEST_F(RealDeviceTest, LibraryMissingAnEntryIsRefused)
{
    opencbm_set_library_path(KTR_FAKE_CABLE_PARTIAL_PATH);
    EXPECT_EQ(-1, opencbm_load());
    EXPECT_EQ(0, opencbm_loaded());
    EXPECT_FALSE(logged("entry point cbm_driver_open."));
    EXPECT_TRUE(logged("The cable library has no entry point cbm_reset."));
    EXPECT_EQ(-1, realdevice_enable());
    EXPECT_TRUE(logged("Real device emulation is not available!"));
    realdevice_reset(); // nothing open: must not call anything
}

TEST_F(RealDeviceTest, LoadedLibraryCarriesTheBusAndTheClient)
{
    opencbm_set_library_path(KTR_FAKE_CABLE_FULL);
    realdevice_init();
    EXPECT_EQ(0, opencbm_loaded()) << "loaded before a real device was asked for";
    ASSERT_EQ(0, realdevice_enable());
    auto opens = fake_entry<int (*)()>(KTR_FAKE_CABLE_FULL, "fake_cable_opens");
    auto resets = fake_entry<int (*)()>(KTR_FAKE_CABLE_FULL, "fake_cable_resets");
    auto written = fake_entry<std::size_t (*)(const char **)>(KTR_FAKE_CABLE_FULL, "fake_cable_written");
    ASSERT_TRUE(opens && resets && written);
    const int opens_before = opens();
    ASSERT_EQ(0, realdevice_enable());
    EXPECT_EQ(opens_before, opens()) << "enabling twice opened the driver twice";
    EXPECT_TRUE(logged("fakecable opened."));

    serial_set_device_kind(SERIAL_DEVICE_REAL, 8);
    uint8_t *data = nullptr;
    const int length = serial_read_file_via_bus(8, "$", &data);
    ASSERT_EQ(2, length) << "the byte carrying end of data counts";
    EXPECT_EQ('O', data[0]);
    EXPECT_EQ('K', data[1]);
    heap_release(data);

    const char *bytes = nullptr;
    const std::size_t before = written(&bytes);
    EXPECT_EQ(0, serial_client_write_byte(8, 15, 'I'));
    serial_client_close_channel(8, 15);
    ASSERT_EQ(before + 1, written(&bytes));
    EXPECT_EQ('I', bytes[before]);

    const int resets_before = resets();
    realdevice_reset();
    EXPECT_EQ(resets_before + 1, resets());
    realdevice_disable();
    EXPECT_TRUE(logged("fakecable closed."));
    EXPECT_EQ(0, opencbm_loaded());
}

// A device that never signals the end of a file cannot make the bus client take the host's memory.
TEST(BusClient, EndlessFileIsCutAtTheLimit)
{
    fsdrive_init();
    serial_reset_device_table();
    static std::size_t reads;
    reads = 0;
    ASSERT_EQ(0, serial_register_device(
                     9, "Endless",
                     [](virtual_drive *, uint8_t *data, unsigned) {
                         ++reads;
                         *data = 0x20;
                         return 0;
                     },
                     [](virtual_drive *, uint8_t, unsigned) { return 0; },
                     [](virtual_drive *, const uint8_t *, unsigned, unsigned, cbmdos_open_request *) { return 0; },
                     [](virtual_drive *, unsigned) { return 0; }, nullptr, nullptr));
    uint8_t *data = reinterpret_cast<uint8_t *>(&reads);
    EXPECT_EQ(-1, serial_read_file_via_bus(9, "$", &data));
    EXPECT_EQ(nullptr, data);
    EXPECT_LE(reads, SERIAL_CLIENT_READ_LIMIT + 1);
    serial_release_all_devices();
}

// Through the real program: asking for the real device on unit 8 without the cable library says so, falls back
// to the file-system device, and the machine goes on (BASIC still prints to the printer).
TEST(RealDeviceProgram, UnavailableDeviceIsReportedAndTheMachineGoesOn)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const auto out = dir.path() / "printed.txt";
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-warp", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-device8", "2",
         "-device4", "1", "-prtxtdev1", out.string(), "-keybuf", "OPEN4,4:PRINT#4,\"GO\":CLOSE4\\0d"},
        dir.path() / "log.txt");
    bool printed = false;
    for (int i = 0; i < 300 && !printed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printed = test::read_text_file(out) == "GO\r\n";
    }
    test::program_end(run);
    EXPECT_TRUE(printed) << run.text;
    EXPECT_NE(std::string::npos, run.text.find("Real device emulation is not available!")) << run.text;
    EXPECT_NE(std::string::npos, run.text.find("Falling back to fs device.")) << run.text;
}

} // namespace
} // namespace ktr
