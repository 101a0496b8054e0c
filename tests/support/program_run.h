// Helpers for tests through the real programs and tools: a shell command's output, and a program
// started in the background, watched, and ended with SIGTERM as a person would end it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ktr::test {

struct command_result {
    int exit_code = -1; // -1 when the command did not exit normally
    std::string out;
};

// Runs a shell command line and captures its standard output.
command_result run_command(const std::string &command);

// Runs the build's headless runner with the arguments (a shell text); "2>&1" or "2>/dev/null" in
// stderr decides what happens to its error output.
command_result ktr_run(const std::string &args, const char *stderr_to = "2>/dev/null");

struct program_run {
    pid_t pid = -1;
    std::filesystem::path output; // standard output and error
    int exit_code = -1;           // after program_end: the exit code, -1 when a signal ended it
    std::string text;             // after program_end: the output
};

// Starts the program with the arguments in the output file's folder, its output to the file, its input from
// /dev/null.
program_run program_start(const std::filesystem::path &program, const std::vector<std::string> &args,
                          const std::filesystem::path &output);
// Waits until the output holds the text, the program ended or the limit passed; true while it runs.
bool program_wait_for(program_run &run, const std::string &text,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
// Sends SIGTERM when it still runs, then collects the exit code and the output.
void program_end(program_run &run);

std::string read_text_file(const std::filesystem::path &path);

} // namespace ktr::test
