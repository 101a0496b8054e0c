// Benchmark of a LOAD through the Kernal serial traps: the original Kernal on the processor loads a 200-block
// program from a D64 on the virtual drive, with nothing slowing the processor down (as in warp); and of the true
// drive's side of the bus: its processor polling and driving the serial port through VIA 1, and waiting on SYNC
// through VIA 2, as its page handlers see it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "chips/via.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/drivevia.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/attach.h"
#include "media/gcr.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "tests/media/kernal_fixture.h"

namespace {

namespace fs = std::filesystem;

fs::path shared_folder()
{
    const char *env = std::getenv("KTR_SHARED_DIR");
    return env != nullptr && env[0] != '\0' ? fs::path(env) : fs::path(KTR_SHARED_DIR);
}

void BM_SerialTrapLoad200Blocks(benchmark::State &state)
{
    fs::path kernal = shared_folder() / "roms" / "cbm" / "C64" / "kernal";
    ktr::test::KernalMachine c64;
    if (!fs::exists(kernal) || !c64.load_kernal(kernal)) {
        state.SkipWithError("the original C64 Kernal (roms/cbm/C64/kernal) is not in the shared folder");
        return;
    }
    ktr::diskimage_module_init();
    ktr::vdrive_module_init();
    std::string dir_template = (fs::temp_directory_path() / "ktr-bench-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    fs::path dir = dir_template;
    std::string image = (dir / "bench.d64").string();
    if (ktr::vdrive_create_formatted_image(image.c_str(), "BENCH,01", ktr::DISK_IMAGE_TYPE_D64) != 0 ||
        ktr::attach_disk_image_now(8, image.c_str()) != 0) {
        state.SkipWithError("cannot make the disk image");
        fs::remove_all(dir);
        return;
    }
    // 200 blocks: the load address and 50798 bytes of program.
    constexpr uint16_t start = 0x0801;
    constexpr uint16_t end = start + 200 * 254 - 2;
    for (unsigned a = start; a < end; a++) {
        c64.ram()[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    }
    if (c64.save("BIG", 8, start, end).carry) {
        state.SkipWithError("the SAVE failed");
    }
    for (auto _ : state) {
        ktr::test::kernal_result r = c64.load("BIG", 8, 1);
        if (r.carry || (r.x | r.y << 8) != end) {
            state.SkipWithError("the LOAD failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * 254);
    ktr::attach_detach_disk_image_now(8);
    fs::remove_all(dir);
}
BENCHMARK(BM_SerialTrapLoad200Blocks)->Unit(benchmark::kMillisecond);

ktr::CLOCK host_clock = 0;

// Unit 8 as a 1541 just reset, with no disk and no processor running: its VIAs as the DOS sets them up (VIA 1's
// serial port outputs, VIA 2's motor and head lines).
ktr::drive_context *bench_drive()
{
    static bool made = false;
    if (!made) {
        ktr::drive_alloc_contexts();
        ktr::drive_set_processor_view({&host_clock, nullptr, nullptr});
        ktr::drivecpu_timing_init_all();
        for (ktr::drive_context *c : ktr::drive_contexts) {
            if (!c->record.gcr) {
                c->record.gcr = ktr::gcr_track_image_new();
            }
        }
        ktr::iecbus_configure_units(ktr::IECBUS_TRUE_DRIVE, 0, 1);
        ktr::iecbus_configure_units(ktr::IECBUS_DRIVE_PRESENT, ktr::DRIVE_FIRST_UNIT, 1);
        made = true;
    }
    ktr::drive_context *c = ktr::drive_contexts[0];
    c->record.type = ktr::DRIVE_TYPE_1541;
    c->record.clock_mhz = 1;
    c->record.enabled = 0;
    ktr::drivecpu_build_sync_tables(c);
    ktr::drivemem_build_tables(c);
    ktr::drive_set_half_track(36, &c->record);
    ktr::iecbus_reset_lines();
    ktr::iecbus_release_unit(0);
    ktr::drivecpu_reset(c);
    ktr::via_chip_reset(c->via1);
    ktr::via_chip_reset(c->via2);
    ktr::via_register_write(c->via1, ktr::VIA_DDRB, 0x1A);
    ktr::via_register_write(c->via2, ktr::VIA_DDRB, 0x6F);
    ktr::via_register_write(c->via2, ktr::VIA_PRB, 0x04);
    return c;
}

// A read of $1800 (serial port), $1805 (timer 1's high byte) or $1C00 (SYNC), one every four drive cycles.
void BM_DriveViaPoll(benchmark::State &state)
{
    ktr::drive_context *c = bench_drive();
    const auto address = static_cast<std::uint16_t>(state.range(0));
    if (address == 0x1805) {
        ktr::via_register_write(c->via1, ktr::VIA_ACR, 0x40); // free-running
        ktr::via_register_write(c->via1, ktr::VIA_T1CL, 0xFF);
        ktr::via_register_write(c->via1, ktr::VIA_T1CH, 0xFF);
    }
    auto *read = address >= 0x1C00 ? ktr::via2d_read : ktr::via1d_read;
    unsigned sum = 0;
    for (auto _ : state) {
        sum += read(c, address);
        *c->clock += 4;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DriveViaPoll)->ArgName("address")->Arg(0x1800)->Arg(0x1805)->Arg(0x1C00);

// Stores of $1800 that toggle the drive's CLK and DATA outputs, as its byte sending does.
void BM_DriveSerialPortStore(benchmark::State &state)
{
    ktr::drive_context *c = bench_drive();
    std::uint8_t value = 0;
    for (auto _ : state) {
        value ^= 0x0A;
        ktr::via1d_store(c, 0x1800, value);
        *c->clock += 4;
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_DriveSerialPortStore);

} // namespace
