// A joining client and a hostile server: the server sends a real machine snapshot whose drive module puts
// unit 8's head on a half track or at a position outside the disk. The client refuses it with a message,
// closes the link and runs on with its own machine (once this crashed the client remotely); the copy of the
// snapshot it received is gone from its history directory, and nothing else there.
#include "core/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64mem.h"
#include "c64/c64snapshot.h"
#include "core/event.h"
#include "core/resources.h"
#include "drive/drive.h"
#include "host/socket.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::c64_machine_run;

long module_body(const bytes &file, const char *name)
{
    const size_t length = std::strlen(name) + 1;
    for (size_t i = 37; i + 22 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, name, length) == 0) {
            return static_cast<long>(i) + 22;
        }
    }
    return -1;
}

bool send_block(int fd, const bytes &body)
{
    std::uint8_t length[4];
    for (unsigned i = 0; i < 4; i++) {
        length[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
    }
    return socket_send_all(fd, length, 4) == 0 && socket_send_all(fd, body.data(), body.size()) == 0;
}

std::vector<std::string> errors;

// The client's history directory and temporary folder for one test: the received snapshot lands in the
// first, beside a file of the user's; the second stays empty.
struct client_folder {
    test::TempDir dir;
    std::string old_tmp;
    bool had_tmp = false;
    std::string old_history;
    client_folder()
    {
        const char *t = std::getenv("TMPDIR");
        had_tmp = t != nullptr;
        old_tmp = t != nullptr ? t : "";
        const char *h = nullptr;
        resource_fetch_string("EventSnapshotDir", &h);
        old_history = h != nullptr ? h : "";
        std::filesystem::create_directory(dir.path() / "tmp");
        std::filesystem::create_directory(dir.path() / "history");
        std::ofstream(dir.path() / "history" / "keep.me") << "the user's";
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        resource_assign_string("EventSnapshotDir", (dir.path() / "history").c_str());
    }
    ~client_folder()
    {
        if (had_tmp) {
            setenv("TMPDIR", old_tmp.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        resource_assign_string("EventSnapshotDir", old_history.c_str());
    }
    std::vector<std::string> names(const char *folder) const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir.path() / folder)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct bad_drive {
    const char *name;
    long offset;  // in the DRIVE module's body; -1: the snapshot is good, the settings list after it is not
    std::uint32_t value;
    int width;
    const char *message;
    const char *told = "snapshot";  // in the error box
};

class NetplaySnapshot : public ::testing::TestWithParam<bad_drive> {};

TEST_P(NetplaySnapshot, TheClientRefusesItAndKeepsItsOwnMachine)
{
    if (!c64_machine_run::up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    int type = 0;
    resource_fetch_int("Drive8Type", &type);
    if (resource_assign_int("DriveTrueEmulation", 1) < 0 || type != DRIVE_TYPE_1541 ||
        !drive_contexts[0]->record.enabled) {
        GTEST_SKIP() << "no true 1541 on unit 8 (the drive ROMs are not in the shared folder)";
    }
    c64_machine_run::frames(5);

    // The server's snapshot: this machine's own, with the drive field spoilt.
    test::TempDir tmp;
    const std::string path = tmp.file("server.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 1, 1, 0), 0);
    bytes snapshot = test::read_file_bytes(path);
    const long body = module_body(snapshot, "DRIVE");
    ASSERT_GT(body, 0);
    for (int i = 0; GetParam().offset >= 0 && i < GetParam().width; i++) {
        snapshot[static_cast<size_t>(body + GetParam().offset + i)] =
            static_cast<std::uint8_t>(GetParam().value >> (8 * i));
    }

    // Our machine from here on: a mark the snapshot does not hold, in a page a reset clears (and nothing
    // else uses).
    const std::uint8_t mark = static_cast<std::uint8_t>(c64mem_ram[0x03FC] + 1 == 0 ? 1 : c64mem_ram[0x03FC] + 1);
    c64mem_ram[0x03FC] = mark;
    const int listener = socket_listen_tcp("127.0.0.1", 0, 1);
    ASSERT_GE(listener, 0);
    const int port = socket_local_port(listener);
    const bool bad_settings = GetParam().offset < 0;
    std::thread server([listener, &snapshot, bad_settings] {
        int fd = -1;
        for (int i = 0; i < 2500 && fd < 0; ++i) {
            fd = socket_accept_poll(listener);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        socket_close(listener);
        if (fd < 0) {
            return;
        }
        // The snapshot, then a settings list with nothing in it; then whatever the client says, until it closes.
        event_history none;
        event_history_init(&none);
        if (bad_settings) {
            const std::uint8_t mode[4] = {};
            event_history_append(&none, EVENT_RESETCPU, mode, sizeof mode);
        }
        const bytes settings = network_serialise_list(&none);
        event_history_release(&none);
        if (send_block(fd, snapshot) && send_block(fd, settings)) {
            socket_set_receive_timeout(fd, 5000);
            std::uint8_t b[64];
            while (socket_recv_all(fd, b, 1) == 0) {
            }
        }
        socket_close(fd);
    });

    ASSERT_EQ(resource_assign_string("NetworkServerName", "127.0.0.1"), 0);
    ASSERT_EQ(resource_assign_int("NetworkServerPort", port), 0);
    network_set_exchange_timeout(5000);
    const auto error_box = event_hooks.error_box;
    errors.clear();
    event_hooks.error_box = [](const char *text) { errors.emplace_back(text); };
    client_folder folder;
    test::start_log_capture();
    const int joined = network_join_server();
    // The snapshot is taken at an instruction boundary of the running machine.
    for (int i = 0; i < 50 && network_current_mode() != NETWORK_IDLE; ++i) {
        c64_machine_run::frames(1);
    }
    c64_machine_run::frames(10);
    test::stop_log_capture();
    event_hooks.error_box = error_box;
    network_set_exchange_timeout(0);
    server.join();

    EXPECT_EQ(joined, 0);
    EXPECT_EQ(network_current_mode(), NETWORK_IDLE) << "the link is closed";
    EXPECT_TRUE(test::logged(GetParam().message)) << GetParam().message;
    ASSERT_FALSE(errors.empty()) << "the user is told";
    EXPECT_NE(errors.back().find(GetParam().told), std::string::npos) << errors.back();
    EXPECT_EQ(folder.names("history"), std::vector<std::string>{"keep.me"}) << "the refused snapshot is left behind";
    EXPECT_EQ(folder.names("tmp"), std::vector<std::string>{});
    EXPECT_EQ(c64mem_ram[0x03FC], mark) << "the client's own machine runs on, neither loaded nor reset";
    EXPECT_EQ(drive_contexts[0]->record.enabled, 1);
    EXPECT_GE(drive_contexts[0]->record.current_half_track, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Drive, NetplaySnapshot,
    ::testing::Values(
        bad_drive{"HalfTrackFFFF", 4 + 14, 0xFFFF, 2, "Snapshot module DRIVE: half track of unit 8 is 65535"},
        bad_drive{"HalfTrack0", 4 + 14, 0, 2, "Snapshot module DRIVE: half track of unit 8 is 0"},
        bad_drive{"HeadPosition", 4 + 24, 0x80000000u, 4, "Snapshot module DRIVE: head position of unit 8 is 2147483648"},
        bad_drive{"SettingsList", -1, 0, 0, "event of type 8 in the settings list", "invalid data"}),
    [](const ::testing::TestParamInfo<bad_drive> &p) { return std::string(p.param.name); });

} // namespace
} // namespace ktr
