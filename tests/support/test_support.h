// Helpers shared by the tests: private temporary folders and the shared fixtures folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ktr::test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The shared folder (ROMs, test programs); empty when it is absent.
std::optional<std::filesystem::path> shared_dir();

// A file under the shared folder, or nothing when it is absent (tests then GTEST_SKIP with a message).
std::optional<std::filesystem::path> shared_file(const std::string &relative);

// An assembled 6502 fixture of the test build.
std::filesystem::path asm_fixture(const std::string &name);

// A program of the build's bin folder (ktr, ktr_run).
std::filesystem::path bin_program(const std::string &name);

std::vector<unsigned char> read_file_bytes(const std::filesystem::path &path);

// Puts an empty "zelk.ini" into the folder when it has none: a program whose folder holds one keeps
// its settings, log and fliplist there instead of in the user's config folder.
void keep_user_files_in(const std::filesystem::path &folder);

// What a forked child wrote into a pipe, line by line, and how it ended (-1: by a signal).
struct child_output {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// Reads the pipe's end to its close, waits for the child and closes the pipe.
child_output collect_child(int read_fd, int pid);

} // namespace ktr::test
