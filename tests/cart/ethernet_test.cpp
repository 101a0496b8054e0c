// Tests of the Ethernet cartridge in the machine: where the chip answers in the plain and the RR-Net wiring (beside
// a Retro Replay), and, as root in a network namespace of the test's own, the real program sending a frame from a
// 6502 program onto a veth pair and refusing an adapter name that is not there.
#include "cart/ethernetcart.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "c64/c64io.h"
#include "cart/cartridge.h"
#include "core/resources.h"
#include "host/rawnet.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/program_run.h"

namespace ktr {
namespace {

using test::c64_machine_run;

int fake_init() { return 1; }
int fake_enum_open() { return 1; }
int fake_next(char **, char **) { return 0; }
int fake_enum_close() { return 1; }
int fake_open(const char *) { return 1; }
void fake_close() {}
int fake_receive(std::uint8_t *, int *, int *, int *, int *, int *, int *, int *) { return 0; }
void fake_transmit(int, int, int, int, int, const std::uint8_t *) {}
const tfearch_backend quiet_network = {fake_init, fake_enum_open, fake_next,    fake_enum_close,
                                       fake_open, fake_close,     fake_receive, fake_transmit};

class EthernetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        c64_machine_run::frames(1);
        tfearch_set_backend(&quiet_network);
        ASSERT_EQ(resource_assign_int("ETHERNET_AS_RR", 0), 0);
        ASSERT_EQ(resource_assign_int("ETHERNET_ACTIVE", 1), 0);
        ASSERT_TRUE(tfe_enabled());
    }
    void TearDown() override
    {
        cartridge_remove_image();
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

// A raw socket on the peer end of the pair.
int peer_socket(const char *name)
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(0x0003));
    if (fd < 0) {
        return -1;
    }
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(0x0003);
    a.sll_ifindex = static_cast<int>(if_nametoindex(name));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
        refused.text.find("ktrveth0") == std::string::npos) {
        std::fprintf(out, "the unknown adapter was not refused with the list: %s\n", refused.text.c_str());
    }

    const int fd = peer_socket("ktrveth1");
    if (fd < 0) {
        std::fprintf(out, "SKIP no raw socket on the peer\n");
        return;
    }
    args = base;
    args.insert(args.end(), {"-tfeif", "ktrveth0", "-autostart", test::asm_fixture("tfe_send").string()});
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
    if (geteuid() != 0) {
        GTEST_SKIP() << "a network namespace with a veth pair needs root";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        FILE *out = fdopen(fds[1], "w");
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link add ktrveth0 type veth peer name ktrveth1 2>/dev/null && ip link set ktrveth0 up && "
                        "ip link set ktrveth1 up") != 0) {
            std::fprintf(out, "SKIP no network namespace with a veth pair here\n");
        } else {
            run_programs(out, roms);
        }
        std::fclose(out);
        _exit(0);
    }
    close(fds[1]);
    const test::child_output r = test::collect_child(fds[0], pid);
    for (const std::string &line : r.lines) {
        if (line.rfind("SKIP ", 0) == 0) {
            GTEST_SKIP() << line.substr(5);
        }
    }
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string &line : r.lines) {
        ADD_FAILURE() << line;
    }
}

} // namespace
} // namespace ktr
