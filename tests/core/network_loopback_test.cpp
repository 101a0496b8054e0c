// Two ktr_run c64 machines linked over the loopback address: the server's snapshot and settings go
// to the client, the frame delay is measured, then both run in lockstep; keys pressed on either side
// latch on both at the same frame and clock, and a difference forced on one side ends the link.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/socket.h"
#include "tests/support/program_run.h"

namespace {

struct run_result {
    int exit_code = -1;
    std::string out;
};

// Starts ktr_run with the arguments (bounded by a time-out) and reads its output when asked.
class Instance {
public:
    explicit Instance(const std::string &args)
    {
        std::string cmd = "timeout 120 " + ktr::test::bin_program("ktr_run").string() + " " + args + " 2>/dev/null";
        pipe_ = popen(cmd.c_str(), "r");
    }
    ~Instance() { wait(); }

    run_result wait()
    {
        if (pipe_ != nullptr) {
            std::array<char, 512> buf;
            while (std::fgets(buf.data(), buf.size(), pipe_)) {
                result_.out += buf.data();
            }
            int status = pclose(pipe_);
            pipe_ = nullptr;
            result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return result_;
    }

private:
    std::FILE *pipe_ = nullptr;
    run_result result_;
};

std::vector<std::string> lines_with(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // A client that tries before the server listens is told so; that is not what is tested.
        if (line.rfind(prefix, 0) == 0 && line.rfind("error: Cannot connect to", 0) != 0) {
            found.push_back(line);
        }
    }
    return found;
}

int free_port()
{
    int fd = ktr::socket_listen_tcp("127.0.0.1", 0, 1);
    int port = ktr::socket_local_port(fd);
    ktr::socket_close(fd);
    return port;
}

class NetplayLoopback : public ::testing::Test {
protected:
    std::string common;

    void SetUp() override
    {
        auto roms = ktr::test::shared_dir();
        if (!roms || !ktr::test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        common = "c64 --roms " + (*roms / "roms/cbm").string() + " --warp --frames 1000000 --netplay-timeout 60 ";
    }

    // Runs a server and a client with their own extra options. The server opens once its machine
    // has booted to READY; the client keeps trying to join until then.
    std::pair<run_result, run_result> pair(const std::string &server_args, const std::string &client_args)
    {
        int port = free_port();
        Instance server(common + "--netplay-server " + std::to_string(port) + " --netplay-open 200 " + server_args);
        Instance client(common + "--netplay-client 127.0.0.1:" + std::to_string(port) + " " + client_args);
        run_result c = client.wait();
        run_result s = server.wait();
        return {s, c};
    }
};

TEST_F(NetplayLoopback, BothMachinesRunTheSameFramesAndSeeEachOthersKeysAtTheSameClock)
{
    // The server presses A (host key 30) at linked frame 40, the client S (31) at frame 90.
    auto [s, c] = pair("--netplay-frames 300 --netplay-key 40:30", "--netplay-frames 300 --netplay-key 90:31");
    if (s.exit_code == 6 || c.exit_code == 6) {
        GTEST_SKIP() << "the machine snapshot is not built yet:\n" << s.out;
    }
    ASSERT_EQ(s.exit_code, 0) << s.out;
    ASSERT_EQ(c.exit_code, 0) << c.out;
    EXPECT_EQ(lines_with(s.out, "netplay linked"), std::vector<std::string>{"netplay linked delta=5"});
    EXPECT_EQ(lines_with(c.out, "netplay linked"), std::vector<std::string>{"netplay linked delta=5"});
    // Each key goes down and up: four latches, the same on both machines.
    std::vector<std::string> latches = lines_with(s.out, "latch ");
    EXPECT_EQ(latches.size(), 4u) << s.out;
    EXPECT_EQ(lines_with(c.out, "latch "), latches);
    // A key pressed after frame F goes into the list sent at the next frame end, which runs delta - 1
    // frames later on both machines: the key latches in the frame after frame F + delta.
    if (latches.size() == 4) {
        EXPECT_EQ(latches[0].rfind("latch linked=45 ", 0), 0u) << latches[0];
        EXPECT_EQ(latches[1].rfind("latch linked=50 ", 0), 0u) << latches[1];
        EXPECT_EQ(latches[2].rfind("latch linked=95 ", 0), 0u) << latches[2];
        EXPECT_EQ(latches[3].rfind("latch linked=100 ", 0), 0u) << latches[3];
    }
    std::vector<std::string> hash = lines_with(s.out, "netplay hash=");
    ASSERT_EQ(hash.size(), 1u) << s.out;
    EXPECT_EQ(lines_with(c.out, "netplay hash="), hash);
    EXPECT_TRUE(lines_with(s.out, "error:").empty()) << s.out;
    EXPECT_TRUE(lines_with(c.out, "error:").empty()) << c.out;
}

TEST_F(NetplayLoopback, ADifferenceOnOneSideIsDetectedOnBothAsOutOfSync)
{
    auto [s, c] = pair("--netplay-frames 300", "--netplay-frames 300 --netplay-desync 60");
    if (s.exit_code == 6 || c.exit_code == 6) {
        GTEST_SKIP() << "the machine snapshot is not built yet:\n" << s.out;
    }
    EXPECT_EQ(s.exit_code, 4) << s.out;
    EXPECT_EQ(c.exit_code, 4) << c.out;
    const std::vector<std::string> sync = {"error: Network out of sync - disconnecting."};
    EXPECT_EQ(lines_with(s.out, "error:"), sync) << s.out;
    EXPECT_EQ(lines_with(c.out, "error:"), sync) << c.out;
    // The difference made at the boundary after frame 60 is in the sync entry of the list sent at
    // the next frame end; both compare it delta - 1 frames later, at the end of frame 65.
    const std::vector<std::string> closed = {"netplay link closed at linked=64"};
    EXPECT_EQ(lines_with(s.out, "netplay link closed"), closed);
    EXPECT_EQ(lines_with(c.out, "netplay link closed"), closed);
}

// A server that stops in the middle of the run (as a hung or stopped process does) keeps its
// client waiting only until the exchange's deadline: the client leaves the link with a message
// instead of freezing.
TEST_F(NetplayLoopback, AClientLeavesAServerThatStopsAnsweringAtTheDeadline)
{
    ktr::test::TempDir dir;
    const std::string roms = (*ktr::test::shared_dir() / "roms/cbm").string();
    const std::string port = std::to_string(free_port());
    const std::vector<std::string> common_args = {"c64", "--roms", roms, "--warp", "--frames", "1000000",
                                                  "--netplay-frames", "1000000"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common_args;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::filesystem::path runner = ktr::test::bin_program("ktr_run");
    ktr::test::program_run server =
        ktr::test::program_start(runner, with({"--netplay-server", port, "--netplay-open", "200", "--netplay-timeout", "60"}),
                                 dir.path() / "server.txt");
    ktr::test::program_run client =
        ktr::test::program_start(runner, with({"--netplay-client", "127.0.0.1:" + port, "--netplay-timeout", "2"}),
                                 dir.path() / "client.txt");
    const bool linked = ktr::test::program_wait_for(server, "netplay linked", std::chrono::seconds(60));
    if (linked) {
        kill(server.pid, SIGSTOP);
    }
    // Waits for the client's end: the text never comes.
    const bool still_running = ktr::test::program_wait_for(client, "\x01", std::chrono::seconds(60));
    if (linked) {
        kill(server.pid, SIGCONT);
    }
    ktr::test::program_end(client);
    ktr::test::program_end(server);
    if (server.text.find("cannot save snapshots") != std::string::npos) {
        GTEST_SKIP() << "the machine snapshot is not built yet:\n" << server.text;
    }
    ASSERT_TRUE(linked) << server.text << client.text;
    EXPECT_FALSE(still_running) << "the client ends when the link is gone";
    EXPECT_EQ(client.exit_code, 4) << client.text;
    // On a busy host the snapshot of an attempt before the link may be late too (the client then tries again):
    // what counts is what the link's end says.
    const std::size_t link = client.text.find("netplay linked");
    ASSERT_NE(link, std::string::npos) << client.text;
    EXPECT_EQ(lines_with(client.text.substr(link), "error:"),
              std::vector<std::string>{"error: The remote host did not send its data within 2 seconds - disconnecting."})
        << client.text;
    EXPECT_EQ(lines_with(client.text, "netplay link closed").size(), 1u) << client.text;
}

} // namespace
