// Tests of the tune-player information: a PSID tune's report becomes lines on the default log and in
// the canvas window's status text.
#include "c64/c64.h"
#include "c64/psid.h"
#include "core/resources.h"
#include "core/zfile.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"
#include "win/statusbar.h"
#include "win/tuneinfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace ktr {
namespace {

using bytes = std::vector<std::uint8_t>;

// Builds a small tune in memory, writes it to a temporary file, starts it and compares the
// collected log lines and the status text with one expected list. The report leaves
// psid_start_tune through the psid_tune_display hook, so that hook and the log sink are set before
// the start. Both are process-wide and are cleared at the end, as are the settings, windows and
// status bar.
int video_standard = MACHINE_SYNC_PAL;
int sid_model = 0;
// One setter serves both settings, because each table row passes the address of its own variable
// as param.
int set_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}
const resource_int_decl machine_ints[] = {
    {"MachineVideoStandard", MACHINE_SYNC_PAL, RES_EVENT_NO, 0, &video_standard, set_int, &video_standard},
    {"SidModel", 0, RES_EVENT_NO, 0, &sid_model, set_int, &sid_model},
    {},
};

void put_be16(bytes &b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A version 2 PSID with three songs (start song 2) and a few bytes of code at $1000.
bytes make_psid()
{
    bytes b = {'P', 'S', 'I', 'D'};
    // The words are version, data offset, load, init and play address, song count, start song and
    // a 32-bit speed field in two halves. The offset must match the header built here: 4 + 9 * 2 +
    // 3 * 32 + 6 = 124.
    for (unsigned v : {2u, 124u, 0x1000u, 0x1000u, 0x1003u, 3u, 2u, 0u, 0u}) {
        put_be16(b, v);
    }
    for (std::string field : {"Tiny Tune", "Someone", "2024 Nobody"}) {
        // Zero padding to exactly 32 bytes keeps the fields after each text at their fixed
        // offsets.
        field.resize(32, '\0');
        b.insert(b.end(), field.begin(), field.end());
    }
    put_be16(b, 0);
    b.push_back(0);
    b.push_back(0);
    put_be16(b, 0);
    // 64 NOP instructions fill $1000 to $103F, so both the init and the play address lie inside
    // the data.
    b.insert(b.end(), 0x40, 0xEA);
    return b;
}

// Copies the line into the vector passed as context, which must outlive the sink's registration.
void capture(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

std::intptr_t plain_proc(int window, const hostui_message &m)
{
    return hostui_default_proc(window, m);
}

TEST(TuneInfo, PsidTuneLinesReachTheLogAndTheWindow)
{
    resource_teardown();
    resource_setup("C64");
    ASSERT_EQ(resource_declare_ints(machine_ints), 0);
    ASSERT_EQ(psid_register_resources(), 0);
    ASSERT_EQ(resource_apply_factory_all(), 0);
    hostui_reset();
    hostui_set_backend(std::make_unique<hostui_script_backend>());
    statusbar_reset();
    hostui_register_class("TUNE", plain_proc);
    const int window = hostui_create_window("TUNE", "tune", 0, 0, 384, 272);
    ASSERT_EQ(statusbar_create(window), 0);
    std::vector<std::string> lines;
    winhost_set_debug_sink(capture, &lines);

    ktr::test::TempDir dir;
    const std::string name = dir.file("tiny.sid");
    const bytes file = make_psid();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader opens it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    ASSERT_EQ(psid_load_file(name.c_str()), 0);
    psid_install_driver();
    c64_console_mode = 0;
    psid_tune_display = uiwin_tune_display;
    // Differs from the factory value 0, so the MOS8580 line proves that the setting was read.
    resource_assign_int("SidModel", 1);
    psid_start_tune();

    const std::vector<std::string> expected = {
        "Name: Tiny Tune",     "Author: Someone",  "Copyright by: 2024 Nobody", "Using PAL sync",
        "Using MOS8580 emulation", "Playing Tune: 2", "Default Tune: 2",           "Number of Tunes: 3",
    };
    for (const std::string &e : expected) {
        bool found = false;
        for (const std::string &l : lines) {
            // A substring match lets a log line carry more text around the expected words.
            found = found || l.find(e) != std::string::npos;
        }
        EXPECT_TRUE(found) << "log lacks " << e;
    }
    EXPECT_EQ(tuneinfo_lines(), expected);
    std::string shown;
    for (const std::string &e : expected) {
        shown += (shown.empty() ? "" : "\n") + e;
    }
    EXPECT_EQ(statusbar_draw_item(window, 0).at(0).text, shown);

    // Any video standard but -1 is NTSC; the model flag picks the chip.
    tuneinfo_sync(0);
    tuneinfo_sid_model(0);
    EXPECT_EQ(tuneinfo_lines().at(3), "Using NTSC sync");
    EXPECT_EQ(tuneinfo_lines().at(4), "Using MOS6581 emulation");
    tuneinfo_sync(-1);
    EXPECT_EQ(tuneinfo_lines().at(3), "Using PAL sync");

    // The sink still holds the address of the local vector, so it must go before the test returns.
    winhost_set_debug_sink(nullptr, nullptr);
    psid_tune_display = nullptr;
    psid_set_tune(-1);
    zfile_forget_all();
    statusbar_reset();
    hostui_reset();
    resource_teardown();
}

} // namespace
} // namespace ktr
