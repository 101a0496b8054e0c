// Helpers for tests through the real programs and tools.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"

// Runs shell commands to their end, and background programs in steps. program_start spawns a child
// that writes to a file, program_wait_for polls both child and file, and program_end stops the
// child and collects the result. They share one program_run, whose pid is 0 or above only while a
// child is still to be reaped.
extern char **environ;

namespace ktr::test {

command_result run_command(const std::string &command)
{
    command_result r;
    std::FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    std::array<char, 512> buf;
    // fgets hands over at most 511 characters at a time, so a longer line arrives in pieces that
    // are joined here.
    while (std::fgets(buf.data(), buf.size(), p)) {
        r.out += buf.data();
    }
    const int status = pclose(p);
    // pclose gives a wait status, not the exit code: on Linux an exit with 3 arrives as 0x300.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

command_result ktr_run(const std::string &args, const char *stderr_to)
{
    return run_command(bin_program("ktr_run").string() + " " + args + " " + stderr_to);
}

std::string read_text_file(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

program_run program_start(const std::filesystem::path &program, const std::vector<std::string> &args,
                          const std::filesystem::path &output)
{
    program_run r;
    r.output = output;
    std::vector<std::string> all = args;
    all.insert(all.begin(), program.string());
    std::vector<char *> argv;
    // The pointers lead into the strings of all, which must not change until the spawn is done.
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one open file gives both streams one write position, so neither overwrites the
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The program works in the folder of its output, so files it writes beside itself (a printer's text file, a
    // log) stay in the test's private folder.
    const std::string folder = output.parent_path().string();
    // Actions run in the order added: the output is opened before the folder changes, so its
    // relative path still counts from the caller's folder.
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (posix_spawn(&r.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        r.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

bool program_wait_for(program_run &run, const std::string &text, std::chrono::milliseconds limit)
{
    if (run.pid < 0) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // The exit is checked before the text, so a program that printed the text and already
        // ended gives false.
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.pid = -1;
            return false;
        }
        if (read_text_file(run.output).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void program_end(program_run &run)
{
    if (run.pid >= 0) {
        kill(run.pid, SIGTERM);
        int status = 0;
        waitpid(run.pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.pid = -1;
    }
    // Read only after the child is reaped, so its last output is included.
    run.text = read_text_file(run.output);
}

} // namespace ktr::test
