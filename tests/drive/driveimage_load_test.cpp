// A full disk through the true 1541 in ktr_run: files whose blocks lie on the outer and the inner speed zones load
// byte for byte from the GCR tracks the mount laid down. (ktr -console loading and saving through the true drive
// is TrueDrive.ConsoleProgramSavesThroughTheTrueDrive.)
#include "tests/drive/truedrive_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

unsigned sectors_of(unsigned track)
{
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

unsigned zone_of(unsigned track)
{
    return track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
}

size_t block_at(unsigned track, unsigned sector)
{
    size_t n = 0;
    for (unsigned t = 1; t < track; t++) {
        n += sectors_of(t);
    }
    return 256 * (n + sector);
}

// The tracks the named file's blocks lie on, read from the image's directory and block chain.
std::set<unsigned> tracks_of(const std::vector<uint8_t> &d64, const std::string &name)
{
    std::set<unsigned> tracks;
    unsigned t = 18, s = 1;
    for (int guard = 0; t != 0 && guard < 20; guard++) {
        const uint8_t *dir = d64.data() + block_at(t, s);
        for (unsigned e = 0; e < 8; e++) {
            const uint8_t *entry = dir + 32 * e;
            std::string entry_name;
            for (unsigned i = 5; i < 21 && entry[i] != 0xa0; i++) {
                entry_name += static_cast<char>(entry[i]);
            }
            if (entry[2] == 0 || entry_name != name) {
                continue;
            }
            unsigned ft = entry[3], fs = entry[4];
            for (int n = 0; ft != 0 && ft <= 35 && n < 683; n++) {
                tracks.insert(ft);
                const uint8_t *block = d64.data() + block_at(ft, fs);
                ft = block[0];
                fs = block[1];
            }
            return tracks;
        }
        t = dir[0];
        s = dir[1];
    }
    return tracks;
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file of the given blocks loading at $1000, its bytes drawn from `salt`.
std::vector<uint8_t> data_file(unsigned blocks, unsigned salt)
{
    std::vector<uint8_t> f(254 * blocks);
    f[0] = 0x00;
    f[1] = 0x10;
    uint32_t x = salt;
    for (size_t i = 2; i < f.size(); i++) {
        x = x * 1103515245u + 12345u;
        f[i] = static_cast<uint8_t>(x >> 16);
    }
    return f;
}

unsigned long sum_of(const std::vector<uint8_t> &f)
{
    unsigned long sum = 0;
    for (size_t i = 2; i < f.size(); i++) {
        sum += f[i];
    }
    return sum;
}

TEST(DriveImageLoad, FilesOnTheOuterAndInnerZonesOfAFullDiskLoadByteForByte)
{
    std::string why;
    const std::string roms = ktr::test::true_drive_roms(&why);
    if (roms.empty()) {
        GTEST_SKIP() << why;
    }
    ktr::test::TempDir dir;
    // cbmconvert fills the disk from the directory track outwards, then inwards: the file after the first fills
    // the slowest zones, the last file the tracks nearest the edge.
    const auto outer = data_file(100, 1);
    const auto inner = data_file(40, 2);
    write_file(dir.path() / "a", data_file(150, 3));
    write_file(dir.path() / "b", outer);
    write_file(dir.path() / "c", data_file(360, 4));
    write_file(dir.path() / "e", inner);
    ASSERT_EQ(0, std::system(("cd '" + dir.path().string() + "' && cbmconvert -n -D4 full.d64 a b c e >/dev/null 2>&1")
                                 .c_str()));
    const auto d64 = ktr::test::read_file_bytes(dir.path() / "full.d64");
    ASSERT_EQ(174848u, d64.size());
    std::set<unsigned> outer_zones, inner_zones;
    for (unsigned t : tracks_of(d64, "B")) {
        outer_zones.insert(zone_of(t));
    }
    for (unsigned t : tracks_of(d64, "E")) {
        inner_zones.insert(zone_of(t));
    }
    ASSERT_TRUE(outer_zones.count(0) && outer_zones.count(1)) << "B should lie on the two slowest zones";
    ASSERT_TRUE(inner_zones.count(3) && tracks_of(d64, "E").count(1)) << "E should reach track 1";

    // A LOAD inside a program runs it again from the start with its variables kept.
    const std::string typed =
        "10 IFA=0THENA=1:LOAD\"B\",8,1\\r"
        "20 IFA=1THENL=" + std::to_string(0x1000 + outer.size() - 3) +
        ":GOSUB100:PRINT\"SUMB\"S:A=2:LOAD\"E\",8,1\\r"
        "30 L=" + std::to_string(0x1000 + inner.size() - 3) + ":GOSUB100:PRINT\"SUME\"S:PRINT\"DO\"\"NE\":END\\r"
        "100 S=0:FORI=4096TOL:S=S+PEEK(I):NEXT:RETURN\\rRUN\\r";
    const ktr::test::run_result r = ktr::test::run_ktr_run(
        "c64 --roms '" + roms + "' --warp --frames 40000 --attach8 '" + (dir.path() / "full.d64").string() +
        "' --type '" + typed + "' --until 'DONE' --screen -- -truedrive");
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SUMB " + std::to_string(sum_of(outer)))) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SUME " + std::to_string(sum_of(inner)))) << r.out;
}

} // namespace
