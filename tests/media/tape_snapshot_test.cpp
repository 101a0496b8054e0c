// The tape's snapshot modules in the running machine: the embedded image and the tape's own fields keep the
// byte layout that files already written hold, and reading them back gives the same tape.
#include "media/tape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/datasette.h"
#include "media/tap.h"
#include "media/tapeimage.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using bytes = std::vector<unsigned char>;
using test::c64_machine_run;

void write_file(const std::string &path, const bytes &b)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
}

void put32(bytes &b, std::uint32_t v)
{
    // Low byte first and appended: 40 becomes 28 00 00 00.
    for (int i = 0; i < 4; i++) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

class TapeSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        // A version 1 image of 40 pulses of rising length.
        image = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0};
        // Sixteen bytes stand before the size, so the header has 20 bytes and the whole image 60.
        // The size counts the pulses alone.
        put32(image, 40);
        for (unsigned i = 0; i < 40; i++) {
            image.push_back(static_cast<unsigned char>(0x20 + i));
        }
        path = tmp.file("t.tap");
        write_file(path, image);
        ASSERT_EQ(0, tape_attach_now(1, path.c_str()));
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp as well, so the machine is asked for again.
        if (c64_machine_run::up()) {
            tape_detach_now(1);
        }
    }
    // Ask again after an attach, a detach or a snapshot read: the pointer belongs to the attached
    // image and must not be kept beyond it.
    tap_image *tap() const { return tape_image_attached() != nullptr ? tape_image_attached()->tap : nullptr; }

    test::TempDir tmp;
    std::string path;
    bytes image;
};

TEST_F(TapeSnapshot, TheImageAndTapeModulesKeepTheirLayoutAndReadBack)
{
    tap_image *t = tap();
    ASSERT_NE(t, nullptr);
    // The five values differ, so two fields written in the wrong order show up in the comparison.
    t->tap_position = 17;
    t->cycle_counter = 0x123;
    t->cycle_counter_total = 0x4567;
    t->counter = 3;
    t->has_changed = 1;

    bytes expected = test::module_bytes("TAPIMAGE", 1, 0, [&] {
        bytes body;
        put32(body, static_cast<std::uint32_t>(image.size()));
        body.insert(body.end(), image.begin(), image.end());
        return body;
    }());
    bytes tape_body = {static_cast<unsigned char>(t->read_only), TAPE_TYPE_TAP};
    put32(tape_body, 40);
    tape_body.insert(tape_body.end(), {1, 0});
    // In order: the position, the offset of 20 that the TAP header takes up, the two cycle
    // counters, the counter, a zero, the read-only flag once more and has_changed.
    for (std::uint32_t v : {17u, 20u, 0x123u, 0x4567u, 3u, 0u, static_cast<std::uint32_t>(t->read_only), 1u}) {
        put32(tape_body, v);
    }
    const bytes tape_module = test::module_bytes("TAPE", 1, 0, tape_body);
    expected.insert(expected.end(), tape_module.begin(), tape_module.end());

    // The 1 asks for the image along with the tape's state; the test below passes 0, and the
    // module TAPE then comes first.
    const bytes saved = test::saved_module_bytes([](snapshot_file *f) { return tape_snapshot_write(f, 1); });
    ASSERT_GT(saved.size(), expected.size());
    const bytes head(saved.begin(), saved.begin() + static_cast<long>(expected.size()));
    EXPECT_EQ(head, expected) << test::bytes_as_initializer(head);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(saved.data() + expected.size())), "DATASETTE")
        << "the deck's module follows";

    // Detached first, so that the image and the fields found afterwards come from the module
    // bytes.
    tape_detach_now(1);
    ASSERT_EQ(0, test::load_module_bytes(saved, [](snapshot_file *f) { return tape_snapshot_read(f); }));
    t = tap();
    ASSERT_NE(t, nullptr) << "the embedded image is attached";
    EXPECT_EQ(t->size, 40u);
    EXPECT_EQ(t->version, 1);
    EXPECT_EQ(t->tap_position, 17u);
    EXPECT_EQ(t->offset, 20u);
    EXPECT_EQ(t->cycle_counter, 0x123u);
    EXPECT_EQ(t->cycle_counter_total, 0x4567u);
    EXPECT_EQ(t->has_changed, 1);
}

// A position past the image's pulses refuses the module with its name and leaves the tape as it was, its
// read-only flag too.
TEST_F(TapeSnapshot, APositionPastTheImageLeavesTheTapeAsItWas)
{
    tap_image *t = tap();
    ASSERT_NE(t, nullptr);
    t->tap_position = 5;
    bytes saved = test::saved_module_bytes([](snapshot_file *f) { return tape_snapshot_write(f, 0); });
    ASSERT_GT(saved.size(), 30u);
    const int read_only = tape_image_attached()->read_only;
    // The module's body starts at 22 with the read-only byte, and the position follows 8 bytes on,
    // after flag, type, 4 bytes of size and 2 of version. Its low byte goes from 5 to 41; with 40
    // pulses, 40 is the last position allowed, the tape's end. The flag is turned over as well, so
    // a reader that applies fields before it has checked them all would be caught.
    saved[22] = static_cast<unsigned char>(read_only ^ 1);
    saved[22 + 8] = 41;
    // Neither the stored 5 nor the refused 41, so a change would be seen.
    t->tap_position = 9;
    test::start_log_capture();
    EXPECT_EQ(-1, test::load_module_bytes(saved, [](snapshot_file *f) { return tape_snapshot_read(f); }));
    test::stop_log_capture();
    EXPECT_EQ(1, test::count_logged("Snapshot module TAPE: position is 41, outside 0-40."));
    EXPECT_EQ(t->tap_position, 9u);
    EXPECT_EQ(tape_image_attached()->read_only, read_only);
}

} // namespace
} // namespace ktr
