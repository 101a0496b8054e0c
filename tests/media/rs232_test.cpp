// Tests of the RS232 devices over TCP (addresses, slots, a peer that closes, a peer that never answers) and of the
// user-port RS232 (timing, framing of the transmit line, the receive line), and the Kernal's own RS232 routines
// talking through the user port to an echo server of the test.
#include "media/rs232dev.h"
#include "media/rsuser.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/resources.h"
#include "host/winhost.h"
#include "tests/media/kernal_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::count_logged;
using test::logged;

// A listening socket on 127.0.0.1 and a free port.
struct listener {
    int fd = -1;
    unsigned port = 0;
    // The {} initialiser leaves sin_port at 0, so bind lets the system choose a free port.
    // getsockname then reads the choice back in network byte order, hence the ntohs.
    listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 4);
        // getsockname takes the buffer size from n and writes the used length back, so n must be
        // set before the call.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // Closes whatever fd holds at that moment. A test that closes fd itself has to put another
    // descriptor in its place first.
    ~listener() { ::close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

class Rs232Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        // gtest can run the suite setup again in one process, for example with --gtest_repeat. The
        // flag keeps the resources from being registered twice.
        static bool registered = false;
        if (!registered) {
            ASSERT_EQ(0, rs232dev_register_resources());
            ASSERT_EQ(0, rsuser_register_resources());
            registered = true;
        }
    }
    void SetUp() override
    {
        rs232dev_module_init();
        test::start_log_capture();
    }
    void TearDown() override
    {
        // SlotsPeersAndFailures ends without closing fds[2] and fds[3] and leaves them to this
        // reset.
        rs232dev_module_reset();
        test::stop_log_capture();
    }
};

TEST_F(Rs232Test, DeviceNamesAreAddressesAndPorts)
{
    struct row {
        const char *text;
        bool good;
    };
    for (const row &r : {row{"127.0.0.1:25232", true}, row{"10.1.2.3:1", true}, row{"127.0.0.1", false},
                         row{"localhost:23", false}, row{"127.0.0.1:0", false}, row{"127.0.0.1:65536", false},
                         row{"127.0.0.1:23x", false}, row{"1.2.3:23", false}}) {
        uint32_t a = 0;
        unsigned p = 0;
        EXPECT_EQ(r.good, rs232dev_parse_address(r.text, &a, &p)) << r.text;
        EXPECT_EQ(r.good ? 0 : -1, resource_assign_string("RsDevice2", r.text)) << r.text;
    }
    // Each of the six bad names goes through the parser and the resource, yet six lines are
    // expected, so only one of the two calls may log.
    EXPECT_EQ(6, count_logged("Bad device name.  Should be ipaddr:port."));
    const char *kept = nullptr;
    resource_fetch_string("RsDevice2", &kept);
    EXPECT_STREQ("10.1.2.3:1", kept) << "a refused name keeps the one before";
}

TEST_F(Rs232Test, SlotsPeersAndFailures)
{
    // One listener serves the four devices. Its backlog of 4 lets the connections wait in the
    // queue although just one is accepted.
    listener peer;
    for (const char *name : {"RsDevice1", "RsDevice2", "RsDevice3", "RsDevice4"}) {
        ASSERT_EQ(0, resource_assign_string(name, peer.address().c_str()));
    }
    int fds[4];
    for (int i = 0; i < 4; i++) {
        fds[i] = rs232dev_open(i);
        ASSERT_EQ(i, fds[i]);
    }
    // Device 0 has a valid address, but the four opens above used up the slots, so a fifth open
    // fails whatever its device.
    EXPECT_EQ(-1, rs232dev_open(0));
    EXPECT_EQ(1, count_logged("No more devices available."));
    // The connection accepted first is taken to be that of fds[0], the first one opened; the
    // exchange below depends on this.
    const int server = ::accept(peer.fd, nullptr, nullptr);
    ASSERT_GE(server, 0);

    // Bytes written while connecting go out once connected; the peer's bytes are polled without waiting.
    EXPECT_EQ(0, rs232dev_putc(fds[0], 'A'));
    uint8_t byte = 0;
    // getc returns 0 while nothing has arrived. The peer sends Z only inside the loop, so the
    // first poll must come back empty-handed instead of waiting. 100 polls 5 ms apart give the
    // byte about half a second.
    for (int i = 0; i < 100 && rs232dev_getc(fds[0], &byte) == 0; i++) {
        if (i == 0) {
            ::send(server, "Z", 1, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ('Z', byte);
    char got = 0;
    EXPECT_EQ(1, ::recv(server, &got, 1, 0));
    EXPECT_EQ('A', got);

    // The peer closes: one EOF, then nothing to read and writes fail.
    ::close(server);
    int r = 0;
    for (int i = 0; i < 100 && (r = rs232dev_getc(fds[0], &byte)) == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(-1, r);
    EXPECT_EQ(1, count_logged("EOF"));
    // The -1 for the closed connection is reported once. Later reads give 0, the same as a quiet
    // line, while a write still shows the failure.
    EXPECT_EQ(0, rs232dev_getc(fds[0], &byte));
    EXPECT_EQ(-1, rs232dev_putc(fds[0], 'B'));

    // 7 is outside the four slots, whereas fds[1] is a valid number that is no longer open at its
    // second close. Each case has its own message.
    rs232dev_close(7);
    EXPECT_EQ(1, count_logged("Attempt to close invalid fd 7."));
    rs232dev_close(fds[1]);
    rs232dev_close(fds[1]);
    EXPECT_EQ(1, count_logged("Attempt to close non-open fd 1."));
}

TEST_F(Rs232Test, APeerThatRefusesDoesNotStallTheCaller)
{
    listener closed;
    const std::string address = closed.address();
    ::close(closed.fd);
    // The listening socket is closed so that its port refuses connections. A fresh, unbound socket
    // takes its place in fd, which gives the destructor a valid descriptor to close.
    closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, resource_assign_string("RsDevice1", address.c_str()));
    const auto start = std::chrono::steady_clock::now();
    const int fd = rs232dev_open(0);
    uint8_t byte = 0;
    // The refusal may show at once in the open or later in a read; both end with r at -1 and one
    // log line.
    int r = fd < 0 ? -1 : 0;
    for (int i = 0; i < 100 && r == 0; i++) {
        r = rs232dev_getc(fd, &byte);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(-1, r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(1, count_logged("Cant open connection."));
}

TEST_F(Rs232Test, UserPortTiming)
{
    rsuser_module_init(985248, nullptr, nullptr);
    ASSERT_EQ(0, resource_assign_int("RsUserEnable", 1));
    struct row {
        int baud;
        int per_char, per_bit;
        uint8_t status_bit4;
    };
    // A character is ten bits, and both counts are cut to whole cycles. At 300 baud, 985248 * 10 /
    // 300 = 32841.6 gives 32841 and 985248 / 300 = 3284.16 gives 3284. Bit 4 is set up to 2400
    // baud and clear at 9600.
    for (const row &r : {row{300, 32841, 3284, 0x10}, row{1200, 8210, 821, 0x10}, row{2400, 4105, 410, 0x10},
                         row{9600, 1026, 102, 0x00}}) {
        ASSERT_EQ(0, resource_assign_int("RsUserBaud", r.baud));
        EXPECT_EQ(r.per_char, rsuser_cycles_per_char()) << r.baud;
        EXPECT_EQ(r.per_bit, rsuser_cycles_per_bit()) << r.baud;
        EXPECT_EQ(r.status_bit4, rsuser_get_status_lines() & 0x10) << r.baud;
        EXPECT_EQ(0x41, rsuser_get_status_lines() & 0x41) << "idle line, bit 6 set";
    }
    EXPECT_EQ(-1, resource_assign_int("RsUserBaud", 0));
    EXPECT_EQ(-1, resource_assign_int("RsUserBaud", -300));
    ASSERT_EQ(0, resource_assign_int("RsUserEnable", 0));
    // The rate is still 9600 here, which would give 1026. With the port disabled a fixed 21111
    // comes back instead.
    EXPECT_EQ(21111, rsuser_cycles_per_char());
    resource_assign_int("RsUserBaud", 300);
}

// The Kernal's own RS232 routines at 300 and 2400 baud: BASIC opens channel 2 on the user port, prints HELLO and
// reads what an echo server of the test sends back.
TEST(Rs232Kernal, TheKernalTalksToATcpPeerThroughTheUserPort)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    // Two levels up from roms/cbm/C64/kernal is roms/cbm, the folder that --roms expects.
    const std::string roms = kernal->parent_path().parent_path().string();
    struct row {
        int baud;
        // The first character of the OPEN name is the Kernal's control register: 6 selects 300
        // baud and 10 selects 2400. It must agree with the rate given to -rsuserbaud.
        int control;
    };
    for (const row &r : {row{300, 6}, row{2400, 10}}) {
        listener peer;
        std::string received;
        // The thread uses peer and received by reference, so both are declared before it and
        // outlive the join. The 30-second limits on poll and recv let it end when nothing connects
        // or sends. Its last recv holds the connection open until the other side is done.
        std::thread echo([&] {
            pollfd p{peer.fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) {
                return;
            }
            const int c = ::accept(peer.fd, nullptr, nullptr);
            timeval t{30, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            char b = 0;
            while (received.size() < 5 && ::recv(c, &b, 1, 0) == 1) {
                received.push_back(b);
            }
            // A sync byte first: the Kernal frames the first byte after OPEN without its start-bit check.
            const std::string reply = "*" + received;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::recv(c, &b, 1, 0);
            ::close(c);
        });
        // GET# yields an empty string when no byte is waiting, so B$ grows only with received
        // bytes, up to the sync byte plus five; MID$(B$,2) drops the sync byte. DONE is typed in
        // two halves so that the echoed program line cannot satisfy --until. The text sits in
        // single quotes on the command line and must contain none.
        const std::string typed = "10 OPEN2,2,0,CHR$(" + std::to_string(r.control) + ")+CHR$(0)\\r"
                                  "20 PRINT#2,\"HELLO\";\\r"
                                  "30 FORI=1TO9000:GET#2,A$:B$=B$+A$:IFLEN(B$)<6THENNEXT\\r"
                                  "40 PRINT\"GOT \"MID$(B$,2):CLOSE2:PRINT\"DO\"\"NE\"\\rRUN\\r";
        const test::command_result out = test::ktr_run(
            "c64 --roms '" + roms + "' --warp --frames 6000 --type '" + typed + "' --until DONE --screen -- -rsuser " +
                "-rsuserbaud " + std::to_string(r.baud) + " -rsdev1 " + peer.address(),
            "2>&1");
        ::shutdown(peer.fd, SHUT_RDWR);
        // received belongs to the echo thread until this join, so the checks on it have to come
        // after.
        echo.join();
        EXPECT_EQ("HELLO", received) << r.baud << "\n" << out.out;
        EXPECT_NE(std::string::npos, out.out.find("GOT HELLO")) << r.baud << "\n" << out.out;
    }
}

} // namespace
} // namespace ktr
