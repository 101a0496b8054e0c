// Helpers shared by the tests.
#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ktr::test {

// Gives tests temporary folders, paths to shared data and built programs, file contents and a
// child's output. A TempDir creates its folder on construction, throwing when that fails, and
// deletes it with its contents on destruction, so paths into it last only as long as the object.
TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ktr-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::optional<std::filesystem::path> shared_dir()
{
    const char *env = std::getenv("KTR_SHARED_DIR");
    // A set variable wins outright: if it names no folder, the result is empty, without falling
    // back to the built-in path.
    std::filesystem::path dir = env != nullptr ? env : KTR_SHARED_DIR;
    if (std::filesystem::is_directory(dir)) {
        return dir;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> shared_file(const std::string &relative)
{
    auto dir = shared_dir();
    if (!dir) {
        return std::nullopt;
    }
    auto path = *dir / relative;
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    return path;
}

std::filesystem::path asm_fixture(const std::string &name)
{
    return std::filesystem::path(KTR_ASM_DIR) / (name + ".bin");
}

std::filesystem::path bin_program(const std::string &name)
{
    return std::filesystem::path(KTR_BIN_DIR) / name;
}

std::vector<unsigned char> read_file_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void keep_user_files_in(const std::filesystem::path &folder)
{
    const std::filesystem::path ini = folder / "zelk.ini";
    // Opening an existing file for output would empty it, so one already there is left alone.
    if (!std::filesystem::exists(ini)) {
        std::ofstream(ini, std::ios::binary);
    }
}

child_output collect_child(int read_fd, int pid)
{
    std::string text;
    char buf[512];
    ssize_t n;
    // Drain the pipe before waiting: a child blocked on a full pipe would never exit. The loop
    // ends once every write end is closed, the caller's copy included.
    while ((n = read(read_fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(read_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    child_output r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        r.lines.push_back(line);
    }
    return r;
}

} // namespace ktr::test
