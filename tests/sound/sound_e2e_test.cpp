// The whole machine records its sound: a 440 Hz sawtooth program run headless in warp through each
// recording device, the files checked field by field against the number of samples they hold.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/sound/sound_dft.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr int RATE = 44100;
constexpr unsigned PAL_CYCLES_PER_SEC = 985248;
constexpr unsigned PAL_CYCLES_PER_FRAME = 19656;
constexpr int FRAGMENT = 1024; // PAL at 44100 Hz: 880 samples per frame, next power of two

// Boot to READY., SYS to the program, then well over two seconds of tone.
constexpr int FRAMES = 260;

// Only whole fragments reach the devices; the part of a fragment still pending at the end is dropped.
constexpr std::uint32_t expected_values()
{
    const std::uint64_t generated =
        static_cast<std::uint64_t>(FRAMES) * PAL_CYCLES_PER_FRAME * RATE / PAL_CYCLES_PER_SEC;
    return static_cast<std::uint32_t>(generated / FRAGMENT * FRAGMENT);
}

std::string roms_dir()
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// Runs saw440 with DEVICE recording into PATH; the exit code of ktr_run.
int record(const std::string &roms, const std::string &device, const std::string &path)
{
    const std::string cmd = ktr::test::bin_program("ktr_run").string() + " c64 --roms '" + roms + "' --prg '" +
                            ktr::test::asm_fixture("saw440").string() + "' --type 'SYS2049\\r' --frames " +
                            std::to_string(FRAMES) +
                            " --warp -- -sidengine 0 -sounddev dummy -soundrate 44100 -soundrecdev " + device +
                            " -soundrecarg '" + path + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t le16(const bytes &b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le24(const bytes &b, std::size_t at) { return le16(b, at) | b[at + 2] << 16; }
std::uint32_t le32(const bytes &b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be16(const bytes &b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
std::uint32_t be32(const bytes &b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::string text(const bytes &b, std::size_t at, std::size_t n)
{
    return at + n <= b.size() ? std::string(b.begin() + at, b.begin() + at + n) : std::string();
}

std::vector<std::int16_t> samples_le(const bytes &b, std::size_t at)
{
    std::vector<std::int16_t> s;
    for (std::size_t i = at; i + 1 < b.size(); i += 2) {
        s.push_back(static_cast<std::int16_t>(le16(b, i)));
    }
    return s;
}

// One WAV recording, shared by the tests: the other formats must hold the same samples.
class SoundRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        roms_ = roms_dir();
        if (roms_.empty()) {
            return;
        }
        dir_ = std::make_unique<ktr::test::TempDir>();
        wav_exit_ = record(roms_, "wav", dir_->file("saw.wav"));
        wav_ = ktr::test::read_file_bytes(dir_->file("saw.wav"));
        if (wav_.size() >= 44) {
            wav_samples_ = samples_le(wav_, 44);
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override
    {
        if (roms_.empty()) {
            GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
        }
        ASSERT_EQ(wav_exit_, 0);
        ASSERT_EQ(wav_samples_.size(), expected_values()) << "the WAV recording holds the wrong number of samples";
    }

    // Records with DEVICE and returns the file.
    static bytes recorded(const std::string &device, const std::string &name)
    {
        EXPECT_EQ(record(roms_, device, dir_->file(name)), 0) << device;
        return ktr::test::read_file_bytes(dir_->file(name));
    }

    static inline std::string roms_;
    static inline std::unique_ptr<ktr::test::TempDir> dir_;
    static inline int wav_exit_ = -1;
    static inline bytes wav_;
    static inline std::vector<std::int16_t> wav_samples_;
};

// The dominant frequency of a recording once the tone has started, and its loudness.
void expect_440(const std::vector<std::int16_t> &samples)
{
    std::size_t start = 0;
    while (start < samples.size() && samples[start] == samples[0]) {
        ++start;
    }
    start += RATE / 10; // past the attack and the settling of the output filter
    ASSERT_GE(samples.size(), start + 2 * RATE) << "the tone started after " << start << " samples";
    std::vector<double> tone(samples.begin() + static_cast<std::ptrdiff_t>(start),
                             samples.begin() + static_cast<std::ptrdiff_t>(start + 2 * RATE));
    double mean = 0, lo = tone[0], hi = tone[0];
    for (double x : tone) {
        mean += x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    mean /= static_cast<double>(tone.size());
    for (double &x : tone) {
        x -= mean;
    }
    EXPECT_GT(hi - lo, 4000.0) << "the tone is too quiet to be the sawtooth at full volume";
    EXPECT_NEAR(ktr::test::dominant_frequency(tone, RATE, 100, 2000), 440.0, 440.0 * 0.005);
}

std::string slurp_text(const std::string &path)
{
    const bytes b = ktr::test::read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

// The factory engine is the resampling engine: without -sidengine the machine plays the tone through it.
TEST(FactorySidEngine, TheHeadlessMachineRecordsTheToneWithTheResamplingEngine)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    ktr::test::TempDir dir;
    const std::string cmd = ktr::test::bin_program("ktr_run").string() + " c64 --roms '" + roms + "' --prg '" +
                            ktr::test::asm_fixture("saw440").string() + "' --type 'SYS2049\\r' --frames " +
                            std::to_string(FRAMES) + " --warp -- -sounddev dummy -soundrate 44100 -soundrecdev wav" +
                            " -soundrecarg '" + dir.file("saw.wav") + "' >'" + dir.file("log.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp_text(dir.file("log.txt"));
    const std::string log = slurp_text(dir.file("log.txt"));
    EXPECT_EQ(log.find("Cannot open SID engine"), std::string::npos) << log;
    EXPECT_NE(log.find("ExactSID: MOS6581, filter on, sampling rate 44100Hz - fast"), std::string::npos) << log;
    const bytes wav = ktr::test::read_file_bytes(dir.file("saw.wav"));
    ASSERT_GT(wav.size(), 44u);
    expect_440(samples_le(wav, 44));
}

// The real program in console mode, with the resampling engine's own options; it runs until stopped.
TEST(FactorySidEngine, TheProgramResamplesWithTheEngineOptions)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    ktr::test::TempDir dir;
    // The program runs in the background until the recording holds enough (a slow build takes longer),
    // then is stopped as a user would stop it.
    const std::string cmd = "cd '" + dir.path().string() + "' && { timeout -s TERM 180 " +
                            ktr::test::bin_program("ktr").string() + " -console -directory '" + roms + "/C64;" +
                            roms + "/DRIVES' -warp -autostart '" + ktr::test::asm_fixture("saw440run").string() +
                            "' -sounddev dummy -soundrate 44100 -exactsamp 2 -exactpass 80 -exactgain 100" +
                            " -soundrecdev wav -soundrecarg '" + dir.file("saw.wav") + "' >'" + dir.file("log.txt") +
                            "' 2>&1 & echo $! >'" + dir.file("pid") + "'; wait; }";
    std::thread runner([&cmd] { std::system(cmd.c_str()); });
    const std::uintmax_t enough = 44 + 2u * static_cast<std::uintmax_t>(RATE) * 6;
    for (int i = 0; i < 1800; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(dir.file("saw.wav"), ec) >= enough && !ec) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string pid = slurp_text(dir.file("pid"));
    if (!pid.empty()) {
        kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
    runner.join();
    const std::string log = slurp_text(dir.file("log.txt"));
    EXPECT_EQ(log.find("Cannot open SID engine"), std::string::npos) << log;
    EXPECT_NE(log.find("ExactSID: MOS6581, filter on, sampling rate 44100Hz - resampling, pass to 17640Hz"),
              std::string::npos)
        << log;
    // The program is stopped from outside: the samples follow the header whatever it says.
    const bytes wav = ktr::test::read_file_bytes(dir.file("saw.wav"));
    ASSERT_GT(wav.size(), 44u);
    expect_440(samples_le(wav, 44));
}

TEST_F(SoundRecording, TheWavHeaderDescribesTheSamplesExactly)
{
    const std::uint32_t v = expected_values();
    ASSERT_EQ(wav_.size(), 44 + 2 * v);
    EXPECT_EQ(text(wav_, 0, 4), "RIFF");
    EXPECT_EQ(le32(wav_, 4), 2 * v + 36);
    EXPECT_EQ(text(wav_, 8, 4), "WAVE");
    EXPECT_EQ(text(wav_, 12, 4), "fmt ");
    EXPECT_EQ(le32(wav_, 16), 16u);
    EXPECT_EQ(le16(wav_, 20), 1u);                       // PCM
    EXPECT_EQ(le16(wav_, 22), 1u);                       // one SID, mono
    EXPECT_EQ(le32(wav_, 24), static_cast<std::uint32_t>(RATE));
    EXPECT_EQ(le32(wav_, 28), static_cast<std::uint32_t>(RATE * 2));
    EXPECT_EQ(le16(wav_, 32), 2u);
    EXPECT_EQ(le16(wav_, 34), 16u);
    EXPECT_EQ(text(wav_, 36, 4), "data");
    EXPECT_EQ(le32(wav_, 40), 2 * v);
}

TEST_F(SoundRecording, TheWavHoldsTwoSecondsOfA440HzTone)
{
    expect_440(wav_samples_);
}

TEST_F(SoundRecording, AiffHoldsTheSameSamplesBigEndian)
{
    const bytes b = recorded("aiff", "saw.aiff");
    const std::uint32_t v = expected_values();
    ASSERT_EQ(b.size(), 54 + 2 * v);
    EXPECT_EQ(text(b, 0, 4), "FORM");
    EXPECT_EQ(be32(b, 4), 2 * v + 46);
    EXPECT_EQ(text(b, 8, 4), "AIFF");
    EXPECT_EQ(text(b, 12, 4), "COMM");
    EXPECT_EQ(be32(b, 16), 18u);
    EXPECT_EQ(be16(b, 20), 1u);
    EXPECT_EQ(be32(b, 22), v);
    EXPECT_EQ(be16(b, 26), 16u);
    // 44100 as an 80-bit extended number.
    const bytes rate = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(b.begin() + 28, b.begin() + 38), rate);
    EXPECT_EQ(text(b, 38, 4), "SSND");
    EXPECT_EQ(be32(b, 42), 2 * v + 8);
    EXPECT_EQ(be32(b, 46), 0u);
    EXPECT_EQ(be32(b, 50), 0u);
    std::vector<std::int16_t> s;
    for (std::size_t i = 54; i + 1 < b.size(); i += 2) {
        s.push_back(static_cast<std::int16_t>(be16(b, i)));
    }
    EXPECT_EQ(s, wav_samples_);
}

TEST_F(SoundRecording, IffIsMono8svxOfTheHighBytes)
{
    const bytes b = recorded("iff", "saw.iff");
    const std::uint32_t v = expected_values();
    ASSERT_EQ(b.size(), 48 + v);
    EXPECT_EQ(text(b, 0, 4), "FORM");
    EXPECT_EQ(be32(b, 4), v + 40);
    EXPECT_EQ(text(b, 8, 4), "8SVX");
    EXPECT_EQ(text(b, 12, 4), "VHDR");
    EXPECT_EQ(be32(b, 16), 20u);
    EXPECT_EQ(be32(b, 20), v);      // one-shot samples
    EXPECT_EQ(be32(b, 24), 0u);     // repeat samples
    EXPECT_EQ(be32(b, 28), 0u);     // samples per cycle
    EXPECT_EQ(be16(b, 32), static_cast<std::uint32_t>(RATE));
    EXPECT_EQ(b[34], 1);            // octaves
    EXPECT_EQ(b[35], 0);            // no compression
    EXPECT_EQ(be32(b, 36), 0x00010000u);
    EXPECT_EQ(text(b, 40, 4), "BODY");
    EXPECT_EQ(be32(b, 44), v);
    bytes high;
    for (std::int16_t s : wav_samples_) {
        high.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(s) >> 8));
    }
    EXPECT_EQ(bytes(b.begin() + 48, b.end()), high);
}

TEST_F(SoundRecording, VocIsOneSoundDataBlock)
{
    const bytes b = recorded("voc", "saw.voc");
    const std::uint32_t v = expected_values();
    ASSERT_EQ(b.size(), 42 + 2 * v);
    EXPECT_EQ(text(b, 0, 20), std::string("Creative Voice File\x1A"));
    EXPECT_EQ(le16(b, 20), 0x001Au);
    EXPECT_EQ(le16(b, 22), 0x0114u);
    EXPECT_EQ(le16(b, 24), 0x111Fu);
    EXPECT_EQ(b[26], 9);                 // sound data, new format
    EXPECT_EQ(le24(b, 27), 12 + 2 * v);  // the whole recording fits in the first block
    EXPECT_EQ(le32(b, 30), static_cast<std::uint32_t>(RATE));
    EXPECT_EQ(b[34], 16);
    EXPECT_EQ(b[35], 1);
    EXPECT_EQ(le16(b, 36), 4u);          // 16-bit signed
    EXPECT_EQ(le32(b, 38), 0u);
    EXPECT_EQ(samples_le(b, 42), wav_samples_);
}

TEST_F(SoundRecording, RawIsTheBareSamples)
{
    const bytes b = recorded("fs", "saw.raw");
    ASSERT_EQ(b.size(), 2 * expected_values());
    EXPECT_EQ(samples_le(b, 0), wav_samples_);
}

// ---- Recordings under a snapshot load and without a working audio device ----

// The 16-bit values a WAV file holds by its header, and whether the header counts the whole file.
std::uint32_t wav_values(const bytes &wav, bool *consistent)
{
    *consistent = wav.size() >= 44 && text(wav, 0, 4) == "RIFF" && le32(wav, 4) + 8 == wav.size() &&
                  le32(wav, 40) + 44 == wav.size();
    return wav.size() >= 44 ? le32(wav, 40) / 2 : 0;
}

// A snapshot loaded (with the monitor's undump) while the machine records: the recording goes on into the same
// file, so it holds the sound of every frame the machine ran, not only those after the load.
TEST(RecordingAcrossASnapshot, TheRecordingGoesOnIntoTheSameFile)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    ktr::test::TempDir dir;
    const std::string runner = ktr::test::bin_program("ktr_run").string() + " c64 --roms '" + roms + "' ";
    ASSERT_EQ(0, std::system((runner + "--frames 60 --snapshot-at 50:'" + dir.file("snap.zsf") + "' >/dev/null 2>&1")
                                 .c_str()));
    const std::string record = runner + "--warp --frames " + std::to_string(FRAMES) + " --monitor 'undump \"" +
                               dir.file("snap.zsf") + "\"' --monitor-frame " + std::to_string(FRAMES - 60) +
                               " -- -soundrate 44100 -soundrecdev wav -soundrecarg '" + dir.file("rec.wav") +
                               "' >'" + dir.file("log.txt") + "' 2>&1";
    ASSERT_EQ(0, std::system(record.c_str())) << slurp_text(dir.file("log.txt"));
    bool consistent = false;
    const std::uint32_t values = wav_values(ktr::test::read_file_bytes(dir.file("rec.wav")), &consistent);
    EXPECT_TRUE(consistent);
    // The reopen at the load drops at most the fragment it was filling.
    EXPECT_LE(values, expected_values());
    EXPECT_GE(values + 2 * FRAGMENT, expected_values()) << "the recording began again at the snapshot";
}

// The console program records while a snapshot is loaded in its monitor, and ends at the monitor's quit: the
// file holds the boot's sound as well as what followed the load.
TEST(RecordingAcrossASnapshot, TheConsoleProgramsRecordingKeepsTheSoundBeforeTheLoad)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    ktr::test::TempDir dir;
    ktr::test::keep_user_files_in(dir.path());
    const std::string runner = ktr::test::bin_program("ktr_run").string() + " c64 --roms '" + roms + "' ";
    ASSERT_EQ(0, std::system((runner + "--frames 20 --snapshot-at 10:'" + dir.file("snap.zsf") + "' >/dev/null 2>&1")
                                 .c_str()));
    {
        std::FILE *f = std::fopen(dir.file("commands").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "undump \"%s\"\nquit\n", dir.file("snap.zsf").c_str());
        std::fclose(f);
    }
    // Stopped at BASIC's input loop after the boot (two and a half seconds of sound).
    const std::string cmd = "cd '" + dir.path().string() + "' && timeout -s TERM 120 " +
                            ktr::test::bin_program("ktr").string() + " -console -warp -directory '" + roms + "/C64;" +
                            roms + "/DRIVES' -sounddev dummy -soundrate 44100 -soundrecdev wav -soundrecarg '" +
                            dir.file("rec.wav") + "' -initbreak 0xe5cd < commands >'" + dir.file("log.txt") + "' 2>&1";
    std::system(cmd.c_str());
    bool consistent = false;
    const std::uint32_t values = wav_values(ktr::test::read_file_bytes(dir.file("rec.wav")), &consistent);
    EXPECT_TRUE(consistent) << slurp_text(dir.file("log.txt"));
    EXPECT_GT(values, 2u * RATE) << "the boot's sound is gone from the recording\n" << slurp_text(dir.file("log.txt"));
}

// With no playback device that opens (none by that name, or the host's audio driver missing), a recording still
// records the machine's sound, and the log says why nothing plays.
TEST(RecordingWithoutAudio, TheMachinesSoundIsRecordedWhenNoPlaybackDeviceOpens)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    ktr::test::TempDir dir;
    const std::string runner = ktr::test::bin_program("ktr_run").string() + " c64 --roms '" + roms + "' ";
    ASSERT_EQ(0, std::system((runner + "--frames " + std::to_string(FRAMES) +
                              " --warp -- -sounddev nosuchdevice -soundrate 44100 -soundrecdev wav -soundrecarg '" +
                              dir.file("runner.wav") + "' >'" + dir.file("runner.txt") + "' 2>&1")
                                 .c_str()));
    bool consistent = false;
    EXPECT_EQ(wav_values(ktr::test::read_file_bytes(dir.file("runner.wav")), &consistent), expected_values());
    EXPECT_TRUE(consistent);
    EXPECT_NE(slurp_text(dir.file("runner.txt")).find("the sound recording goes on without playback"),
              std::string::npos)
        << slurp_text(dir.file("runner.txt"));

    // The window program's host devices with an audio driver that does not exist.
    ktr::test::keep_user_files_in(dir.path());
    const std::string cmd = "cd '" + dir.path().string() + "' && { SDL_AUDIODRIVER=nosuchdriver timeout -s TERM 180 " +
                            ktr::test::bin_program("ktr").string() + " -console -warp -directory '" + roms + "/C64;" +
                            roms + "/DRIVES' -soundrate 44100 -soundrecdev wav -soundrecarg '" + dir.file("rec.wav") +
                            "' >'" + dir.file("log.txt") + "' 2>&1 & echo $! >'" + dir.file("pid") + "'; wait; }";
    std::thread program([&cmd] { std::system(cmd.c_str()); });
    const std::uintmax_t enough = 44 + 2u * static_cast<std::uintmax_t>(RATE);
    for (int i = 0; i < 1800; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(dir.file("rec.wav"), ec) >= enough && !ec) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string pid = slurp_text(dir.file("pid"));
    if (!pid.empty()) {
        kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
    program.join();
    const std::string log = slurp_text(dir.file("log.txt"));
    EXPECT_GT(wav_values(ktr::test::read_file_bytes(dir.file("rec.wav")), &consistent), 2u * RATE / 2) << log;
    EXPECT_TRUE(consistent) << log;
    EXPECT_NE(log.find("the sound recording goes on without playback"), std::string::npos) << log;
}

// The console program at the slowest speeds, recording while it plays to the discarding device or to SDL
// audio (its dummy driver): several frames' sound is recorded, nothing overflows or is refused, and a
// termination request ends the program at once although one frame lasts a second or two.
TEST(SlowSpeeds, TheProgramKeepsItsSoundAndEndsWhenAsked)
{
    const std::string roms = roms_dir();
    if (roms.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const struct {
        int speed;
        const char *playback;  // SDL audio ("dx") plays through SDL's dummy driver
    } cases[] = {{1, "dummy"}, {2, "dx"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.playback) + " at " + std::to_string(c.speed) + "%");
        ktr::test::TempDir dir;
        ktr::test::keep_user_files_in(dir.path());
        const std::string cmd = "cd '" + dir.path().string() + "' && { SDL_AUDIODRIVER=dummy timeout -s KILL 180 " +
                                ktr::test::bin_program("ktr").string() + " -console -directory '" + roms + "/C64;" +
                                roms + "/DRIVES' -speed " + std::to_string(c.speed) + " -sounddev " + c.playback +
                                " -soundrate 22050 -soundrecdev wav -soundrecarg '" + dir.file("rec.wav") + "' >'" +
                                dir.file("log.txt") + "' 2>&1 & echo $! >'" + dir.file("pid") +
                                "'; wait $!; echo $? >'" + dir.file("status") + "'; }";
        std::thread program([&cmd] { std::system(cmd.c_str()); });
        // Three frames' sound at this speed: 22050 x 100 / speed samples a second, 50 frames a second.
        const std::uintmax_t frame_bytes = 2u * 22050 * 100 / static_cast<unsigned>(c.speed) / 50;
        const std::uintmax_t enough = 44 + 3 * frame_bytes;
        // Sound that stopped with a message stops the wait too.
        std::error_code ec;
        for (int i = 0; i < 1800 && !(std::filesystem::file_size(dir.file("rec.wav"), ec) >= enough && !ec); ++i) {
            const std::string so_far = slurp_text(dir.file("log.txt"));
            if (so_far.find("Sound buffer overflow") != std::string::npos ||
                so_far.find("running too slow") != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string pid = slurp_text(dir.file("pid"));
        ASSERT_FALSE(pid.empty());
        const auto asked = std::chrono::steady_clock::now();
        kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
        program.join();
        const std::string log = slurp_text(dir.file("log.txt"));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60)) << log;
        for (const char *fault : {"overflow", "too slow", "drained", "does not answer", "shutdown"}) {
            EXPECT_EQ(log.find(fault), std::string::npos) << fault << " in\n" << log;
        }
        bool consistent = false;
        EXPECT_GE(2u * wav_values(ktr::test::read_file_bytes(dir.file("rec.wav")), &consistent), 3 * frame_bytes)
            << log;
        EXPECT_TRUE(consistent) << log;
    }
}

} // namespace
