// The monitor without a window reads its command lines from the standard input: lines come whole
// however the bytes arrive (several in one piece, one in pieces, DOS line ends, the last one without
// its end), and the end of the input leaves the session.
#include "tests/monitor/mon_fixture.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ktr {
namespace {

// The standard input of this process comes from a pipe the test writes, for the time of the object.
class piped_input {
public:
    piped_input()
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) == 0) {
            saved_ = dup(STDIN_FILENO);
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            write_end_ = fds[1];
        }
    }
    ~piped_input()
    {
        end();
        if (saved_ >= 0) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        }
    }
    bool ok() const { return write_end_ >= 0 && saved_ >= 0; }
    // Writes the bytes and waits until the reader has taken them (or a generous while passed), so
    // that each piece arrives on its own.
    bool put(const std::string &bytes) const
    {
        if (write(write_end_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return false;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int waiting = 1;
        while (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return waiting == 0;
    }
    void end()
    {
        if (write_end_ >= 0) {
            close(write_end_);
            write_end_ = -1;
        }
    }

private:
    int saved_ = -1;
    int write_end_ = -1;
};

using MonitorConsole = test::Monitor;

TEST_F(MonitorConsole, LinesFromTheStandardInputComeWholeAndItsEndLeavesTheSession)
{
    const struct {
        const char *what;
        std::vector<std::string> pieces;  // written one after the other, then the input ends
        std::vector<std::string> lines;   // what the monitor reads, the end of input as "x"
    } rows[] = {
        {"one line", {"r\n"}, {"r", "x"}},
        {"two lines in one piece", {"m 0\nd 1000\n"}, {"m 0", "d 1000", "x"}},
        {"a line in pieces", {"bs", "ave \"a\" 0 ", "0 1\n"}, {"bsave \"a\" 0 0 1", "x"}},
        {"DOS line ends", {"r\r\n\r\n"}, {"r", "", "x"}},
        {"the last line without its end", {"r\ng"}, {"r", "g", "x"}},
        {"nothing at all", {}, {"x", "x"}},
    };
    // No window and no script: the monitor talks on the standard streams.
    mon_set_ui_hooks({});
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        piped_input in;
        ASSERT_TRUE(in.ok());
        bool all_taken = true;
        std::thread typist([&] {
            for (const std::string &piece : r.pieces) {
                all_taken = in.put(piece) && all_taken;
            }
            in.end();
        });
        std::vector<std::string> got;
        for (std::size_t i = 0; i < r.lines.size(); ++i) {
            got.push_back(mon_get_command_line(""));
        }
        typist.join();
        EXPECT_EQ(got, r.lines);
        EXPECT_TRUE(all_taken);
    }
}

} // namespace
} // namespace ktr
