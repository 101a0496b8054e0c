// Tests of the host services: our own files' folder, temporary files, external programs, names.
#include "host/winhost.h"

#include "core/lib.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ktr {
namespace {

// Checks the host services against the real file system, environment and child processes. Most
// tests work in a temporary folder of their own and point environment variables or the program
// folder at it. Both settings belong to the whole process, so EnvGuard puts the variables back,
// and the folder tests end by setting the program folder to null. Names handed out as char * are
// heap strings that the test releases, and temporary files are removed by the test as well.
std::string read_text(const std::string &path)
{
    auto bytes = test::read_file_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Must be built before the first setenv(), or it would save the changed value. Only the
    // pointer to the name is kept, so the name has to outlive the guard, as a literal does.
    explicit EnvGuard(const char *name) : name_(name)
    {
        const char *v = std::getenv(name);
        // Remembers whether the variable existed at all, because unset and empty are different
        // states and the destructor has to bring back the right one.
        had_ = v != nullptr;
        if (had_) {
            // Copied, since the text getenv() points to may change with the next setenv().
            old_ = v;
        }
    }
    ~EnvGuard()
    {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *name_;
    std::string old_;
    bool had_ = false;
};

TEST(WinhostFolders, ProgramFolderIsTheExecutablesFolder)
{
    // Null drops any folder set earlier, so the folder is found from the running executable.
    winhost_set_program_folder(nullptr);
    std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(std::string(winhost_program_folder()), exe);
    EXPECT_STREQ(winhost_program_name(), "test_host_winhost_test");
}

TEST(WinhostFolders, OwnFilesStayBesideTheProgramWhenItsSettingsFileIsThere)
{
    test::TempDir dir;
    EnvGuard data("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    // An empty file is enough: that it exists makes the program folder the home of the user's
    // files.
    std::FILE *ini = std::fopen(dir.file("zelk.ini").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    std::fclose(ini);
    // Given with a trailing slash, which the folder reported back does not have.
    winhost_set_program_folder((dir.path().string() + "/").c_str());
    EXPECT_EQ(std::string(winhost_program_folder()), dir.path().string());
    char *settings = winhost_default_settings_path();
    EXPECT_EQ(std::string(settings), dir.file("zelk.ini"));
    heap_release(settings);
    char *fliplist = winhost_default_fliplist_name("C64");
    EXPECT_EQ(std::string(fliplist), dir.file("fliplist-C64.zfl"));
    heap_release(fliplist);

    std::FILE *log = winhost_open_default_log();
    ASSERT_NE(log, nullptr);
    std::fputs("x", log);
    std::fclose(log);
    EXPECT_EQ(read_text(dir.file("zelk.log")), "x");
    // The user's ROM folders come after the program's own, whichever folder holds the settings.
    const std::string data_folder = dir.file("data") + "/ktr";
    EXPECT_EQ(std::string(winhost_default_sysfile_path("C64")),
              dir.file("C64") + ";" + dir.file("DRIVES") + ";" + dir.file("PRINTER") + ";" + data_folder + "/C64;" +
                  data_folder + "/DRIVES;" + data_folder + "/PRINTER");
    winhost_set_program_folder(nullptr);
}

TEST(WinhostFolders, OwnFilesGoToTheConfigFolderOtherwise)
{
    test::TempDir dir;
    EnvGuard xdg("XDG_CONFIG_HOME");
    EnvGuard home("HOME");
    EnvGuard data("XDG_DATA_HOME");
    // A writable program folder without a settings file is not where the user's files go: a
    // rebuild would wipe them.
    std::filesystem::create_directory(dir.file("bin"));
    winhost_set_program_folder(dir.file("bin").c_str());

    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    char *settings = winhost_default_settings_path();
    EXPECT_EQ(std::string(settings), dir.file("config") + "/ktr/zelk.ini");
    heap_release(settings);
    char *fliplist = winhost_default_fliplist_name("C64DTV");
    EXPECT_EQ(std::string(fliplist), dir.file("config") + "/ktr/fliplist-C64DTV.zfl");
    heap_release(fliplist);
    // The test never made this folder or its parent, so asking for the names above must have
    // created both levels.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("config") + "/ktr"));

    // Unset or relative variables fall back to the folders below the home folder.
    const char *const unset_or_relative[] = {nullptr, "relative/config"};
    // Both rounds expect the same paths: a relative value is treated as if the variable were
    // unset, so files never land below the current folder.
    for (const char *value : unset_or_relative) {
        if (value == nullptr) {
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_DATA_HOME");
        } else {
            setenv("XDG_CONFIG_HOME", value, 1);
            setenv("XDG_DATA_HOME", value, 1);
        }
        setenv("HOME", dir.file("home").c_str(), 1);
        std::FILE *log = winhost_open_default_log();
        ASSERT_NE(log, nullptr);
        std::fclose(log);
        EXPECT_TRUE(std::filesystem::exists(dir.file("home") + "/.config/ktr/zelk.log"));
        winhost_set_program_folder(dir.file("bin").c_str());
        EXPECT_EQ(std::string(winhost_default_sysfile_path("C64DTV")),
                  dir.file("bin") + "/C64DTV;" + dir.file("bin") + "/DRIVES;" + dir.file("bin") + "/PRINTER;" +
                      dir.file("home") + "/.local/share/ktr/C64DTV;" + dir.file("home") +
                      "/.local/share/ktr/DRIVES;" + dir.file("home") + "/.local/share/ktr/PRINTER");
    }
    winhost_set_program_folder(nullptr);
}

TEST(WinhostNames, SmallHelpers)
{
    char *backup = winhost_backup_name("zelk.ini");
    // The last character is replaced, not added to, so the backup name is as long as the original.
    EXPECT_STREQ(backup, "zelk.in~");
    heap_release(backup);

    EXPECT_EQ(winhost_path_is_relative(nullptr), 0);
    EXPECT_EQ(winhost_path_is_relative("/abs"), 0);
    EXPECT_EQ(winhost_path_is_relative("rel/x"), 1);
    EXPECT_EQ(winhost_path_is_relative("C:x"), 1); // no drive letters on this host

    // Case does not matter, and a three-character extension ending in z counts too, as in a.d6z
    // and a.tgz. Two characters are not enough unless they are gz, so ab.tz fails, and gz alone
    // has no dot.
    const std::pair<const char *, int> gz[] = {{"a.gz", 1}, {"a.GZ", 1}, {"a.z", 1}, {"a.Z", 1}, {"a.d6z", 1},
                                              {"a.d64", 0}, {"gz", 0},  {"", 0},     {"a.tgz", 1}, {"ab.tz", 0}};
    for (auto [name, want] : gz) {
        EXPECT_EQ(winhost_is_gzip_name(name), want) << name;
    }
    EXPECT_EQ(winhost_is_gzip_name(nullptr), 0);

    char *quoted = winhost_quote("a b");
    // The blank needs no quotes because arguments reach a program as a vector; the result is still
    // a heap string of its own.
    EXPECT_STREQ(quoted, "a b");
    heap_release(quoted);
}

TEST(WinhostTemp, FilesAreCreatedExclusively)
{
    test::TempDir dir;
    EnvGuard tmpdir("TMPDIR");
    setenv("TMPDIR", dir.path().c_str(), 1);

    char *a = winhost_temp_name();
    char *b = winhost_temp_name();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The first call left its file in place, so the second cannot be given the same name.
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::filesystem::path(a).parent_path(), dir.path());
    struct stat st {};
    ASSERT_EQ(stat(a, &st), 0); // the name is taken: the file exists
    // Only the owner may read or write the file, which matters in a temporary folder shared with
    // other users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(a);
    unlink(b);
    heap_release(a);
    heap_release(b);

    char *name = nullptr;
    std::FILE *f = winhost_open_temp_file(&name, "w+");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(name, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_EQ(read_text(name), "hello");
    unlink(name);
    heap_release(name);

    setenv("TMPDIR", dir.file("absent").c_str(), 1);
    // A missing folder is an error and gives null; no other folder is tried in its place.
    EXPECT_EQ(winhost_temp_name(), nullptr);
}

TEST(WinhostRun, ArgumentVectorWithoutShell)
{
    test::TempDir dir;
    std::string out = dir.file("out.txt");
    char *out_name = heap_copy_string(out.c_str());
    // A shell would expand these; a vector passes them as they are.
    const char *echo_args[] = {"echo", "a  b", "$(touch x)", "*", nullptr};
    EXPECT_EQ(winhost_run_redirected("echo", echo_args, &out_name, nullptr), 0);
    // echo joins its arguments with one blank each, so the two blanks inside the first argument
    // show that it arrived whole.
    EXPECT_EQ(read_text(out), "a  b $(touch x) *\n");
    heap_release(out_name);

    const char *false_args[] = {"false", nullptr};
    // The program's own exit code comes back unchanged, which leaves -1 to mean that it could not
    // be started.
    EXPECT_EQ(winhost_run_redirected("false", false_args, nullptr, nullptr), 1);
    const char *missing_args[] = {"ktr-no-such-program", nullptr};
    EXPECT_EQ(winhost_run_redirected("ktr-no-such-program", missing_args, nullptr, nullptr), -1);
}

TEST(WinhostRun, EmptySlotGetsATemporaryFileAndErrorsCanBeRedirected)
{
    test::TempDir dir;
    EnvGuard tmpdir("TMPDIR");
    setenv("TMPDIR", dir.path().c_str(), 1);

    // A null slot asks for a temporary file, whose name is stored here and then belongs to the
    // caller.
    char *out_name = nullptr;
    std::string err = dir.file("err.txt");
    std::string folder = dir.path().string();
    std::string absent = dir.file("absent");
    // One folder that exists and one that does not, so a single run writes to both the output and
    // the error file.
    const char *args[] = {"ls", "-d", folder.c_str(), absent.c_str(), nullptr};
    int rc = winhost_run_redirected("ls", args, &out_name, err.c_str());
    EXPECT_NE(rc, 0);
    // ls did run and fail by itself, which must not look like a failed start.
    EXPECT_NE(rc, -1);
    ASSERT_NE(out_name, nullptr);
    EXPECT_EQ(read_text(out_name), dir.path().string() + "\n");
    // Looks only for the name, since the wording of the message depends on the system and its
    // language.
    EXPECT_NE(read_text(err).find("absent"), std::string::npos);
    unlink(out_name);
    heap_release(out_name);

    // A redirection file that cannot be opened: -1, nothing is run.
    char *bad = heap_copy_string(dir.file("no/folder/out").c_str());
    const char *true_args[] = {"true", nullptr};
    // The program would have ended with 0, so -1 can only come from the redirection.
    EXPECT_EQ(winhost_run_redirected("true", true_args, &bad, nullptr), -1);
    heap_release(bad);
}

// Appends to the string that context points to, so several lines can be compared as one text, line
// ends included.
void capture(const char *line, void *context)
{
    *static_cast<std::string *>(context) += line;
}

TEST(WinhostDebug, LineFormatAndSink)
{
    std::string got;
    winhost_set_debug_sink(capture, &got);
    EXPECT_EQ(winhost_debug_output("Sound:", "text"), 0);
    EXPECT_EQ(winhost_debug_output("", ""), 0);
    // The sink holds a pointer to got, so it is taken out before that string goes away.
    winhost_set_debug_sink(nullptr, nullptr);
    // Even with both parts empty the blanks around them stay, which gives three stars, two blanks
    // and the line end.
    EXPECT_EQ(got, "*** Sound: text\n***  \n");
}

} // namespace
} // namespace ktr

namespace ktr {
namespace {

TEST(HostNames, FliplistRealDrivesAndListings)
{
    test::TempDir dir;
    EXPECT_EQ(winhost_is_real_drive_name("/dev/cbm"), 1);
    // The name has to match as a whole; starting with it is not enough.
    EXPECT_EQ(winhost_is_real_drive_name("/dev/cbm2"), 0);
    EXPECT_EQ(winhost_is_real_drive_name(nullptr), 0);
    // An empty folder still lists "." and "..".
    winhost_dir *listing = winhost_opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    while (const winhost_dir_entry *e = winhost_readdir(listing)) {
        EXPECT_EQ(std::strlen(e->name), e->length);
        // Copied at once, because the entry need not stay valid after the next read.
        names.emplace_back(e->name);
    }
    winhost_closedir(listing);
    // The order of a listing is up to the file system, so it is sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(winhost_opendir((dir.path() / "missing").c_str()), nullptr);
    char buffer[6];
    EXPECT_EQ(uistr_copy_n(buffer, "ab", sizeof buffer), 2u);
    // The buffer was not initialised, so a zero in its last byte shows that the rest is filled
    // after a short text.
    EXPECT_EQ(buffer[5], '\0');
    // Eight characters do not fit into six, and the count returned stops at the size of the
    // buffer.
    EXPECT_EQ(uistr_copy_n(buffer, "abcdefgh", sizeof buffer), 6u);
}

// What the allocator holds free in the middle of its heap (start-up's passing allocations with
// something kept after them) goes back to the system.
TEST(WinhostMemory, FreePagesGoBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps its own free pages";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's allocator keeps its own free pages";
#endif
#endif
#if !defined(__GLIBC__)
    GTEST_SKIP() << "only the GNU C library's allocator gives free pages back on request";
#endif
    // Through pointers the compiler cannot see through, so that no allocation is left out.
    void *(*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void *) = std::free;
    std::vector<void *> passing;
    // 2000 blocks of 8000 bytes make 16,000,000 bytes. Each is small enough to come from the heap
    // itself; much larger blocks get mappings of their own, which free() returns directly.
    for (int i = 0; i < 2000; ++i) {
        passing.push_back(allocate(8000));
        // Writing to the blocks makes the system back them with real memory, so there is something
        // to give back.
        std::memset(passing.back(), 0x5A, 8000);
    }
    // Sits behind the others and stays in use while they are freed, so the free space cannot
    // simply be cut off the end of the heap.
    void *kept = allocate(8000);
    for (void *p : passing) {
        release(p);
    }
    EXPECT_EQ(winhost_release_free_memory(), 1);
    release(kept);
}

} // namespace
} // namespace ktr
