// Tests of the Ethernet cartridge in the machine: where the chip answers in the plain and the RR-Net wiring (beside
// a Retro Replay), and, as root in a network namespace of the test's own, the real program sending a frame from a
// 6502 program onto a veth pair and refusing an adapter name that is not there.
#include "cart/ethernetcart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "c64/c64io.h"
#include "cart/cartridge.h"
#include "core/resources.h"
#include "host/rawnet.h"
#include "tests/cart/fake_network.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/program_run.h"
#include "tests/support/veth_pair.h"

namespace ktr {
namespace {

using test::c64_machine_run;

// A network where nothing arrives.
const tfearch_backend &quiet_network = test::fake_backend;

class EthernetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        c64_machine_run::frames(1);
        test::net = {};
        tfearch_set_backend(&quiet_network);
        ASSERT_EQ(resource_assign_int("ETHERNET_AS_RR", 0), 0);
        ASSERT_EQ(resource_assign_int("ETHERNET_ACTIVE", 1), 0);
        ASSERT_TRUE(tfe_enabled());
    }
    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        cartridge_remove_image();
        resource_assign_int("MMC64", 0);
        resource_assign_string("MMC64BIOSfilename", "");
        resource_assign_int("ETHERNET_ACTIVE", 0);
        resource_assign_int("ETHERNET_AS_RR", 0);
        tfearch_set_backend(nullptr);
    }
    // Writes the PacketPage pointer through the given offset of its low byte and reads it back there.
    static int pointer_round_trip(std::uint16_t low_addr)
    {
        c64io_io1_store(low_addr, 0x34);
        c64io_io1_store(static_cast<std::uint16_t>(low_addr + 1), 0x01);
        return c64io_io1_read(low_addr) | c64io_io1_read(static_cast<std::uint16_t>(low_addr + 1)) << 8;
    }
};

TEST_F(EthernetTest, ThePlainCartridgeRepeatsThroughThePage)
{
    for (std::uint16_t base : {0xDE00, 0xDE10, 0xDEF0}) {
        EXPECT_EQ(pointer_round_trip(static_cast<std::uint16_t>(base + 10)), 0x3134) << std::hex << base;
    }
    // The product identification at PacketPage 0.
    c64io_io1_store(0xDE0A, 0x00);
    c64io_io1_store(0xDE0B, 0x00);
    EXPECT_EQ(c64io_io1_read(0xDE0C), 0x0E);
    EXPECT_EQ(c64io_io1_read(0xDE8D), 0x63);
}

TEST_F(EthernetTest, RrNetMovesThePortsAndLeavesTheFirstTwoToTheRetroReplay)
{
    test::TempDir dir;
    const std::string image = dir.file("rr.bin");
    std::ofstream(image, std::ios::binary) << std::string(65536, '\0');
    ASSERT_EQ(cartridge_insert_image(CARTRIDGE_RETRO_REPLAY, image.c_str()), 0);
    c64_machine_run::frames(2);
    ASSERT_EQ(resource_assign_int("ETHERNET_AS_RR", 1), 0);
    // The Retro Replay's RAM in the I/O area: its window would answer at $DE02-$DEFF too.
    c64io_io1_store(0xDE01, 0x40);
    c64io_io1_store(0xDE00, 0x20);
    c64io_io1_store(0xDE20, 0x5A);
    EXPECT_EQ(c64io_io1_read(0xDE20), 0x5A);
    // The pointer is at offsets 2-3, and only the first 16 bytes reach the chip.
    EXPECT_EQ(pointer_round_trip(0xDE02), 0x3134);
    EXPECT_EQ(c64io_io1_read(0xDE00) & 0x40, 0x40) << "the Retro Replay's own register";
    c64io_io1_store(0xDE02, 0x00);
    c64io_io1_store(0xDE03, 0x00);
    EXPECT_EQ(c64io_io1_read(0xDE04), 0x0E);
    EXPECT_EQ(c64io_io1_read(0xDE05), 0x63);
    EXPECT_TRUE(tfe_enabled()) << "a read collision unplugged the chip";
}

TEST_F(EthernetTest, RrNetBehindTheMmc64FollowsItsClockPort)
{
    test::TempDir dir;
    const std::string bios = dir.file("bios.bin");
    std::ofstream(bios, std::ios::binary) << std::string(8192, '\0');
    ASSERT_EQ(resource_assign_string("MMC64BIOSfilename", bios.c_str()), 0);
    ASSERT_EQ(resource_assign_int("MMC64", 1), 0);
    c64_machine_run::frames(1);
    ASSERT_EQ(resource_assign_int("ETHERNET_AS_RR", 1), 0);
    struct access {
        std::uint8_t (*read)(std::uint16_t);
        void (*store)(std::uint16_t, std::uint8_t);
    };
    const access io1{c64io_io1_read, c64io_io1_store};
    const access io2{c64io_io2_read, c64io_io2_store};
    auto pointer_at = [](const access &io, std::uint16_t low, std::uint16_t value) {
        io.store(low, static_cast<std::uint8_t>(value));
        io.store(static_cast<std::uint16_t>(low + 1), static_cast<std::uint8_t>(value >> 8));
        return io.read(low) | io.read(static_cast<std::uint16_t>(low + 1)) << 8;
    };
    // The port starts at $DE02, enabled.
    EXPECT_EQ(pointer_at(io1, 0xDE02, 0x0134), 0x3134);
    // Disabled through its control byte one below the base, the port passes stores by.
    c64io_io1_store(0xDE01, 0x00);
    c64io_io1_store(0xDE02, 0x56);
    c64io_io1_store(0xDE01, 0x01);
    EXPECT_EQ(c64io_io1_read(0xDE02), 0x34);
    // Moved to $DF22 by the MMC64's control register.
    c64io_io2_store(0xDF11, 0x08);
    EXPECT_EQ(pointer_at(io2, 0xDF22, 0x0278), 0x3278);
    c64io_io1_store(0xDE02, 0x99);
    EXPECT_EQ(c64io_io2_read(0xDF22), 0x78) << "the chip still answered at $DE02";
}

int no_library() { return 0; }
int no_adapter(const char *) { return 0; }

// The layer's failures leave the cartridge unusable for the rest of the run, so each is tried in a child process.
TEST_F(EthernetTest, AnUnusableLayerUnplugsTheCartridgeForGood)
{
    ASSERT_EQ(resource_assign_int("ETHERNET_ACTIVE", 0), 0);
    struct row {
        const char *name;
        tfearch_backend backend;
        bool through_init;
    };
    tfearch_backend without_library = quiet_network;
    without_library.init = no_library;
    tfearch_backend without_adapter = quiet_network;
    without_adapter.open_adapter = no_adapter;
    const row rows[] = {
        {"no library", without_library, true},
        {"no adapter", without_adapter, false},
    };
    for (const row &r : rows) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            tfearch_set_backend(&r.backend);
            if (r.through_init) {
                tfe_module_init();
            }
            int code = 0;
            const int plugged = resource_assign_int("ETHERNET_ACTIVE", 1);
            int active = -1, disabled = -1;
            resource_fetch_int("ETHERNET_ACTIVE", &active);
            resource_fetch_int("ETHERNET_DISABLED", &disabled);
            code |= (r.through_init ? plugged != 0 : plugged != -1) ? 1 : 0;
            code |= active != 0 || tfe_enabled() ? 2 : 0;
            code |= disabled != 1 ? 4 : 0;
            // Marked unusable, it stays so; the setting takes no value from outside.
            resource_assign_int("ETHERNET_DISABLED", 0);
            resource_fetch_int("ETHERNET_DISABLED", &disabled);
            code |= disabled != 1 || resource_assign_int("ETHERNET_ACTIVE", 1) != 0 || tfe_enabled() ? 8 : 0;
            // The machine runs on.
            c64_machine_run::frames(2);
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << r.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << r.name;
    }
}

// Runs in the child, inside its own network namespace; every fault is a line on out.
void run_programs(FILE *out, const std::string &roms)
{
    test::TempDir dir;
    test::keep_user_files_in(dir.path());
    const std::vector<std::string> base = {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES",
                                           "-sounddev", "dummy", "-tfe"};

    // A name the host does not have: refused with the names it has, and the machine runs on.
    std::vector<std::string> args = base;
    args.insert(args.end(), {"-tfeif", "nosuch0", "-autostart", test::asm_fixture("tfe_send").string()});
    test::program_run refused = test::program_start(test::bin_program("ktr"), args, dir.path() / "refused.txt");
    const bool listed = test::program_wait_for(refused, "adapters found:", std::chrono::seconds(60));
    test::program_end(refused);
    if (!listed || refused.text.find("no adapter named 'nosuch0'") == std::string::npos ||
        refused.text.find(test::VETH_OURS) == std::string::npos) {
        std::fprintf(out, "the unknown adapter was not refused with the list: %s\n", refused.text.c_str());
    }

    const int fd = test::raw_socket_on(test::VETH_PEER);
    if (fd < 0) {
        std::fprintf(out, "SKIP no raw socket on the peer\n");
        return;
    }
    args = base;
    args.insert(args.end(), {"-tfeif", test::VETH_OURS, "-autostart", test::asm_fixture("tfe_send").string()});
    test::program_run run = test::program_start(test::bin_program("ktr"), args, dir.path() / "out.txt");
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.empty() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t rx[2000];
        const ssize_t n = ::recv(fd, rx, sizeof rx, 0);
        if (n >= 21 && std::memcmp(rx + 14, "KTR-TFE", 7) == 0) {
            got.assign(rx, rx + n);
        }
    }
    test::program_end(run);
    ::close(fd);
    if (got.size() != 60) {
        std::fprintf(out, "no 60-byte frame from the program reached the peer (%d bytes): %s\n",
                     static_cast<int>(got.size()), run.text.c_str());
    } else if (got[0] != 0xFF || got[6] != 0x02 || got[12] != 0x88 || got[13] != 0xB5 || got[59] != 0) {
        std::fprintf(out, "the frame arrived changed\n");
    }
}

TEST(EthernetProgram, TheProgramSendsAFrameOntoTheNamedAdapter)
{
    const auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const test::child_output r = test::run_beside_veth_pair([&roms](std::FILE *out) { run_programs(out, roms); });
    if (const std::string why = test::skip_reason(r); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::report_child_faults(r);
}

} // namespace
} // namespace ktr
