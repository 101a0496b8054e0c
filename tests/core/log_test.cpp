// Tests of logging: line formats in the log file and on the debug output, handles, the log file.
#include "core/log.h"

#include "core/cmdline.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

// Checks that a message reaches both the log file and the debug output, each in its own format,
// and that handles and the log file can be opened, closed and exchanged. The fixture collects
// debug lines through this function, whose context is the list to fill, and keeps files in a
// temporary folder. Logging is process-wide state, so it is closed before and after each test. The
// usual order is to name the file, start logging, then open handles, because starting fails once a
// handle exists.
void capture(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

std::string read_text(const std::string &path)
{
    auto bytes = test::read_file_bytes(path);
    // The bytes become a string unchanged, so the comparisons include every newline.
    return {bytes.begin(), bytes.end()};
}

// Every test starts with no logs, no log file, the program folder in a private folder and the
// debug output captured.
class LogTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::vector<std::string> debug;

    void SetUp() override
    {
        // Closed here as well as in TearDown, so that logs opened elsewhere in the process cannot
        // make log_start fail.
        log_close_all();
        log_close_file();
        log_free_resources();
        test::keep_user_files_in(dir.path());
        winhost_set_program_folder(dir.path().c_str());
        winhost_set_debug_sink(capture, &debug);
    }
    void TearDown() override
    {
        log_close_all();
        log_close_file();
        log_free_resources();
        // The sink holds the address of a member of this fixture and must be gone before that
        // member is destroyed.
        winhost_set_debug_sink(nullptr, nullptr);
        winhost_set_program_folder(nullptr);
    }
    // Starts logging into a named file of the private folder.
    std::string start_file(const char *name = "test.log")
    {
        std::string path = dir.file(name);
        // The name comes first because log_start opens whatever file is named at that moment.
        log_set_file_name(path.c_str(), nullptr);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the path.
        EXPECT_EQ(log_start(), 0);
        return path;
    }
};

TEST_F(LogTest, LineFormatsInFileAndOnDebugOutput)
{
    std::string path = start_file();
    log_handle sound = log_new_handle("Sound");
    // An empty name drops the level word along with the prefix, so the warning below comes out as
    // bare text. The default log behaves the same way.
    log_handle blank = log_new_handle("");
    EXPECT_EQ(log_write_warning(sound, "T%d", 1), 0);
    EXPECT_EQ(log_write_error(sound, "bad %s", "thing"), 0);
    EXPECT_EQ(log_write_message(sound, "plain"), 0);
    EXPECT_EQ(log_write_error(LOG_DEFAULT, "Machine initialization failed."), 0);
    EXPECT_EQ(log_write_default("default %d", 2), 0);
    EXPECT_EQ(log_write_warning(blank, "no prefix"), 0);

    // The file is read while it is still open, so lines in a named file have to arrive without
    // waiting for a close.
    EXPECT_EQ(read_text(path), "Sound: Warning - T1\n"
                               "Sound: Error - bad thing\n"
                               "Sound: plain\n"
                               "Machine initialization failed.\n"
                               "default 2\n"
                               "no prefix\n");
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "*** Sound: Warning -  T1\n", // two blanks after the level word
                         "*** Sound: Error -  bad thing\n",
                         "*** Sound:  plain\n",
                         "***  Machine initialization failed.\n",
                         "***  default 2\n",
                         "***  no prefix\n",
                     }));
}

TEST_F(LogTest, NewlinesSplitDebugLinesOnly)
{
    std::string path = start_file();
    log_handle h = log_new_handle("Drive");
    EXPECT_EQ(log_write_message(h, "one\ntwo"), 0);
    EXPECT_EQ(log_write_message(h, "end\n"), 0);
    // The file gets the text unsplit plus one newline, so a message that already ends in one
    // leaves a blank line.
    EXPECT_EQ(read_text(path), "Drive: one\ntwo\nDrive: end\n\n");
    // Each debug piece repeats the handle's name, except the empty piece after a final newline,
    // which has the stars alone.
    EXPECT_EQ(debug, (std::vector<std::string>{"*** Drive:  one\n", "*** Drive:  two\n", "*** Drive:  end\n",
                                               "***  \n"}));
}

TEST_F(LogTest, FileUsesHostFormatterDebugUsesOurs)
{
    std::string path = start_file();
    // The debug side does not format floating-point numbers: it prints the conversion, without its
    // precision, in place of 2.5.
    log_write_default("%.1f", 2.5);
    EXPECT_EQ(read_text(path), "2.5\n");
    EXPECT_EQ(debug, (std::vector<std::string>{"***  %f\n"}));
}

TEST_F(LogTest, InvalidAndClosedHandlesWriteNothing)
{
    std::string path = start_file();
    log_handle h = log_new_handle("X");
    EXPECT_EQ(log_close(h), 0);
    // A second close reports -1, and the closed handle is then treated like one that never
    // existed.
    EXPECT_EQ(log_close(h), -1);
    EXPECT_EQ(log_write_message(h, "gone"), -1);
    EXPECT_EQ(log_write_message(LOG_ERR, "never"), -1);
    EXPECT_EQ(log_write_error(1234, "unknown"), -1);
    EXPECT_EQ(log_write_error(-7, "unknown"), -1);
    // The file was opened by the start but stays empty, so the refused calls wrote to neither
    // output.
    EXPECT_EQ(read_text(path), "");
    EXPECT_TRUE(debug.empty());
}

TEST_F(LogTest, ClosedSlotIsReused)
{
    start_file();
    log_handle a = log_new_handle("A");
    log_handle b = log_new_handle("B");
    log_handle c = log_new_handle("C");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    // Closing frees slot 2, which D then takes, so E has to go on to 3. A stale copy of the old
    // handle would now write under the new name.
    EXPECT_EQ(log_close(2), 0);
    EXPECT_EQ(log_new_handle("D"), 2);
    EXPECT_EQ(log_new_handle("E"), 3);
    // The line carries D, which shows that the slot does not keep C's name.
    log_write_message(2, "x");
    EXPECT_EQ(debug.back(), "*** D:  x\n");
}

TEST_F(LogTest, StartFailsAfterALogWasOpened)
{
    // An open handle is enough to make the start fail, even though nothing has been written yet.
    log_new_handle("Early");
    log_set_file_name(dir.file("x.log").c_str(), nullptr);
    EXPECT_EQ(log_start(), -1);
    log_close_all(); // the table is gone: starting works again
    EXPECT_EQ(log_start(), 0);
}

TEST_F(LogTest, EmptyNameMeansZelkLogInProgramFolder)
{
    // No file has been named since SetUp freed the resources, so the default applies. It lands in
    // the private folder because SetUp made that the program folder.
    EXPECT_EQ(log_start(), 0);
    log_write_default("hello");
    log_close_file(); // the default file is buffered
    EXPECT_EQ(read_text(dir.file("zelk.log")), "hello\n");
}

TEST_F(LogTest, UnopenableFileFails)
{
    // The parent folders do not exist and opening a file does not create them.
    log_set_file_name(dir.file("no/such/folder/x.log").c_str(), nullptr);
    EXPECT_EQ(log_start(), -1);
    // The debug output still works.
    EXPECT_EQ(log_write_default("still here"), 0);
    EXPECT_EQ(debug.back(), "***  still here\n");
}

TEST_F(LogTest, WhileLoggingAnUnopenableFileIsRefusedAndTheLogStays)
{
    const std::string first = dir.file("first.log");
    log_set_file_name(first.c_str(), nullptr);
    ASSERT_EQ(log_start(), 0);
    // Unlike a name set before the start, this one is tried at once. The failure keeps both the
    // old name and the open file, and the error is written to that file.
    EXPECT_EQ(log_set_file_name(dir.file("no/such/folder/x.log").c_str(), nullptr), -1);
    EXPECT_STREQ(log_file_name(), first.c_str());
    log_write_default("kept");
    log_close_file();
    const std::string text = read_text(first);
    // Only the beginning of the error line is checked, and the whole text is printed if it is
    // missing.
    EXPECT_NE(text.find("Cannot open log file `"), std::string::npos) << text;
    EXPECT_NE(text.find("kept\n"), std::string::npos) << text;
}

TEST_F(LogTest, DashMeansStandardOutput)
{
    log_set_file_name("-", nullptr);
    // Capturing begins before the start, so everything logged to standard output from then on is
    // collected.
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_start(), 0);
    log_handle h = log_new_handle("Tape");
    log_write_message(h, "to stdout");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Tape: to stdout\n");
}

TEST_F(LogTest, SetterReopensTheFile)
{
    std::string first = start_file("first.log");
    log_write_default("one");
    std::string second = dir.file("second.log");
    // Logging is already running, so the setter switches files itself and no second log_start is
    // needed. Each file then holds just the line written while it was current.
    EXPECT_EQ(log_set_file_name(second.c_str(), nullptr), 0);
    EXPECT_STREQ(log_file_name(), second.c_str());
    log_write_default("two");
    EXPECT_EQ(read_text(first), "one\n");
    EXPECT_EQ(read_text(second), "two\n");
}

TEST_F(LogTest, SettingAndOptionNameTheFile)
{
    // The setting and the option are registered after their tables are open, and the factory value
    // is applied last, which leaves the name empty.
    ASSERT_EQ(resource_setup("C64"), 0);
    ASSERT_EQ(option_registry_open(), 0);
    ASSERT_EQ(log_register_resources(), 0);
    ASSERT_EQ(log_register_options(), 0);
    ASSERT_EQ(resource_apply_factory_all(), 0);
    EXPECT_STREQ(log_file_name(), "");

    std::string first = dir.file("first.log");
    // Held in strings because the argument array needs writable characters, which a literal does
    // not offer.
    std::string option = "-logfile";
    std::string program = "ktr";
    char *argv[] = {program.data(), option.data(), first.data(), nullptr};
    // The closing null is not counted.
    int argc = 3;
    // The option must be parsed before the start so that the first file opened is already the one
    // it names.
    ASSERT_EQ(option_parse(&argc, argv), 0);
    ASSERT_EQ(log_start(), 0);
    log_write_default("via option");

    std::string second = dir.file("second.log");
    // Assigning the setting while logging runs reopens the file just as the direct setter does.
    EXPECT_EQ(resource_assign_string("LogFileName", second.c_str()), 0);
    log_write_default("via setting");
    EXPECT_EQ(read_text(first), "via option\n");
    EXPECT_EQ(read_text(second), "via setting\n");
    // The fixture does not open these tables, so the test closes them itself.
    option_registry_free();
    resource_teardown();
}

} // namespace
} // namespace ktr
