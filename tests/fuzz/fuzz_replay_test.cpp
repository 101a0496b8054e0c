// Replays every fuzz target's samples and regression inputs as ordinary tests, so that an input once fixed
// stays fixed. Samples are made here by the program's own writers (or written out as bytes); with
// KTR_FUZZ_CORPUS set, each target's samples are also stored in $KTR_FUZZ_CORPUS/<target>/ for the fuzzer.
#include "tests/fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <zlib.h>

#include "c64/c64snapshot.h"
#include "core/event.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/romset.h"
#include "core/snapshot.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "media/vdrive_channel.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"
#include "video/palette.h"

namespace ktr {
namespace {

using bytes = std::vector<uint8_t>;

bytes text(const std::string &s)
{
    return {s.begin(), s.end()};
}

// ---- Samples ----

std::vector<bytes> disk_samples()
{
    diskimage_module_init();
    vdrive_module_init();
    test::TempDir dir;
    std::vector<bytes> out;
    for (unsigned type : {DISK_IMAGE_TYPE_D64, DISK_IMAGE_TYPE_D71}) {
        const std::string path = dir.file("sample.img");
        std::filesystem::remove(path);
        if (diskimage_create(path.c_str(), type) != 0 || vdrive_create_formatted_image(path.c_str(), "SAMPLE,01", type)) {
            continue;
        }
        // One small program on the disk, so the load path has a chain to follow.
        if (virtual_drive *record = vdrive_internal_open(path.c_str(), 0, 0)) {
            const uint8_t name[] = {'P', 'R', 'G'};
            if (vdrive_channel_open(record, name, 3, 1, nullptr) == 0) {
                for (uint8_t b : {0x01, 0x08, 0x60}) {
                    vdrive_channel_write(record, b, 1);
                }
            }
            vdrive_channel_close(record, 1);
            vdrive_internal_close(record);
        }
        out.push_back(fuzz::file_bytes(path));
    }
    return out;
}

void put_be16(bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

std::vector<bytes> psid_samples()
{
    std::vector<bytes> out;
    for (int version : {1, 2}) {
        bytes b = text("PSID");
        put_be16(b, static_cast<unsigned>(version));
        put_be16(b, version == 1 ? 0x76 : 0x7C);
        for (unsigned v : {0x1000u, 0x1000u, 0x1003u, 3u, 1u, 0u, 0u}) {  // load, init, play, songs, start, speed
            put_be16(b, v);
        }
        b.resize(b.size() + 96, 0);  // name, author, copyright
        if (version == 2) {
            put_be16(b, 0x0014);  // PAL, 6581
            b.insert(b.end(), {0, 0, 0, 0});
        }
        b.insert(b.end(), {0x4C, 0x03, 0x10, 0x60});
        out.push_back(b);
    }
    return out;
}

std::vector<bytes> settings_samples()
{
    return {text("[C64]\r\nVICIIBorderMode=1\r\nSidModel=1\r\nSoundVolume=50\r\nKeymapIndex=1\r\n\r\n[C64DTV]\r\n"),
            text("[Other]\nx=1\n[C64]\nRAMInitStartValue=255\nRAMInitValueInvert=64\n")};
}

std::vector<bytes> romset_samples()
{
    static const char *const names[] = {"KernalName", "BasicName", "ChargenName", nullptr};
    test::TempDir dir;
    const std::string path = dir.file("sample.zra");
    std::vector<bytes> out = {text(romset_set_as_text(names))};
    if (romset_archive_put_entry("Sample", names) == 0 && romset_archive_write_file(path.c_str()) == 0) {
        out.push_back(fuzz::file_bytes(path));
    }
    romset_archive_drop_entry("Sample");
    return out;
}

std::vector<bytes> keymap_samples()
{
    return {text("# sample\n!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n!VSHIFT RSHIFT\nA 1 2 8\nB 3 4 1\n!UNDEF B\nUp -1 1\n")};
}

std::vector<bytes> palette_samples()
{
    test::TempDir dir;
    const std::string path = dir.file("sample.zpl");
    color_palette *palette = palette_alloc(16, nullptr);
    for (unsigned i = 0; i < 16; ++i) {
        palette_set_entry(palette, i, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                          static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i & 3));
    }
    std::vector<bytes> out;
    if (palette_write_file(path.c_str(), palette) == 0) {
        out.push_back(fuzz::file_bytes(path));
    }
    palette_release(palette);
    return out;
}

std::vector<bytes> p00_samples()
{
    bytes b = text("C64File");
    b.push_back(0);
    bytes name = text("SAMPLE FILE");
    name.resize(17, 0);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);  // no record length
    b.insert(b.end(), {0x01, 0x08, 0x60});
    return {b};
}

std::vector<bytes> compressed_samples()
{
    // A gzip stream made with zlib; the first byte picks the name ending ".gz".
    const bytes plain = text("plain bytes inside a gzip stream");
    bytes packed(128);
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    bytes gz = {0};
    gz.insert(gz.end(), packed.begin(), packed.end());
    bytes raw = {6};
    raw.insert(raw.end(), plain.begin(), plain.end());
    return {gz, raw};
}

std::vector<bytes> snapshot_samples()
{
    if (!fuzz::machine_up()) {
        return {};
    }
    test::TempDir dir;
    const std::string path = dir.file("sample.zsf");
    if (c64_snapshot_save_file(path.c_str(), 0, 0, 0) != 0) {
        return {};
    }
    return {fuzz::file_bytes(path)};
}

std::vector<bytes> event_history_samples()
{
    test::TempDir dir;
    const std::string path = dir.file("sample.zsf");
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    if (s == nullptr) {
        return {};
    }
    event_history_write_module(s, 1);
    snapshot_file_close(s);
    return {fuzz::file_bytes(path)};
}

std::vector<bytes> netplay_list_samples()
{
    event_history list;
    event_history_init(&list);
    const uint8_t joystick[] = {2, 0, 0x10};
    event_history_append(&list, EVENT_JOYSTICK_VALUE, joystick, sizeof joystick);
    const uint8_t reset[] = {1, 0, 0, 0};
    event_history_append(&list, EVENT_RESETCPU, reset, sizeof reset);
    bytes out = network_serialise_list(&list);
    event_history_release(&list);
    return {out};
}

// ---- Regression inputs: each once made a target fail ----

// A border mode far outside 0-2 went into the timing word as mode * 4096, a signed overflow.
const std::vector<bytes> settings_regressions = {
    text("[C64]\nVICIIBorderMode=1000000\n"),
    text("[C64]\r\nVICIIBorderMode=-2147483648\r\n"),
};

// A keymap including itself three times was read 3^16 times.
const std::vector<bytes> keymap_regressions = {
    text("!INCLUDE ./keymap.zkm\n!INCLUDE ./keymap.zkm\n!INCLUDE ./keymap.zkm\n"),
};

struct fuzz_case {
    const char *name;
    int (*target)(const uint8_t *, size_t);
    std::vector<bytes> (*samples)();
    const std::vector<bytes> *regressions;
    bool needs_machine;
};

const std::vector<bytes> none;

void PrintTo(const fuzz_case &c, std::ostream *os)
{
    *os << c.name;
}

const fuzz_case cases[] = {
    {"disk_image", fuzz_disk_image, disk_samples, &none, false},
    {"psid", fuzz_psid, psid_samples, &none, true},
    {"settings", fuzz_settings, settings_samples, &settings_regressions, true},
    {"romset", fuzz_romset, romset_samples, &none, true},
    {"keymap", fuzz_keymap, keymap_samples, &keymap_regressions, true},
    {"palette", fuzz_palette, palette_samples, &none, false},
    {"p00", fuzz_p00, p00_samples, &none, false},
    {"compressed", fuzz_compressed, compressed_samples, &none, false},
    {"snapshot", fuzz_snapshot, snapshot_samples, &none, true},
    {"event_history", fuzz_event_history, event_history_samples, &none, false},
    {"netplay_list", fuzz_netplay_list, netplay_list_samples, &none, false},
};

void store_samples(const char *name, const std::vector<bytes> &samples)
{
    const char *corpus = std::getenv("KTR_FUZZ_CORPUS");
    if (corpus == nullptr || *corpus == '\0') {
        return;
    }
    const std::filesystem::path dir = std::filesystem::path(corpus) / name;
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < samples.size(); ++i) {
        std::ofstream(dir / ("sample-" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char *>(samples[i].data()), static_cast<std::streamsize>(samples[i].size()));
    }
}

class FuzzReplay : public ::testing::TestWithParam<fuzz_case> {};

TEST_P(FuzzReplay, SamplesAndRegressionInputsRunCleanly)
{
    const fuzz_case &c = GetParam();
    if (c.needs_machine && !fuzz::machine_up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const std::vector<bytes> samples = c.samples();
    EXPECT_FALSE(samples.empty()) << "the samples could not be made";
    store_samples(c.name, samples);
    for (const bytes &b : samples) {
        EXPECT_EQ(0, c.target(b.data(), b.size()));
    }
    for (const bytes &b : *c.regressions) {
        EXPECT_EQ(0, c.target(b.data(), b.size()));
    }
    // Short and empty inputs reach every early refusal.
    for (const bytes &b : samples) {
        for (size_t cut : {size_t{0}, size_t{1}, b.size() / 2}) {
            EXPECT_EQ(0, c.target(b.data(), std::min(cut, b.size())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fuzz_case> &p) { return std::string(p.param.name); });

// Values outside a setting's range are refused and leave the setting as it was, whether they come from a
// settings file or a direct assignment.
TEST(FuzzRegression, OutOfRangeValuesAreRefused)
{
    if (!fuzz::machine_up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 1), 0);
    for (const bytes &b : settings_regressions) {
        fuzz_settings(b.data(), b.size());
        int mode = -1;
        ASSERT_EQ(resource_fetch_int("VICIIBorderMode", &mode), 0);
        EXPECT_EQ(mode, 1);
    }
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 0), 0);

    struct {
        const char *name;
        int refused;
    } cases[] = {
        {"VICIIBorderMode", 3}, {"VICIIBorderMode", -1}, {"SidModel", 5},          {"SidModel", -1},
        {"SoundSpeedAdjustment", 3}, {"SoundSpeedAdjustment", -1}, {"JoyDevice1", -1},
    };
    for (const auto &c : cases) {
        int before = 0;
        ASSERT_EQ(resource_fetch_int(c.name, &before), 0) << c.name;
        EXPECT_EQ(resource_assign_int(c.name, c.refused), -1) << c.name << " " << c.refused;
        int after = 0;
        resource_fetch_int(c.name, &after);
        EXPECT_EQ(after, before) << c.name;
    }
}

} // namespace
} // namespace ktr
