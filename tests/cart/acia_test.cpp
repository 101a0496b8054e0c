// Tests of the ACIA RS232 cartridge in the whole machine: the baud clocks of the three variants, the interrupt on the
// chosen line, the programmed and the machine reset, bytes to and from an RS232 TCP device, and the snapshot module.
#include "cart/aciacart.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "c64/c64io.h"
#include "c64/c64snapshot.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/program_run.h"

namespace ktr {
namespace {

using test::c64_machine_run;

constexpr std::uint16_t DATA = 0xDE00;
constexpr std::uint16_t STATUS = 0xDE01;
constexpr std::uint16_t COMMAND = 0xDE02;
constexpr std::uint16_t CONTROL = 0xDE03;
constexpr std::uint16_t ENHANCED = 0xDE07;

// What a peer does with a connection.
enum class peer_kind { echo, listen, hang_up };

// A TCP peer on 127.0.0.1 that takes one connection and, for a bounded time, records what arrives and sends what
// it is given; an echoing peer sends back every byte, a hanging-up one closes the connection at once.
class tcp_peer {
public:
    explicit tcp_peer(peer_kind kind) : kind_(kind)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~tcp_peer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void send_text(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to_send_ += text;
    }

private:
    void serve()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int c = -1;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{c < 0 ? fd_ : c, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                if (c < 0) {
                    c = ::accept(fd_, nullptr, nullptr);
                    if (kind_ == peer_kind::hang_up) {
                        ::close(c);
                        c = -2;
                    }
                    continue;
                }
                char b = 0;
                if (::recv(c, &b, 1, 0) != 1) {
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += b;
                if (kind_ == peer_kind::echo) {
                    to_send_ += b;
                }
            }
            if (c >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!to_send_.empty()) {
                    ::send(c, to_send_.data(), to_send_.size(), MSG_NOSIGNAL);
                    to_send_.clear();
                }
            }
        }
        if (c >= 0) {
            ::close(c);
        }
    }

    peer_kind kind_;
    int fd_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::string to_send_;
};

// Which lines the cartridge holds: bit 0 NMI, bit 1 IRQ (the last source of the name, for a machine brought up
// more than once).
std::uint32_t acia_lines()
{
    const interrupt_status &cs = *maincpu_interrupts;
    for (unsigned i = cs.num_sources; i-- > 0;) {
        if (cs.int_name[i] == "Acia1") {
            return cs.pending_int[i] & 3;
        }
    }
    return 0;
}

class AciaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        // Past the power-on reset, which would close the device again.
        c64_machine_run::frames(1);
        ASSERT_EQ(resource_assign_int("Acia1Enable", 1), 0);
        ASSERT_EQ(resource_assign_int("Acia1Mode", ACIA_MODE_NORMAL), 0);
        ASSERT_EQ(resource_assign_int("Acia1Dev", 0), 0);
        acia_reset_chip();
    }
    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        acia_reset_chip();
        resource_assign_int("Acia1Irq", ACIA_INT_NMI);
        resource_assign_int("Acia1Enable", 0);
    }
};

TEST_F(AciaTest, TheBaudClockFollowsTheVariant)
{
    ASSERT_EQ(c64_clock_rate(), 985248u) << "the rows are for the PAL machine";
    struct row {
        int mode;
        std::uint8_t control;
        std::uint8_t enhanced;
        int cycles;
        std::uint8_t register7; // Turbo232 only
    };
    const row rows[] = {
        {ACIA_MODE_NORMAL, 0x0E, 0, 102, 0},  // 9600 baud
        {ACIA_MODE_NORMAL, 0x06, 0, 3284, 0}, // 300 baud
        {ACIA_MODE_NORMAL, 0x03, 0, 8963, 0}, // 109.92 baud
        {ACIA_MODE_SWIFTLINK, 0x0F, 0, 25, 0},
        {ACIA_MODE_TURBO232, 0x00, 0, 4, 4},  // 230400 baud
        {ACIA_MODE_TURBO232, 0x00, 3, 34, 4}, // 28800 baud
        {ACIA_MODE_TURBO232, 0x0E, 0, 51, 0}, // the doubled table above control 0
    };
    for (const row &r : rows) {
        ASSERT_EQ(resource_assign_int("Acia1Mode", r.mode), 0);
        c64io_io1_store(CONTROL, 0);
        c64io_io1_store(ENHANCED, r.enhanced);
        c64io_io1_store(CONTROL, r.control);
        EXPECT_EQ(acia_cycles_per_byte(), r.cycles) << "mode " << r.mode << " control " << int(r.control);
        EXPECT_EQ(c64io_io1_read(CONTROL), r.control);
        if (r.mode == ACIA_MODE_TURBO232) {
            EXPECT_EQ(c64io_io1_read(ENHANCED), r.register7) << "control " << int(r.control);
        }
    }
    EXPECT_EQ(resource_assign_int("Acia1Mode", 3), -1);
}

TEST_F(AciaTest, ResetsClearTheRegisters)
{
    c64io_io1_store(CONTROL, 0x1E);
    c64io_io1_store(COMMAND, 0xFE); // DTR clear: no device
    // Transmit data without DTR only changes the register.
    c64io_io1_store(DATA, 0x41);
    EXPECT_EQ(c64io_io1_read(STATUS), 0x10);
    // The programmed reset keeps the command's top three bits and the control register.
    c64io_io1_store(STATUS, 0x00);
    EXPECT_EQ(c64io_io1_read(COMMAND), 0xE0);
    EXPECT_EQ(c64io_io1_read(CONTROL), 0x1E);
    // The machine reset clears both.
    acia_reset_chip();
    EXPECT_EQ(c64io_io1_read(COMMAND), 0x00);
    EXPECT_EQ(c64io_io1_read(CONTROL), 0x00);
    EXPECT_EQ(c64io_io1_read(STATUS), 0x10);
}

TEST_F(AciaTest, AReceivedByteInterruptsOnTheChosenLine)
{
    struct row {
        int irq;
        std::uint32_t lines;
    };
    const row rows[] = {
        {ACIA_INT_NMI, 1},
        {ACIA_INT_IRQ, 2},
        {ACIA_INT_NONE, 0},
    };
    for (const row &r : rows) {
        tcp_peer peer(peer_kind::echo);
        ASSERT_EQ(resource_assign_string("RsDevice1", peer.address().c_str()), 0);
        ASSERT_EQ(resource_assign_int("Acia1Irq", r.irq), 0);
        c64io_io1_store(CONTROL, 0x0E);
        c64io_io1_store(COMMAND, 0x09); // DTR, receive interrupt on
        c64io_io1_store(DATA, 0x5A);
        // Without a line the byte is given time to come back once the peer has it.
        int after_echo = 0;
        for (int i = 0; i < 3000 && after_echo < 50 && acia_lines() == 0; ++i) {
            c64_machine_run::frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            after_echo += peer.received() == "Z" ? 1 : 0;
        }
        EXPECT_EQ(peer.received(), "Z") << "line " << r.irq;
        EXPECT_EQ(acia_lines(), r.lines) << "line " << r.irq;
        // The status read shows the interrupt, drops it, and the data read empties the register.
        const std::uint8_t status = c64io_io1_read(STATUS);
        EXPECT_EQ(status & 0x88, 0x88) << "line " << r.irq << " status " << int(status);
        EXPECT_EQ(acia_lines(), 0u);
        EXPECT_EQ(c64io_io1_read(DATA), 0x5A);
        EXPECT_EQ(c64io_io1_read(STATUS) & 0x88, 0x00);
        acia_reset_chip();
    }
}

TEST_F(AciaTest, AByteWrittenBeforeTheFirstLeftReplacesIt)
{
    tcp_peer peer(peer_kind::listen);
    ASSERT_EQ(resource_assign_string("RsDevice1", peer.address().c_str()), 0);
    c64io_io1_store(CONTROL, 0x0E);
    c64io_io1_store(COMMAND, 0x0B);
    c64io_io1_store(DATA, 'A');
    c64io_io1_store(DATA, 'B');
    EXPECT_EQ(c64io_io1_read(STATUS) & 0x10, 0) << "the transmit register is full";
    for (int i = 0; i < 3000 && peer.received().empty(); ++i) {
        c64_machine_run::frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c64_machine_run::frames(20);
    EXPECT_EQ(peer.received(), "B");
    EXPECT_EQ(c64io_io1_read(STATUS) & 0x10, 0x10);
}

TEST_F(AciaTest, ADeviceThatFailsGivesNoByte)
{
    tcp_peer peer(peer_kind::hang_up);
    ASSERT_EQ(resource_assign_string("RsDevice1", peer.address().c_str()), 0);
    ASSERT_EQ(resource_assign_int("Acia1Irq", ACIA_INT_NMI), 0);
    c64io_io1_store(CONTROL, 0x0E);
    c64io_io1_store(COMMAND, 0x09);
    for (int i = 0; i < 100; ++i) {
        c64_machine_run::frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(acia_lines(), 0u);
    EXPECT_EQ(c64io_io1_read(STATUS) & 0x88, 0);
}

TEST_F(AciaTest, ASnapshotResumesTheRegisters)
{
    test::TempDir dir;
    const std::string path = dir.file("acia.zsf");
    ASSERT_EQ(resource_assign_int("Acia1Irq", ACIA_INT_NONE), 0);
    c64io_io1_store(CONTROL, 0x1C);
    c64io_io1_store(COMMAND, 0x0A); // transmit interrupt off, receive interrupt off, no DTR
    c64io_io1_store(DATA, 0x33);
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);

    std::uint8_t major = 0, minor = 0;
    snapshot_file *s = snapshot_file_open(path.c_str(), &major, &minor, C64_MACHINE_NAME);
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_find_module(s, "Acia1", &major, &minor);
    ASSERT_NE(m, nullptr) << "no module Acia1 in the snapshot";
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    snapshot_end_module(m);
    snapshot_file_close(s);

    acia_reset_chip();
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    EXPECT_EQ(c64io_io1_read(CONTROL), 0x1C);
    EXPECT_EQ(c64io_io1_read(COMMAND), 0x0A);
    c64_machine_run::frames(2);

    // A snapshot taken with the cartridge off switches it off.
    ASSERT_EQ(resource_assign_int("Acia1Enable", 0), 0);
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    ASSERT_EQ(resource_assign_int("Acia1Enable", 1), 0);
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    int on = 1;
    resource_fetch_int("Acia1Enable", &on);
    EXPECT_EQ(on, 0);
}

// The real program runs a 6502 program that sends through the cartridge and echoes what comes back.
TEST(AciaProgram, TheProgramSendsAndEchoesThroughATcpDevice)
{
    const auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    tcp_peer peer(peer_kind::listen);
    test::TempDir dir;
    test::keep_user_files_in(dir.path());
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-acia1", "-myaciadev", "0",
         "-rsdev1", peer.address(), "-autostart", test::asm_fixture("acia_send").string()},
        dir.path() / "out.txt");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (peer.received().size() < 8 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    peer.send_text("ok");
    while (peer.received().size() < 10 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::program_end(run);
    // After its message the program echoes the peer's bytes.
    EXPECT_EQ(peer.received().substr(0, 8), "KTR-ACIA") << run.text;
    EXPECT_NE(peer.received().find("ok", 8), std::string::npos) << run.text;
}

} // namespace
} // namespace ktr
