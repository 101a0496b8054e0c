// Tests of the recording devices: a 440 Hz sawtooth recorded through the SID layer in every file format,
// the header layouts, stereo layouts, empty files, long VOC files and the register dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/sound/sound_test_env.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::PAL_CYCLES_PER_FRAME;
using test::PAL_CYCLES_PER_SEC;

// The top byte is cast first because the bytes promote to signed int, and one of 0x80 or more
// shifted by 24 would not fit there. Indexing is unchecked, here and in the other readers, so the
// caller must know that the file reaches the last byte read.
std::uint32_t le32(const std::vector<unsigned char> &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t le24(const std::vector<unsigned char> &b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16; }
std::uint16_t le16(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t be32(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
std::uint16_t be16(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// Copies exactly n bytes, so a zero byte in a damaged tag shows up as a mismatch instead of ending
// the string early.
std::string text(const std::vector<unsigned char> &b, std::size_t at, std::size_t n)
{
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A test gets its file either through the whole chain of settings, register stores and frames
// (record_sawtooth) or by driving one device by hand (open_device), which gives it control of the
// channel count, the rate and the number of samples.
class RecordingTest : public test::SoundTest {
protected:
    test::TempDir dir;

    // Sets up a 440 Hz sawtooth on voice 1 and plays it for two seconds at 44100 Hz, recorded by the device.
    std::vector<unsigned char> record_sawtooth(const char *device, const std::string &file)
    {
        // The settings come before the first register store, because the check of recdev further
        // down expects those stores alone to have opened the recorder.
        EXPECT_EQ(resource_assign_int("SoundSampleRate", 44100), 0);
        EXPECT_EQ(resource_assign_string("SoundRecordDeviceName", device), 0);
        EXPECT_EQ(resource_assign_string("SoundRecordDeviceArg", file.c_str()), 0);
        // The same start clock in each call gives each recording the same timing, which a sample
        // by sample comparison of two recordings depends on.
        maincpu_clock = 1000;
        // The SID adds this value to a 24-bit accumulator on every cycle, so the register is Hz *
        // 2^24 / clock, rounded to the nearest. One step is about 0.06 Hz, far below the 2.2 Hz
        // the frequency check allows.
        const int freq = static_cast<int>(440.0 * 16777216.0 / PAL_CYCLES_PER_SEC + 0.5); // 7492
        // Volume 15, the frequency, instant attack and decay, full sustain, and last the control
        // register with sawtooth and gate. The gate starts the envelope, so the envelope registers
        // must be set before it.
        const std::uint8_t program[][2] = {
            {0x18, 0x0F}, {0x00, static_cast<std::uint8_t>(freq & 0xFF)}, {0x01, static_cast<std::uint8_t>(freq >> 8)},
            {0x05, 0x00}, {0x06, 0xF0},                                   {0x04, 0x21},
        };
        for (const auto &store : program) {
            sid_io_store(static_cast<std::uint16_t>(0xD400 + store[0]), store[1]);
            maincpu_clock += 4;
        }
        EXPECT_EQ(sound_get_status().recdev, sound_device_by_name(device));
        const CLOCK end = 1000 + 2 * PAL_CYCLES_PER_SEC;
        // Only whole frames are run: from clock 1024, 100 of them fit before the end, about 1.995
        // seconds.
        while (maincpu_clock + PAL_CYCLES_PER_FRAME <= end) {
            maincpu_clock += PAL_CYCLES_PER_FRAME;
            sound_deliver_frame(100);
        }
        // Closing completes the file; read before this, it could lack buffered samples and the
        // final lengths in its header.
        sound_close_devices();
        return test::read_file_bytes(file);
    }

    static std::vector<double> as_doubles(const std::vector<std::int16_t> &v) { return {v.begin(), v.end()}; }

    // Opens a device directly as the core would, with the given channels.
    static sound_output_device *open_device(const char *name, const std::string &file, int rate, int *channels)
    {
        sound_output_device *dev = sound_device_by_name(name);
        EXPECT_NE(dev, nullptr) << name;
        int fragsize = 1024;
        int fragnr = 16;
        // The device may change what it is given through these pointers. Changes to rate and
        // fragment sizes are dropped here, while the channel count goes back to the caller.
        EXPECT_EQ(dev->init(file.c_str(), &rate, &fragsize, &fragnr, channels), 0) << name;
        return dev;
    }
};

TEST_F(RecordingTest, WavOfA440HzSawtooth)
{
    std::string file = dir.file("saw.wav");
    auto b = record_sawtooth("wav", file);
    ASSERT_GE(b.size(), 44u);
    const std::uint32_t data = static_cast<std::uint32_t>(b.size() - 44);
    EXPECT_EQ(text(b, 0, 4), "RIFF");
    // A RIFF length leaves out its own tag and length field, so it is the 44 header bytes less 8,
    // plus the data.
    EXPECT_EQ(le32(b, 4), data + 36);
    EXPECT_EQ(text(b, 8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);
    EXPECT_EQ(le16(b, 22), 1);
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 88200u);
    EXPECT_EQ(le16(b, 32), 2);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(text(b, 36, 4), "data");
    EXPECT_EQ(le32(b, 40), data);
    // Whole fragments of 1024 samples, nearly two seconds of them.
    EXPECT_EQ(data % 2048, 0u);
    // 100 frames give about 87980 samples. Cut down to whole fragments that is 85 * 1024 = 87040,
    // above the limit of 86152.
    EXPECT_GT(data / 2, 44100u * 2 - 2048);

    std::vector<double> x;
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        x.push_back(static_cast<std::int16_t>(le16(b, i)));
    }
    // The fundamental is the strongest partial of a sawtooth, so the peak is the pitch even though
    // harmonics also lie in the searched range.
    double f = test::dominant_frequency(x, 44100, 50, 2000);
    EXPECT_NEAR(f, 440.0, 440.0 * 0.005) << "dominant frequency";
}

TEST_F(RecordingTest, EveryFormatHoldsTheSameSamples)
{
    auto wav = record_sawtooth("wav", dir.file("saw.wav"));
    std::vector<std::int16_t> ref;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        ref.push_back(static_cast<std::int16_t>(le16(wav, i)));
    }
    const std::uint32_t v = static_cast<std::uint32_t>(ref.size());
    ASSERT_GT(v, 0u);

    auto aiff = record_sawtooth("aiff", dir.file("saw.aiff"));
    // 54 bytes are 12 for FORM and its type, 26 for the COMM chunk and 16 for the start of SSND,
    // whose own length also counts its 8 bytes of offset and block size.
    ASSERT_EQ(aiff.size(), 54u + 2 * v);
    EXPECT_EQ(text(aiff, 0, 4), "FORM");
    EXPECT_EQ(be32(aiff, 4), 2 * v + 46);
    EXPECT_EQ(text(aiff, 8, 8), "AIFFCOMM");
    EXPECT_EQ(be32(aiff, 16), 18u);
    EXPECT_EQ(be16(aiff, 20), 1);
    EXPECT_EQ(be32(aiff, 22), v);
    EXPECT_EQ(be16(aiff, 26), 16);
    // The rate is an 80-bit extended float: exponent 0x3FFF + 15 = 0x400E, then the mantissa with
    // its top bit set. 44100 is 0xAC44, which already fills 16 bits.
    const std::vector<unsigned char> rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(aiff.begin() + 28, aiff.begin() + 38), rate44100);
    EXPECT_EQ(text(aiff, 38, 4), "SSND");
    EXPECT_EQ(be32(aiff, 42), 2 * v + 8);
    EXPECT_EQ(be32(aiff, 46), 0u);
    EXPECT_EQ(be32(aiff, 50), 0u);
    for (std::uint32_t i = 0; i < v; i++) {
        ASSERT_EQ(static_cast<std::int16_t>(be16(aiff, 54 + 2 * i)), ref[i]) << "AIFF sample " << i;
    }

    auto iff = record_sawtooth("iff", dir.file("saw.iff"));
    ASSERT_EQ(iff.size(), 48u + v);
    EXPECT_EQ(text(iff, 0, 4), "FORM");
    EXPECT_EQ(be32(iff, 4), v + 40);
    EXPECT_EQ(text(iff, 8, 8), "8SVXVHDR");
    EXPECT_EQ(be32(iff, 16), 20u);
    EXPECT_EQ(be32(iff, 20), v);
    EXPECT_EQ(be32(iff, 24), 0u);
    EXPECT_EQ(be32(iff, 28), 0u);
    EXPECT_EQ(be16(iff, 32), 44100);
    EXPECT_EQ(iff[34], 1);
    EXPECT_EQ(iff[35], 0);
    EXPECT_EQ(be32(iff, 36), 0x00010000u);
    EXPECT_EQ(text(iff, 40, 4), "BODY");
    EXPECT_EQ(be32(iff, 44), v);
    for (std::uint32_t i = 0; i < v; i++) {
        // 8SVX keeps the high byte of each sample: 0x1234 becomes 0x12. The unsigned cast stops a
        // negative sample from shifting to a negative int, which would never equal a file byte.
        ASSERT_EQ(iff[48 + i], static_cast<std::uint16_t>(ref[i]) >> 8) << "8SVX sample " << i;
    }

    auto voc = record_sawtooth("voc", dir.file("saw.voc"));
    ASSERT_EQ(voc.size(), 42u + 2 * v);
    EXPECT_EQ(text(voc, 0, 20), std::string("Creative Voice File\x1A"));
    EXPECT_EQ(le16(voc, 20), 0x001A);
    EXPECT_EQ(le16(voc, 22), 0x0114);
    // The VOC header check value is the complement of the version plus 0x1234: 0xFEEB + 0x1234,
    // cut to 16 bits, is 0x111F.
    EXPECT_EQ(le16(voc, 24), 0x111F);
    EXPECT_EQ(voc[26], 9);
    EXPECT_EQ(le24(voc, 27), 12 + 2 * v);
    EXPECT_EQ(le32(voc, 30), 44100u);
    EXPECT_EQ(voc[34], 16);
    EXPECT_EQ(voc[35], 1);
    EXPECT_EQ(le16(voc, 36), 4);
    EXPECT_EQ(le32(voc, 38), 0u);
    // Both formats are little-endian, so the bytes compare directly. The size check above keeps
    // this three-iterator form from reading past the end of the WAV data.
    EXPECT_TRUE(std::equal(voc.begin() + 42, voc.end(), wav.begin() + 44));

    auto raw = record_sawtooth("fs", dir.file("saw.raw"));
    ASSERT_EQ(raw.size(), 2u * v);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));
}

TEST_F(RecordingTest, StereoLayouts)
{
    std::vector<std::int16_t> values(2000);
    for (std::size_t i = 0; i < values.size(); i++) {
        // The subtraction wraps in size_t and the cast reduces it modulo 65536: the first value is
        // -20000, and from index 1703 on the values pass 32767 and turn negative. Only lengths and
        // headers are checked, so this does no harm.
        values[i] = static_cast<std::int16_t>(i * 31 - 20000);
    }
    const std::uint32_t v = static_cast<std::uint32_t>(values.size());

    int ch = 2;
    sound_output_device *aiff = open_device("aiff", dir.file("st.aiff"), 22050, &ch);
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(aiff->write(values.data(), values.size()), 0);
    aiff->close();
    auto a = test::read_file_bytes(dir.file("st.aiff"));
    EXPECT_EQ(be16(a, 20), 2);
    // write takes single samples, not stereo pairs: 2000 values make 1000 frames.
    EXPECT_EQ(be32(a, 22), v / 2) << "sample frames";
    EXPECT_EQ(be32(a, 42), 2 * v + 8);

    ch = 2;
    sound_output_device *iff = open_device("iff", dir.file("st.iff"), 22050, &ch);
    EXPECT_EQ(iff->write(values.data(), values.size()), 0);
    iff->close();
    auto i = test::read_file_bytes(dir.file("st.iff"));
    // A stereo file has 12 bytes more than the mono header of 48, for a CHAN chunk of 8 header
    // bytes and a 4-byte value.
    ASSERT_EQ(i.size(), 60u + v);
    EXPECT_EQ(be32(i, 4), v + 52);
    EXPECT_EQ(be32(i, 20), v / 2) << "one-shot samples";
    EXPECT_EQ(text(i, 40, 4), "CHAN");
    EXPECT_EQ(be32(i, 44), 4u);
    EXPECT_EQ(be32(i, 48), 6u);
    EXPECT_EQ(text(i, 52, 4), "BODY");
    EXPECT_EQ(be32(i, 56), v);

    for (const char *mono : {"dump", "fs"}) {
        // Set again on each pass, because init has overwritten it with 1.
        ch = 2;
        sound_output_device *dev = open_device(mono, dir.file(std::string("st.") + mono), 22050, &ch);
        EXPECT_EQ(ch, 1) << mono << " records one channel";
        dev->close();
    }
}

TEST_F(RecordingTest, EmptyRecordingsHaveValidHeaders)
{
    // With nothing written, each length field must fall to its fixed part, for example 36 for RIFF
    // and 12 for the VOC block.
    int ch = 1;
    open_device("wav", dir.file("e.wav"), 44100, &ch)->close();
    auto w = test::read_file_bytes(dir.file("e.wav"));
    ASSERT_EQ(w.size(), 44u);
    EXPECT_EQ(le32(w, 4), 36u);
    EXPECT_EQ(le32(w, 40), 0u);

    open_device("voc", dir.file("e.voc"), 44100, &ch)->close();
    auto v = test::read_file_bytes(dir.file("e.voc"));
    ASSERT_EQ(v.size(), 42u);
    EXPECT_EQ(le24(v, 27), 12u);

    open_device("aiff", dir.file("e.aiff"), 44100, &ch)->close();
    auto a = test::read_file_bytes(dir.file("e.aiff"));
    ASSERT_EQ(a.size(), 54u);
    EXPECT_EQ(be32(a, 4), 46u);
    EXPECT_EQ(be32(a, 22), 0u);
    EXPECT_EQ(be32(a, 42), 8u);

    open_device("iff", dir.file("e.iff"), 44100, &ch)->close();
    auto i = test::read_file_bytes(dir.file("e.iff"));
    ASSERT_EQ(i.size(), 48u);
    EXPECT_EQ(be32(i, 4), 40u);
    EXPECT_EQ(be32(i, 44), 0u);
}

TEST_F(RecordingTest, RatesTheFormatsCannotHoldAreRefused)
{
    // The AIFF rows test both edges of its accepted range, 8000 to 48000. For 8SVX, 96000 would
    // not fit the 16-bit rate field.
    const struct {
        const char *device;
        int rate;
        bool opens;
    } cases[] = {{"aiff", 96000, false}, {"aiff", 7999, false}, {"aiff", 8000, true},
                 {"aiff", 48000, true},  {"iff", 96000, false},  {"iff", 48000, true}};
    for (const auto &c : cases) {
        sound_output_device *dev = sound_device_by_name(c.device);
        int rate = c.rate, fragsize = 512, fragnr = 16, ch = 1;
        std::string file = dir.file("r");
        EXPECT_EQ(dev->init(file.c_str(), &rate, &fragsize, &fragnr, &ch) == 0, c.opens) << c.device << " " << c.rate;
        if (c.opens) {
            dev->close();
        }
    }
    int ch = 1;
    open_device("aiff", dir.file("8k.aiff"), 8000, &ch)->close();
    auto a = test::read_file_bytes(dir.file("8k.aiff"));
    // 8000 needs 13 bits, so the exponent is 0x3FFF + 12 and the mantissa is shifted left by 3 to
    // bring its top bit to bit 15.
    EXPECT_EQ(be16(a, 28), 0x400B);
    EXPECT_EQ(be16(a, 30), 8000 << 3);
}

TEST_F(RecordingTest, LongVocContinuesInType2Blocks)
{
    int ch = 1;
    sound_output_device *dev = open_device("voc", dir.file("long.voc"), 44100, &ch);
    std::vector<std::int16_t> chunk(65536, 0x1234);
    // 7400000 samples are 14800000 bytes, more than the test lets the first block hold, so a
    // second block has to follow.
    const std::uint32_t total = 7400000;
    std::uint32_t written = 0;
    while (written < total) {
        std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(chunk.size()), total - written);
        ASSERT_EQ(dev->write(chunk.data(), n), 0);
        written += n;
    }
    dev->close();
    auto b = test::read_file_bytes(dir.file("long.voc"));
    const std::uint32_t first = le24(b, 27) - 12;
    EXPECT_EQ(first % (2 * 65536), 0u) << "a block ends between writes";
    // At most 111 whole chunks fit under this limit, 14548992 bytes, which leaves at least 251008
    // for the next block.
    EXPECT_LE(first, 2u * 0x6FBFFF);
    const std::size_t second = 42 + first;
    ASSERT_LT(second + 4, b.size());
    EXPECT_EQ(b[second], 2);
    // A type 2 block carries on with the format of the block before it, so its length counts
    // sample bytes alone, without the 12 format bytes.
    EXPECT_EQ(le24(b, second + 1), 2 * total - first);
    EXPECT_EQ(b.size(), second + 4 + (2 * total - first));
}

TEST_F(RecordingTest, DumpDeviceWritesEveryStoreAndTheStatePerFrame)
{
    std::string file = dir.file("regs.sid");
    // Here dump is the playback device, not the recorder, so its file name goes in SoundDeviceArg.
    ASSERT_EQ(resource_assign_string("SoundDeviceName", "dump"), 0);
    ASSERT_EQ(resource_assign_string("SoundDeviceArg", file.c_str()), 0);
    maincpu_clock = 100;
    sid_io_store(0xD418, 0x0F);
    maincpu_clock = 150;
    sid_io_store(0xD404, 0x21);
    maincpu_clock = 1150;
    sid_io_store(0xD5E5, 0x99); // a mirror of $D405
    maincpu_clock += PAL_CYCLES_PER_FRAME;
    sound_deliver_frame(100);
    sound_close_devices();

    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 7u);
    // Each store line holds the cycles since the previous store, the register and the value in
    // decimal. The first store counts from itself and gives 0, although the clock stands at 100.
    EXPECT_EQ(lines[0], "0 24 15");
    EXPECT_EQ(lines[1], "50 4 33");
    // 1150 - 150 is 1000 cycles, and the low five bits of 0xE5 select register 5.
    EXPECT_EQ(lines[2], "1000 5 153");
    EXPECT_EQ(lines[3], "#SID: clk=" + std::to_string(1150 + PAL_CYCLES_PER_FRAME) + " v=15 s3=1");
    EXPECT_EQ(lines[4].rfind("#SID: V0: e=", 0), 0u);
    EXPECT_NE(lines[4].find("Hz(2)"), std::string::npos);
    EXPECT_EQ(lines[6].rfind("#SID: V2: ", 0), 0u);
}

} // namespace
} // namespace ktr
