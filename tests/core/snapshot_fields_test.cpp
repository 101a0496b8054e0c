// Tests of the snapshot field lists: one list walked by the writer and the reader, trailing fields that older
// writers left out, a list's own refusal, and ranges with values taken all the same or refused in the
// module's own words.
#include "core/snapshot_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/snapshot_bytes.h"

namespace ktr {
namespace {

using bytes = std::vector<unsigned char>;

struct sample_image {
    std::uint8_t mode = 0;
    std::uint16_t width = 0;
    std::uint8_t tail_a = 0xAA;
    std::uint8_t tail_b = 0xBB;
    bool tail_whole = false;
    bool accepted = true;
};

bool minus_one(std::uint64_t value)
{
    return value == 0xFF;
}

int refusals = 0;

void refuse_width(std::uint64_t value)
{
    ++refusals;
    log_write_error(LOG_DEFAULT, "Snapshot: the sample is %u wide.", static_cast<unsigned>(value));
}

// A mode of 0-2 (or $FF), a width up to 1000, a width the list itself refuses at 999, two trailing fields.
template <class Io>
void sample_fields(Io &io, sample_image &f)
{
    io.u8(f.mode, {.low = 0, .high = 2, .field = "mode", .also = minus_one});
    io.u16(f.width, {.low = 0, .high = 1000, .field = "width", .refuse = refuse_width});
    f.accepted = io.check(f.width != 999);
    f.tail_whole = io.optional([&] {
        io.u8(f.tail_a, {0, 0xF0, "tail"});
        io.u8(f.tail_b);
    });
}

// What reading `body` as a "SAMPLE" module gives: whether it read whole, and the image.
struct read_result {
    bool whole;
    sample_image image;
};

read_result read_sample(const bytes &body)
{
    read_result r{false, {}};
    const int loaded = test::load_module_bytes(test::module_bytes("SAMPLE", 1, 0, body), [&](snapshot_file *f) {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        snapshot_module *m = snapshot_find_module(f, "SAMPLE", &major, &minor);
        if (m == nullptr) {
            return -1;
        }
        r.whole = snapshot_read_whole(m, minor, [&](snapshot_reader &reader) { sample_fields(reader, r.image); },
                                      "SAMPLE");
        if (r.whole) {
            snapshot_end_module(m);
        }
        return 0;
    });
    EXPECT_EQ(loaded, 0);
    return r;
}

TEST(SnapshotFields, TheWriterWritesEveryFieldOfTheList)
{
    sample_image f;
    f.mode = 0xFF;
    f.width = 0x0304;
    f.tail_a = 0x11;
    f.tail_b = 0x22;
    const bytes saved = test::saved_module_bytes([&](snapshot_file *file) {
        return snapshot_write_module(file, "SAMPLE", 1, 0, [&](snapshot_writer &w) { sample_fields(w, f); });
    });
    EXPECT_EQ(saved, test::module_bytes("SAMPLE", 1, 0, {0xFF, 0x04, 0x03, 0x11, 0x22}));
    EXPECT_TRUE(f.tail_whole);
}

TEST(SnapshotFields, TheReaderTakesTrailingFieldsAsOptionalAndRefusesWhatIsOutOfRange)
{
    struct row {
        const char *what;
        bytes body;
        bool whole;
        std::uint8_t mode;
        std::uint8_t tail_a;
        bool tail_whole;
        const char *logged;
    } rows[] = {
        {"every field", {2, 0x10, 0, 0x30, 0x40}, true, 2, 0x30, true, nullptr},
        {"a mode of -1", {0xFF, 0x10, 0, 0x30, 0x40}, true, 0xFF, 0x30, true, nullptr},
        {"without the tail", {1, 0x10, 0}, true, 1, 0xAA, false, nullptr},
        {"half the tail", {1, 0x10, 0, 0x30}, true, 1, 0x30, false, nullptr},
        {"cut before the tail", {1, 0x10}, false, 1, 0xAA, false, nullptr},
        {"a mode out of range", {3, 0x10, 0, 0x30, 0x40}, false, 0, 0x30, true,
         "Snapshot module SAMPLE: mode is 3, outside 0-2."},
        {"a width in the module's words", {1, 0xE9, 0x03}, false, 1, 0xAA, false, "Snapshot: the sample is 1001 wide."},
        {"a width the list refuses", {1, 0xE7, 0x03, 0x30, 0x40}, false, 1, 0x30, true, nullptr},
        {"a tail out of range", {1, 0x10, 0, 0xF1, 0x40}, false, 1, 0xAA, true,
         "Snapshot module SAMPLE: tail is 241, outside 0-240."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        refusals = 0;
        test::start_log_capture();
        const read_result got = read_sample(r.body);
        test::stop_log_capture();
        EXPECT_EQ(got.whole, r.whole);
        EXPECT_EQ(got.image.mode, r.mode);
        EXPECT_EQ(got.image.tail_a, r.tail_a);
        EXPECT_EQ(got.image.tail_whole, r.tail_whole);
        if (r.logged != nullptr) {
            EXPECT_EQ(test::count_logged(r.logged), 1) << r.logged;
        } else {
            EXPECT_EQ(test::count_logged("Snapshot"), 0);
        }
    }
    EXPECT_EQ(refusals, 0) << "the last rows had widths in range";
}

} // namespace
} // namespace ktr
