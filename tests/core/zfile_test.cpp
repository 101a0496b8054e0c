// Tests of the compressed-file layer: gzip through zlib and the real gzip and zip tools, write-back
// with its backup rule, and the exact argument vectors handed to each external unpacker (recorded
// by fake tools on a private PATH).
#include "core/zfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "core/snapshot.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;
namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// The stream closes on return, so the file is complete before a test hands its name to zfile_open
// or a tool.
void write_file(const fs::path &name, const bytes &data)
{
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const fs::path &name, const std::string &text)
{
    std::ofstream f(name, std::ios::binary);
    f << text;
}

std::string read_text(const fs::path &name)
{
    bytes b = ktr::test::read_file_bytes(name);
    return std::string(b.begin(), b.end());
}

// Reads from the current position, so a test that has moved the stream gets only the rest. The
// character is kept as an int, because a data byte of 0xFF would otherwise look like the end of
// the file.
bytes read_stream(std::FILE *f)
{
    bytes out;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) {
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// Returns an empty result if the file can't be opened, and what was read so far if unpacking
// fails; the callers compare against a full image, so both show up as a mismatch. zlib also passes
// files that aren't gzip through unchanged, so a match alone doesn't prove that the file is
// packed.
bytes gunzip_file(const fs::path &name)
{
    bytes out;
    gzFile gz = gzopen(name.c_str(), "rb");
    if (gz == nullptr) {
        return out;
    }
    unsigned char block[4096];
    int n = 0;
    while ((n = gzread(gz, block, sizeof block)) > 0) {
        out.insert(out.end(), block, block + n);
    }
    gzclose(gz);
    return out;
}

void write_gzip(const fs::path &name, const bytes &data)
{
    gzFile gz = gzopen(name.c_str(), "wb");
    gzwrite(gz, data.data(), static_cast<unsigned>(data.size()));
    gzclose(gz);
}

// The folder's entries, sorted by name.
std::vector<std::string> folder_names(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the frame tick until the check holds or ten seconds passed.
template <typename Check> bool pack_until(Check check)
{
    // The steady clock isn't moved by changes to the system time, so the limit holds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        // The limit is looked at only after the check has failed, so a condition that already
        // holds succeeds without a single tick.
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        zfile_pack_due();
        usleep(10000);
    }
    return true;
}

// A D64-sized image with a recognisable pattern.
bytes image_bytes(std::size_t n = 174848)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The second term changes from one 256-byte block to the next, so a block written to the
        // wrong place shows: offset 0 holds 0, offset 256 holds 1. The product alone would give
        // each block the same content.
        b[i] = static_cast<unsigned char>((i * 7) ^ (i >> 8));
    }
    return b;
}

bool have_program(const char *name)
{
    // The lookup is done by the shell itself and follows the PATH of the moment, so it has to be
    // asked before use_fake_tools narrows that.
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string shell(const std::string &cmd)
{
    return cmd + " >/dev/null 2>&1";
}

// Every test runs in a private folder, with its own temporary folder (to see that unpacked copies
// are removed) and, where asked, a private PATH of fake tools.
class ZfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current folder, PATH and TMPDIR belong to the whole test process, so they are saved
        // here and put back in TearDown. Unpacked copies go to tmp, where temp_files can count
        // them, and relative names resolve in work.
        old_cwd = fs::current_path();
        fs::create_directory(dir.path() / "tmp");
        fs::create_directory(dir.path() / "bin");
        fs::create_directory(dir.path() / "work");
        const char *p = std::getenv("PATH");
        old_path = p != nullptr ? p : "";
        const char *t = std::getenv("TMPDIR");
        // Kept apart from the text, because a variable that was not set must be removed again
        // later, not set to an empty string.
        had_tmpdir = t != nullptr;
        old_tmpdir = t != nullptr ? t : "";
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        fs::current_path(dir.path() / "work");
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion never reaches its zfile_close. This comes first,
        // while the test's folder is still current and the relative names it used still resolve.
        zfile_forget_all();
        // The process has to leave the folder before the fixture's destruction removes it.
        fs::current_path(old_cwd);
        setenv("PATH", old_path.c_str(), 1);
        if (had_tmpdir) {
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        unsetenv("ZREC");
    }

    // Only the fake tools are found from here on; they use shell built-ins only.
    void use_fake_tools()
    {
        // Child processes inherit both variables: PATH decides which programs are found, and ZREC
        // tells the scripts where to record. The scripts themselves start through the absolute
        // /bin/sh and need no PATH.
        setenv("PATH", (dir.path() / "bin").c_str(), 1);
        setenv("ZREC", (dir.path() / "record").c_str(), 1);
    }
    // A fake tool: appends its name and arguments, one per line, and "." to the record, then runs body.
    void fake_tool(const std::string &name, const std::string &body)
    {
        fs::path p = dir.path() / "bin" / name;
        // A call such as tar -tf ./c.tar is recorded as four lines: tar, -tf, ./c.tar and a dot.
        // Quoting keeps an argument with spaces on one line. The body runs last, so its output and
        // exit status are what the caller of the tool sees.
        write_text(p, "#!/bin/sh\n{ printf '%s\\n' \"" + name + "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                      "printf '.\\n'; } >> \"$ZREC\"\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    // The recorded calls, each a vector of program name and arguments.
    std::vector<std::vector<std::string>> calls()
    {
        // With no record file the result is empty, which is how a test sees that no tool ran. A
        // call counts once its closing dot is read; an argument that is itself a single dot would
        // be taken for that mark.
        std::vector<std::vector<std::string>> out;
        std::ifstream f(dir.path() / "record");
        std::string line;
        std::vector<std::string> call;
        while (std::getline(f, line)) {
            if (line == ".") {
                out.push_back(call);
                call.clear();
            } else {
                call.push_back(line);
            }
        }
        return out;
    }
    std::size_t temp_files() const
    {
        std::size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir.path() / "tmp")) {
            (void)e;
            ++n;
        }
        return n;
    }
    // The trailing slash makes a prefix match mean a file inside the folder, not a neighbour whose
    // name begins the same way.
    std::string tmp_prefix() const { return (dir.path() / "tmp").string() + "/"; }

    ktr::test::TempDir dir;
    fs::path old_cwd;
    std::string old_path;
    std::string old_tmpdir;
    bool had_tmpdir = false;
};

using strings = std::vector<std::string>;

TEST_F(ZfileTest, GzipImageReadsUnpackedAndLeavesNoTemporaryFile)
{
    if (!have_program("gzip")) {
        GTEST_SKIP() << "gzip is not installed";
    }
    bytes image = image_bytes();
    write_file("game.d64", image);
    // gzip replaces game.d64 by game.d64.gz, so the image can afterwards be read only by
    // unpacking.
    ASSERT_EQ(std::system(shell("gzip -9 game.d64").c_str()), 0);
    ASSERT_TRUE(fs::exists("game.d64.gz"));

    std::FILE *f = zfile_open("game.d64.gz", "rb");
    ASSERT_NE(f, nullptr);
    // While the stream is open its unpacked copy is the single file in tmp; closing has to remove
    // it.
    EXPECT_EQ(temp_files(), 1u);
    EXPECT_EQ(read_stream(f), image);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(temp_files(), 0u);
    // A stream opened for reading has nothing to write back, so no backup is made.
    EXPECT_FALSE(fs::exists("game.d64.g~"));
}

TEST_F(ZfileTest, GzipWrittenBackOnCloseWithBackupOnlyUntilSuccess)
{
    bytes image = image_bytes();
    {
        gzFile gz = gzopen("game.d64.gz", "wb");
        gzwrite(gz, image.data(), static_cast<unsigned>(image.size()));
        gzclose(gz);
    }
    // An older backup is replaced, and the new one goes once the compression succeeded.
    write_text("game.d64.g~", "old backup");

    std::FILE *f = zfile_open("game.d64.gz", "r+b");
    ASSERT_NE(f, nullptr);
    // 0x16500 is 91392, the start of block 357 when counting blocks of 256 bytes, well inside the
    // image of 174848 bytes.
    ASSERT_EQ(std::fseek(f, 0x16500, SEEK_SET), 0);
    const char change[] = "CHANGED SECTOR";
    // The size includes the terminating zero, so 15 bytes are written; the expected image below is
    // changed over the same 15 bytes.
    std::fwrite(change, 1, sizeof change, f);
    std::fseek(f, 0, SEEK_END);
    std::fputc(0x5A, f); // grows too
    EXPECT_EQ(zfile_close(f), 0);

    std::copy(change, change + sizeof change, image.begin() + 0x16500);
    image.push_back(0x5A);
    // The signature is checked on the raw bytes, because gunzip_file would also accept a file that
    // was written back unpacked.
    bytes raw = ktr::test::read_file_bytes("game.d64.gz");
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0], 0x1F);
    EXPECT_EQ(raw[1], 0x8B);
    EXPECT_EQ(gunzip_file("game.d64.gz"), image);
    EXPECT_FALSE(fs::exists("game.d64.g~"));
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ZfileTest, FailedWriteBackRestoresBackupAndKeepsChanges)
{
    use_fake_tools();
    // Unpacking works and anything else ends with status 3, so the open succeeds and the
    // write-back on close is what fails.
    fake_tool("bzip2", "if [ \"$1\" = -cd ]; then printf 'unpacked image'; exit 0; fi\nexit 3");
    write_text("game.d64.bz2", "packed original");

    std::FILE *f = zfile_open("game.d64.bz2", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), bytes({'u', 'n', 'p', 'a', 'c', 'k', 'e', 'd', ' ', 'i', 'm', 'a', 'g', 'e'}));
    // The C library requires a seek between reading and writing the same stream.
    std::fseek(f, 0, SEEK_SET);
    // Eight characters replace the first eight of fourteen, which gives the UNPACKED image looked
    // for below.
    std::fputs("UNPACKED", f);
    // Cleared first, so the value checked after the close can't be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(zfile_close(f), -1);
    EXPECT_EQ(errno, EBADF);

    // The packed file is the original again, no backup is left, and the changed copy survives.
    EXPECT_EQ(read_text("game.d64.bz2"), "packed original");
    EXPECT_FALSE(fs::exists("game.d64.bz~"));
    ASSERT_EQ(temp_files(), 1u);
    EXPECT_EQ(read_text(fs::directory_iterator(dir.path() / "tmp")->path()), "UNPACKED image");

    auto c = calls();
    // One call to unpack and one to pack: a failed packing isn't tried again during the close.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (strings{"bzip2", "-cd", "./game.d64.bz2"}));
    ASSERT_EQ(c[1].size(), 3u);
    EXPECT_EQ(c[1][0], "bzip2");
    EXPECT_EQ(c[1][1], "-c");
    // The name of the copy can't be known beforehand, so only its folder is checked. Searching
    // backwards from position 0 can match nowhere but at the start.
    EXPECT_EQ(c[1][2].rfind(tmp_prefix(), 0), 0u) << c[1][2];
}

TEST_F(ZfileTest, Bzip2WriteBackGoesThroughTheTool)
{
    use_fake_tools();
    // -c writes a marker plus the copy's text (read with the shell's own read).
    fake_tool("bzip2", "if [ \"$1\" = -cd ]; then printf 'abc'; exit 0; fi\nread line < \"$2\"; printf 'BZ:%s' \"$line\"");
    write_text("t.tap.bz2", "original");
    std::FILE *f = zfile_open("t.tap.bz2", "r+");
    ASSERT_NE(f, nullptr);
    // Four bytes replace abc and add a line end. The tool reads one line without its newline, so
    // the packed file becomes BZ:xyz.
    std::fputs("xyz\n", f);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(read_text("t.tap.bz2"), "BZ:xyz");
    EXPECT_FALSE(fs::exists("t.tap.bz~"));
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ZfileTest, OversizedGzipIsNotUnpacked)
{
    // A stream that would unpack past the limit is opened as the plain (packed) file.
    {
        // Blocks of zeros at the highest compression level keep the packed file small although its
        // content is huge.
        gzFile gz = gzopen("bomb.d64.gz", "wb9");
        std::vector<unsigned char> zeros(1 << 20);
        // The loop runs once more than the number of whole blocks in the limit, so the total
        // passes the limit even where the division is exact.
        for (std::size_t i = 0; i <= ZFILE_GZIP_LIMIT / zeros.size(); ++i) {
            gzwrite(gz, zeros.data(), static_cast<unsigned>(zeros.size()));
        }
        gzclose(gz);
    }
    std::FILE *f = zfile_open("bomb.d64.gz", "rb");
    ASSERT_NE(f, nullptr);
    // The first bytes are the gzip signature, so the stream is the packed file itself. The count
    // below shows that no partly unpacked copy stays behind.
    EXPECT_EQ(std::fgetc(f), 0x1F);
    EXPECT_EQ(std::fgetc(f), 0x8B);
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_EQ(zfile_close(f), 0);
}

TEST_F(ZfileTest, PlainFilesMissingFilesAndForeignStreams)
{
    write_text("plain.d64", "plain data");
    // A plain file is opened in place even for writing; there is no copy and so nothing to pack on
    // close.
    std::FILE *f = zfile_open("plain.d64", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(read_text("plain.d64"), "plain data");

    // This layer never creates files.
    EXPECT_EQ(zfile_open("missing.d64", "w"), nullptr);
    EXPECT_FALSE(fs::exists("missing.d64"));
    EXPECT_EQ(zfile_open("missing.d64", "rb"), nullptr);
    EXPECT_EQ(zfile_open("", "rb"), nullptr);
    EXPECT_EQ(zfile_open(nullptr, "rb"), nullptr);

    // This stream comes straight from fopen and is unknown to the layer, yet zfile_close must
    // accept it, so callers needn't track where a stream came from.
    std::FILE *foreign = std::fopen("plain.d64", "rb");
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(zfile_close(foreign), 0);
}

TEST_F(ZfileTest, CloseActionDeletesTheSource)
{
    write_text("import.d64", "from a snapshot");
    std::FILE *f = zfile_open("import.d64", "rb");
    ASSERT_NE(f, nullptr);
    // The action is attached to the open file by the name given to zfile_open. Another spelling of
    // the same path doesn't match.
    EXPECT_EQ(zfile_set_close_action("./import.d64", ZFILE_DEL, "x"), -1); // exact names only
    EXPECT_EQ(zfile_set_close_action("import.d64", ZFILE_DEL, "Disk image unit #8 imported from snapshot"), 0);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_FALSE(fs::exists("import.d64"));
    // The entry ended with the close, so there is nothing left to attach an action to.
    EXPECT_EQ(zfile_set_close_action("import.d64", ZFILE_DEL, nullptr), -1);
}

TEST_F(ZfileTest, ZipMemberThroughUnzip)
{
    if (!have_program("zip") || !have_program("unzip")) {
        GTEST_SKIP() << "zip and unzip are not installed";
    }
    bytes image = image_bytes();
    write_file("My Game.d64", image);
    write_text("readme.txt", "hello");
    // The text file is packed first, so finding the image means passing over an entry that isn't
    // one. The quotes keep the name with its space together.
    ASSERT_EQ(std::system(shell("zip -q game.zip readme.txt 'My Game.d64'").c_str()), 0);
    ASSERT_EQ(std::system(shell("zip -q text.zip readme.txt").c_str()), 0);

    std::FILE *f = zfile_open("game.zip", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), image);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(temp_files(), 0u);

    // No image inside: the archive itself.
    f = zfile_open("text.zip", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'P');
    EXPECT_EQ(std::fgetc(f), 'K');
    EXPECT_EQ(zfile_close(f), 0);

    // An archive member is never written back.
    errno = 0;
    // The refusal comes at open time, before a caller can make changes that would have nowhere to
    // go.
    EXPECT_EQ(zfile_open("game.zip", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(temp_files(), 0u);
}

// The argument vectors of every archiver row, with a listing in each tool's column layout.
TEST_F(ZfileTest, ArchiverArgumentVectors)
{
    use_fake_tools();
    // The listing has header lines and columns to skip, an entry that isn't an image, and then one
    // with a folder, a space and an extension in capitals. The whole name, space included, must
    // reach the extract call as one argument.
    const std::string unzip_listing = "Archive:  x\n  Length      Date    Time    Name\n"
                                      "---------  ---------- -----   ----\n"
                                      "      100  2024-01-01 12:00   docs/a.txt\n"
                                      "   174848  2024-01-01 12:00   disks/My Game.D64\n";
    struct row {
        const char *program;
        const char *file;
        const char *listing;
        strings list_call;
        strings extract_call;
    };
    // File names are passed with ./ in front, so that -a.zip can't be read as an option. The two
    // packed forms of tar differ from the plain one by the added z, and b.LHA shows that the case
    // of an extension doesn't matter.
    const row rows[] = {
        {"unzip", "-a.zip", unzip_listing.c_str(), {"unzip", "-l", "./-a.zip"},
         {"unzip", "-p", "./-a.zip", "disks/My Game.D64"}},
        {"lha", "b.lzh", "tape.t64\n", {"lha", "lv", "./b.lzh"}, {"lha", "pq", "./b.lzh", "tape.t64"}},
        {"lha", "b.LHA", "x.prg\n", {"lha", "lv", "./b.LHA"}, {"lha", "pq", "./b.LHA", "x.prg"}},
        {"tar", "c.tar", "dir/\ndir/y.g64\n", {"tar", "-tf", "./c.tar"}, {"tar", "-xOf", "./c.tar", "dir/y.g64"}},
        {"tar", "c.tar.gz", "z.d81\n", {"tar", "-ztf", "./c.tar.gz"}, {"tar", "-zxOf", "./c.tar.gz", "z.d81"}},
        {"tar", "c.tgz", "z.d71\n", {"tar", "-ztf", "./c.tgz"}, {"tar", "-zxOf", "./c.tgz", "z.d71"}},
        {"zoo", "d.zoo", "w.lnx\n", {"zoo", "lf1q", "./d.zoo"}, {"zoo", "xpq", "./d.zoo", "w.lnx"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        // The record and the tools of the previous row are removed, so the calls seen below belong
        // to this row and no other archiver can be found.
        std::remove((dir.path() / "record").c_str());
        for (const auto &e : fs::directory_iterator(dir.path() / "bin")) {
            fs::remove(e.path());
        }
        write_text(dir.path() / "listing", r.listing);
        // The tool answers the row's list option with the prepared listing and any other call with
        // the member's data. The listing is copied by a read loop, since cat isn't on the private
        // PATH; clearing IFS keeps the leading spaces of the columns.
        fake_tool(r.program, std::string("case \"$1\" in\n") + "  " + r.list_call[1] +
                                 ") while IFS= read -r l; do printf '%s\\n' \"$l\"; done < '" +
                                 (dir.path() / "listing").string() + "';;\n  *) printf 'member data';;\nesac");
        write_text(r.file, "archive");
        std::FILE *f = zfile_open(r.file, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), bytes({'m', 'e', 'm', 'b', 'e', 'r', ' ', 'd', 'a', 't', 'a'}));
        EXPECT_EQ(zfile_close(f), 0);
        EXPECT_EQ(calls(), (std::vector<strings>{r.list_call, r.extract_call}));
        EXPECT_EQ(temp_files(), 0u);
    }
    // gtar comes first when it exists.
    fake_tool("gtar", "case \"$1\" in -tf) printf 'g.d64\\n';; *) printf 'member data';; esac");
    std::remove((dir.path() / "record").c_str());
    // The archive c.tar is still in the work folder from its row above.
    std::FILE *f = zfile_open("c.tar", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(calls(), (std::vector<strings>{{"gtar", "-tf", "./c.tar"}, {"gtar", "-xOf", "./c.tar", "g.d64"}}));
}

TEST_F(ZfileTest, RefusedMemberNamesAndZipcodeMembers)
{
    use_fake_tools();
    struct row {
        const char *listing;
        std::vector<strings> expected; // after the list call
        bool plain;                    // the archive itself is opened
    };
    // A member name that starts with a dash or holds a control character is refused, and the
    // search goes on to the next line: -x.d64 is passed over and good.d64 taken. If nothing
    // acceptable is found, no extraction runs and the archive itself is opened. A first zipcode
    // part, 1!game, asks for its three sister parts in the same call.
    const row rows[] = {
        {"-rf.d64\n", {}, true},
        {"bad\tname.d64\n", {}, true},
        {"esc\033.d64\n", {}, true},
        {"notes.txt\n", {}, true},
        // The first acceptable member wins.
        {"-x.d64\ngood.d64\n", {{"tar", "-xOf", "./z.tar", "good.d64"}}, false},
        {"1!game\n", {{"tar", "-xOf", "./z.tar", "1!game", "2!game", "3!game", "4!game"}}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.listing);
        std::remove((dir.path() / "record").c_str());
        write_text(dir.path() / "listing", r.listing);
        fake_tool("tar", std::string("case \"$1\" in -tf) while IFS= read -r l; do printf '%s\\n' \"$l\"; done < '") +
                             (dir.path() / "listing").string() + "';; *) printf 'member data';; esac");
        write_text("z.tar", "archive");
        std::FILE *f = zfile_open("z.tar", "rb");
        ASSERT_NE(f, nullptr);
        bytes got = read_stream(f);
        EXPECT_EQ(zfile_close(f), 0);
        auto c = calls();
        ASSERT_GE(c.size(), 1u);
        EXPECT_EQ(c[0], (strings{"tar", "-tf", "./z.tar"}));
        // The list call has been checked; what remains is compared with the row's extractions,
        // where an empty list means that none may have run.
        c.erase(c.begin());
        EXPECT_EQ(c, r.expected);
        // This holds in both directions: the archive's own bytes must come back in the plain rows
        // and must not in the others.
        EXPECT_EQ(got == bytes({'a', 'r', 'c', 'h', 'i', 'v', 'e'}), r.plain);
    }
}

TEST_F(ZfileTest, ZipcodeSetLynxAndTzxArgumentVectors)
{
    use_fake_tools();
    // dimok writes the image to the name given after its command.
    fake_tool("dimok", "if [ \"$1\" = -zcreate ]; then printf 'zipcode image' > \"$2\"; else printf 'lynx image' > \"$4\"; fi");
    fake_tool("64tzxtap", "printf 'tap data'");

    // A zipcode first part: 4 bytes, then 20 sectors of track 1 (filled, plain and packed).
    bytes part = {0xFE, 0x03, 0x36, 0x35};
    // Each record starts with the track, its top two bits giving the form, and the sector. 0x41 is
    // track 1 filled with one byte, 0x01 is followed by 256 plain bytes, and 0x81 is run-length
    // data: four bytes with the marker 0xEE, where 0x11 gives one byte and the run 255 zeros, 256
    // in total.
    for (int s = 0; s < 20; ++s) {
        if (s % 3 == 0) {
            bytes rec = {0x41, static_cast<unsigned char>(s), 0xAA};
            part.insert(part.end(), rec.begin(), rec.end());
        } else if (s % 3 == 1) {
            part.push_back(0x01);
            part.push_back(static_cast<unsigned char>(s));
            part.insert(part.end(), 256, static_cast<unsigned char>(s));
        } else {
            bytes rec = {0x81, static_cast<unsigned char>(s), 4, 0xEE, 0x11, 0xEE, 0xFF, 0x00};
            part.insert(part.end(), rec.begin(), rec.end());
        }
    }
    write_file("1!game", part);
    std::FILE *f = zfile_open("1!game", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), bytes({'z', 'i', 'p', 'c', 'o', 'd', 'e', ' ', 'i', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(zfile_close(f), 0);
    auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].size(), 4u);
    EXPECT_EQ(c[0][0], "dimok");
    EXPECT_EQ(c[0][1], "-zcreate");
    EXPECT_EQ(c[0][2].rfind(tmp_prefix(), 0), 0u);
    EXPECT_EQ(c[0][3], "./1!game");
    EXPECT_EQ(temp_files(), 0u);

    // A zipcode name opened for writing is refused before anything runs.
    errno = 0;
    EXPECT_EQ(zfile_open("1!game", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    // The count is still that of the first open, so no tool was started for the refused one.
    EXPECT_EQ(calls().size(), 1u);

    // Lynx: BASIC stub, three zero bytes, CR, a line starting with the block count.
    std::remove((dir.path() / "record").c_str());
    bytes lynx = {0x01, 0x08, 0x5B, 0x08, 0x0A, 0x00, 0x97, 0x00, 0x00, 0x00, 0x0D};
    for (char ch : std::string(" 3  *LYNX XV\r")) {
        lynx.push_back(static_cast<unsigned char>(ch));
    }
    write_file("arc.lnx", lynx);
    f = zfile_open("arc.lnx", "rb");
    ASSERT_NE(f, nullptr);
    // The text the fake tool writes for a Lynx archive has 10 characters; the image of the zipcode
    // branch would be longer.
    EXPECT_EQ(read_stream(f).size(), 10u);
    EXPECT_EQ(zfile_close(f), 0);
    c = calls();
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].size(), 7u);
    EXPECT_EQ((strings{c[0][0], c[0][1], c[0][2], c[0][3]}), (strings{"dimok", "-format", "lynximage,00", "ktr"}));
    EXPECT_EQ(c[0][4].rfind(tmp_prefix(), 0), 0u);
    EXPECT_EQ((strings{c[0][5], c[0][6]}), (strings{"-unlynx", "./arc.lnx"}));
    errno = 0;
    EXPECT_EQ(zfile_open("arc.lnx", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);

    // A block count of 0 is no Lynx archive.
    std::remove((dir.path() / "record").c_str());
    // Eleven bytes of stub come first and index 11 is a space, so index 12 is the digit 3 of the
    // block count.
    lynx[12] = '0';
    write_file("zero.lnx", lynx);
    f = zfile_open("zero.lnx", "rb");
    ASSERT_NE(f, nullptr);
    // The file comes back byte for byte and no tool has been called.
    EXPECT_EQ(read_stream(f), lynx);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_TRUE(calls().empty());

    // TZX, with an absolute name that stays as it is.
    std::string tzx = (fs::current_path() / "tape.TZX").string();
    write_text(tzx, "ZXTape!");
    f = zfile_open(tzx.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), bytes({'t', 'a', 'p', ' ', 'd', 'a', 't', 'a'}));
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(calls(), (std::vector<strings>{{"64tzxtap", tzx}}));
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ZfileTest, FailingToolsFallBackToThePlainFile)
{
    use_fake_tools();
    // The tool prints something before it fails. Its exit status must decide, so that the partial
    // output is thrown away and the packed file is opened instead.
    fake_tool("bzip2", "printf 'partial'; exit 2");
    fake_tool("unzip", "exit 9");
    write_text("x.d64.bz2", "not bzip2");
    write_text("y.zip", "not zip");
    for (const char *name : {"x.d64.bz2", "y.zip"}) {
        std::FILE *f = zfile_open(name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), ktr::test::read_file_bytes(name));
        EXPECT_EQ(zfile_close(f), 0);
    }
    // Missing tools too.
    write_text("z.lha", "lha?");
    // No lha was put on the private PATH, so the program can't be started at all; the open still
    // succeeds with the plain file.
    std::FILE *f = zfile_open("z.lha", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(temp_files(), 0u);
}

TEST(ZfileSector, ZipcodeSectorRecords)
{
    struct row {
        bytes input;
        int result;
        int sector;
        bytes head; // first bytes of the buffer
    };
    bytes plain = {0x05, 0x07};
    for (int i = 0; i < 256; ++i) {
        plain.push_back(static_cast<unsigned char>(i));
    }
    // The low six bits of the first byte are the track, which must be 5 here, and the next byte is
    // the sector. Input that ends early gives a different result for each place where it stops.
    // The sector is reported as soon as it has been read, even for the wrong track. In the last
    // row both top bits are set and the data is read as run-length: one byte, marker 0, value
    // 0x77.
    const row rows[] = {
        {plain, 0, 7, {0, 1, 2, 3}},
        {{0x45, 0x02, 0x99}, 0, 2, {0x99, 0x99, 0x99}},
        // Run-length: 5 input bytes, the marker 0xEE repeats 0x42 three times.
        {{0x85, 0x01, 5, 0xEE, 0x10, 0xEE, 0x03, 0x42, 0x11}, 0, 1, {0x10, 0x42, 0x42, 0x42, 0x11}},
        {{0x06, 0x01}, -1, 1, {}},                   // wrong track
        {{0x05}, -1, -1, {}},                        // no sector byte
        {{0x85, 0x01, 5}, -2, 1, {}},                // no marker
        {{0x85, 0x01, 5, 0xEE, 0x10}, -3, 1, {}},    // short run-length data
        {{0x85, 0x01, 5, 0xEE, 0xEE, 0x03}, 1, 1, {}}, // marker without value
        {{0x45, 0x01}, -4, 1, {}},
        {{0x05, 0x01, 0x00}, -5, 1, {}},
        // Track bits 6-7 are not part of the track number.
        {{0xC5, 0x03, 1, 0x00, 0x77}, 0, 3, {0x77}},
    };
    for (const row &r : rows) {
        // The file has no name and disappears when closed, so the rows can't affect each other.
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(r.input.data(), 1, r.input.size(), f);
        std::rewind(f);
        std::uint8_t buffer[256] = {};
        // Starts at -1, so the row that ends before its sector byte shows that the output was left
        // alone.
        int sector = -1;
        EXPECT_EQ(zfile_read_zipcode_sector(f, 5 & 0x3F, &sector, buffer), r.result);
        EXPECT_EQ(sector, r.sector);
        for (std::size_t i = 0; i < r.head.size(); ++i) {
            EXPECT_EQ(buffer[i], r.head[i]) << i;
        }
        std::fclose(f);
    }
}

TEST_F(ZfileTest, GzipSnapshotOpensLikePlain)
{
    snapshot_file *s = snapshot_file_new("state.zsn", 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_begin_module(s, "TEST", 1, 2);
    ASSERT_NE(m, nullptr);
    snapshot_put_u8(m, 0x42);
    snapshot_end_module(m);
    ASSERT_EQ(snapshot_file_close(s), 0);
    {
        // The plain snapshot is packed byte for byte under a second name, so the open below can
        // succeed only by unpacking.
        bytes plain = ktr::test::read_file_bytes("state.zsn");
        gzFile gz = gzopen("state.zsn.gz", "wb");
        gzwrite(gz, plain.data(), static_cast<unsigned>(plain.size()));
        gzclose(gz);
    }
    std::uint8_t major = 0, minor = 0;
    s = snapshot_file_open("state.zsn.gz", &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(major, 1);
    // The version variables are used again: first they receive the file's version, 1 and 0, then
    // the module's, 1 and 2.
    m = snapshot_find_module(s, "TEST", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(minor, 2);
    snapshot_end_module(m);
    // The unpacked copy must last until the snapshot is closed, as modules are read from it on
    // demand.
    EXPECT_EQ(temp_files(), 1u);
    EXPECT_EQ(snapshot_file_close(s), 0);
    EXPECT_EQ(temp_files(), 0u);
}

// A written copy reaches its packed file while the stream stays open: at once when asked, then at
// most once a second, each time as a whole new file with the old one's permissions; and without
// being asked once a write was noted.
TEST_F(ZfileTest, AnOpenGzipCopyIsPackedSoonWholeAndAtMostOnceASecond)
{
    bytes image = image_bytes();
    write_gzip("game.d64.gz", image);
    // The packed file is replaced by a new one, which would otherwise get default permissions;
    // 0640 is chosen to differ from the usual ones.
    ASSERT_EQ(chmod("game.d64.gz", 0640), 0);
    std::FILE *f = zfile_open("game.d64.gz", "r+b");
    ASSERT_NE(f, nullptr);

    const char first[] = "FIRST";
    std::fseek(f, 0x16500, SEEK_SET);
    std::fwrite(first, 1, sizeof first, f);
    // Taken before the packing, so the time measured from here is never shorter than the time
    // since the packing itself.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(zfile_write_back(f), 0);
    std::copy(first, first + sizeof first, image.begin() + 0x16500);
    EXPECT_EQ(gunzip_file("game.d64.gz"), image) << "packed when the drive asked, the stream still open";
    struct stat st {};
    ASSERT_EQ(stat("game.d64.gz", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_names("."), (std::vector<std::string>{"game.d64.gz"})) << "no half-made file is left beside it";

    // Asked again straight away: the packing waits for its second.
    const char second[] = "SECOND";
    std::fseek(f, 0x100, SEEK_SET);
    std::fwrite(second, 1, sizeof second, f);
    // The request succeeds although the packing is put off; the tick that follows must not do it
    // early either.
    ASSERT_EQ(zfile_write_back(f), 0);
    zfile_pack_due();
    // On a slow machine the second may already be over, and then a second packing would be right,
    // so the check is made only while less than 900 milliseconds have passed. The expected image
    // doesn't contain the second change yet.
    if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(900)) {
        EXPECT_EQ(gunzip_file("game.d64.gz"), image) << "packed twice within a second";
    }
    std::copy(second, second + sizeof second, image.begin() + 0x100);
    EXPECT_TRUE(pack_until([&] { return gunzip_file("game.d64.gz") == image; })) << "the delayed packing never came";

    // A write nobody asks to save (the virtual drive) is packed all the same.
    const char third[] = "THIRD";
    std::fseek(f, 0x200, SEEK_SET);
    std::fwrite(third, 1, sizeof third, f);
    // Nothing else flushes here, as no write-back is requested: the bytes must leave the stream's
    // buffer and reach the unpacked copy before the write is noted.
    std::fflush(f);
    zfile_note_written(f);
    std::copy(third, third + sizeof third, image.begin() + 0x200);
    EXPECT_TRUE(pack_until([&] { return gunzip_file("game.d64.gz") == image; })) << "a noted write was never packed";

    EXPECT_EQ(zfile_close(f), 0);
    EXPECT_EQ(gunzip_file("game.d64.gz"), image);
    EXPECT_EQ(folder_names("."), (std::vector<std::string>{"game.d64.gz"}));
    EXPECT_EQ(temp_files(), 0u);
}

// Packing that cannot be done leaves the packed file as it was, says so once, and succeeds later when
// it can; the changes wait in the unpacked copy meanwhile.
TEST_F(ZfileTest, APackingThatFailsKeepsTheOldFileSaysSoOnceAndTriesAgain)
{
    struct failing_case {
        const char *name;
        const char *file;
        const char *error; // in the message
    };
    const failing_case cases[] = {
        {"a read-only folder", "ro/game.d64.gz", "Permission denied"},
        {"a failing bzip2", "game.d64.bz2", "Cannot save `game.d64.bz2'"},
    };
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool bz = fs::path(c.file).extension() == ".bz2";
        if (bz) {
            // The tool looks for allow relative to the current folder, which it inherits from the
            // test. The file lies one level above work, so it never shows up in the folder listing
            // below.
            use_fake_tools();
            // Unpacks to "abc"; packs only while the file "allow" exists.
            fake_tool("bzip2", "if [ \"$1\" = -cd ]; then printf 'abc'; exit 0; fi\n[ -e ../allow ] || exit 3\n"
                               "read line < \"$2\"; printf 'BZ:%s' \"$line\"");
            write_text(c.file, "packed original");
        } else {
            fs::create_directory("ro");
            write_gzip(c.file, image_bytes());
        }
        const bytes before = ktr::test::read_file_bytes(c.file);
        std::FILE *f = zfile_open(c.file, "r+b");
        ASSERT_NE(f, nullptr);
        // Eight bytes with the line end: they replace the start of the gzip image, and cover abc
        // completely in the bzip2 case.
        std::fputs("CHANGED\n", f);

        // The folder refuses new files: for the superuser only while it acts as somebody else.
        if (!bz) {
            // Without write permission on the folder no new file can be created in it, so the
            // replacement for the packed file can't be built.
            ASSERT_EQ(chmod("ro", 0555), 0);
        }
        // Permission bits don't stop the superuser, so a run as root takes on an ordinary user id
        // for the failing part and returns to its own before the checks.
        const bool as_other = !bz && geteuid() == 0;
        ktr::test::start_log_capture();
        if (as_other) {
            ASSERT_EQ(seteuid(65534), 0);
        }
        const int first = zfile_write_back(f);
        // Saved at once, since the ticks and log calls that follow may change errno.
        const int first_errno = errno;
        // The frame tick retries once a second: a run of them over more than a second.
        const auto retries_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        // The run lasts 1200 milliseconds, longer than the second between retries, so at least one
        // retry falls into it. Without that the check for a single message would prove nothing.
        while (std::chrono::steady_clock::now() < retries_end) {
            zfile_pack_due();
            usleep(10000);
        }
        const int again = zfile_write_back(f);
        if (as_other) {
            ASSERT_EQ(seteuid(0), 0);
        }
        ktr::test::stop_log_capture();
        EXPECT_EQ(first, -1);
        EXPECT_NE(first_errno, 0);
        EXPECT_EQ(again, -1);
        EXPECT_EQ(ktr::test::read_file_bytes(c.file), before) << "the old packed file is untouched";
        EXPECT_EQ(ktr::test::count_logged(c.error), 1) << "one message for the whole run of failures";
        EXPECT_EQ(ktr::test::count_logged("The old file is kept"), 1);
        if (bz) {
            // One call unpacked the file; the other two or more are the first request and its
            // retries.
            EXPECT_GE(calls().size(), 3u) << "unpacked once, packing tried at least twice";
        }
        // A bare file name has an empty parent path, which can't be listed, so the current folder
        // stands in for it.
        const fs::path folder = fs::path(c.file).parent_path().empty() ? "." : fs::path(c.file).parent_path();
        for (const std::string &name : folder_names(folder)) {
            EXPECT_NE(name.rfind(".ktr-", 0), 0u) << "a half-made file is left: " << name;
        }

        // It can be saved again: the next due packing does it.
        if (bz) {
            write_text("../allow", "");
        } else {
            ASSERT_EQ(chmod("ro", 0755), 0);
        }
        ktr::test::start_log_capture();
        // No new request is made: the change is still waiting in the unpacked copy, and the ticks
        // alone must bring it to the packed file.
        EXPECT_TRUE(pack_until([&] { return ktr::test::read_file_bytes(c.file) != before; }));
        ktr::test::stop_log_capture();
        EXPECT_EQ(ktr::test::count_logged("is saved again"), 1);
        if (bz) {
            EXPECT_EQ(read_text(c.file), "BZ:CHANGED");
        } else {
            bytes expect = image_bytes();
            const std::string changed = "CHANGED\n";
            // Only the first eight bytes differ from the original image.
            std::copy(changed.begin(), changed.end(), expect.begin());
            EXPECT_EQ(gunzip_file(c.file), expect);
        }
        EXPECT_EQ(zfile_close(f), 0);
        fs::remove("../allow");
        // The bzip2 case narrowed PATH to the fake tools, so the full one is put back before
        // another case could run.
        setenv("PATH", old_path.c_str(), 1);
    }
}

} // namespace
