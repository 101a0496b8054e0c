// Every option the programs list is accepted by the option parser and reaches its setting: in a
// child process each program is brought up to its command line as it starts, then every option is
// parsed there with a valid value (the setting must then hold it) and, where its setter refuses
// values, with one it must refuse (the setting must keep its value). A few real processes then show
// what only the programs show: they list the same options, run with every valid option at once,
// write their log where -logfile says, and end start-up with the parse error on a refused value.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "c64/c64.h"
#include "core/cmdline.h"
#include "core/machine.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#if KTR_TEST_DTV
#include "dtv/c64dtv.h"
#endif

namespace {

namespace fs = std::filesystem;

// A valid value for every option that takes one ("{dir}" is the private folder, "{d64}" an empty
// disk image in it), and where the option's setter refuses values, one it must refuse (or null:
// the colour values, for one, are clamped). A refused value leaves the setting as it was.
struct option_case {
    const char *option;
    const char *value;
    const char *bad;
};

constexpr option_case option_cases[] = {
    {"-logfile", "{dir}/run.log", nullptr},
    {"-autostart", "{d64}", nullptr},
    {"-autoload", "{d64}", nullptr},
    {"-1", "{dir}/tape.t64", nullptr},
    {"-dszerogapdelay", "20000", nullptr},
    {"-dsspeedtuning", "1", nullptr},
    {"-8", "{d64}", nullptr},
    {"-9", "{d64}", nullptr},
    {"-10", "{d64}", nullptr},
    {"-11", "{d64}", nullptr},
    {"-directory", "{roms}", nullptr},
    {"-lang", "en", nullptr},
    {"-flipname", "{dir}/flip.zfl", nullptr},
    {"-rsuserbaud", "1200", "0"},
    {"-rsuserdev", "1", "4"},
    {"-rsdev1", "127.0.0.1:25240", "localhost:25232"},
    {"-rsdev2", "127.0.0.1:25233", "127.0.0.1"},
    {"-rsdev3", "127.0.0.1:25234", "127.0.0.1:0"},
    {"-rsdev4", "127.0.0.1:25235", "1.2.3:4"},
    {"-pr4drv", "mps803", "daisywheel"},
    {"-pr5drv", "nl10", "daisywheel"},
    {"-pruserdrv", "nl10", "daisywheel"},
    {"-pr4output", "graphics", "plotter"},
    {"-pr5output", "graphics", "plotter"},
    {"-pruseroutput", "graphics", "plotter"},
    {"-device4", "1", "7"},
    {"-device5", "1", "7"},
    {"-prtxtdev1", "{dir}/print1.out", nullptr},
    {"-prtxtdev2", "{dir}/print2.out", nullptr},
    {"-prtxtdev3", "{dir}/print3.out", nullptr},
    {"-pr4txtdev", "1", "3"},
    {"-pr5txtdev", "2", "3"},
    {"-prusertxtdev", "0", "3"},
    {"-device8", "1", "7"},
    {"-device9", "1", "7"},
    {"-device10", "1", "7"},
    {"-device11", "1", "7"},
    {"-speed", "150", nullptr},
    {"-refresh", "1", nullptr},
    {"-kernal", "kernal", nullptr},
    {"-basic", "basic", nullptr},
    {"-chargen", "chargen", nullptr},
    {"-kernalrev", "3", nullptr},
    {"-keymap", "0", "9"},
    {"-symkeymap", "host_sym_us.zkm", nullptr},
    {"-symdekeymap", "host_sym_de.zkm", nullptr},
    {"-poskeymap", "host_pos.zkm", nullptr},
    {"-VICIIpalette", "default", nullptr},
    {"-VICIIborders", "1", nullptr},
    {"-saturation", "1200", nullptr},
    {"-contrast", "900", nullptr},
    {"-brightness", "1100", nullptr},
    {"-gamma", "1000", nullptr},
    {"-tint", "1000", nullptr},
    {"-oddlinesphase", "1000", nullptr},
    {"-oddlinesoffset", "1000", nullptr},
    {"-soundrate", "22050", nullptr},
    {"-soundbufsize", "200", nullptr},
    {"-sounddev", "dummy", nullptr},
    {"-soundarg", "none", nullptr},
    {"-soundrecdev", "dummy", nullptr},
    {"-soundrecarg", "none", nullptr},
    {"-soundsync", "1", nullptr},
    {"-sidengine", "0", nullptr},
    {"-exactsamp", "1", nullptr},
    {"-exactpass", "80", nullptr},
    {"-exactgain", "95", nullptr},
    {"-sidstereoaddress", "56832", "53248"},
    {"-sidmodel", "1", nullptr},
    {"-mouseport", "2", nullptr},
    {"-mousetype", "1", nullptr},
    {"-fs8", "{dir}", nullptr},
    {"-fs9", "{dir}", nullptr},
    {"-fs10", "{dir}", nullptr},
    {"-fs11", "{dir}", nullptr},
    {"-joydev1", "1", nullptr},
    {"-joydev2", "2", nullptr},
    {"-keybuf", "hello", nullptr},
    {"-raminitstartvalue", "255", nullptr},
    {"-raminitvalueinvert", "64", nullptr},
    {"-raminitpatterninvert", "0", nullptr},
    {"-ffmpegaudiobitrate", "64000", nullptr},
    {"-ffmpegvideobitrate", "800000", nullptr},
    {"-netplaybind", "127.0.0.1", nullptr},
    {"-c64dtvromimage", "{dir}/dtv.bin", nullptr},
    {"-dtvrev", "2", nullptr},
    {"-drive8type", "1541", "1234"},
    {"-drive8extend", "2", nullptr},
    {"-drive8idle", "1", nullptr},
    {"-parallel8", "1", "3"},
    {"-drive9type", "1541", "1234"},
    {"-drive9extend", "2", nullptr},
    {"-drive9idle", "1", nullptr},
    {"-parallel9", "1", "3"},
    {"-drive10type", "1541", "1234"},
    {"-drive10extend", "2", nullptr},
    {"-drive10idle", "1", nullptr},
    {"-parallel10", "1", "3"},
    {"-drive11type", "1541", "1234"},
    {"-drive11extend", "2", nullptr},
    {"-drive11idle", "1", nullptr},
    {"-parallel11", "1", "3"},
    {"-dos1541", "dos1541", nullptr},
    {"-dos1541II", "d1541II", nullptr},
    {"-dos1570", "dos1570", nullptr},
    {"-dos1571", "dos1571", nullptr},
    {"-dos1581", "dos1581", nullptr},
    {"-profdos1571", "", "{dir}/no-such-rom.bin"},
    {"-dos2031", "dos2031", nullptr},
    {"-dos2040", "dos2040", nullptr},
    {"-dos3040", "dos3040", nullptr},
    {"-dos4040", "dos4040", nullptr},
    {"-dos1001", "dos1001", nullptr},
    {"-initbreak", "0xfce2", nullptr},
    {"-fsflash", "{dir}", nullptr},
    {"-hummerusrjoyport", "1", nullptr},
    // An empty name attaches nothing and is accepted.
    {"-cartcrt", "", nullptr},
    {"-cart8", "", nullptr},
    {"-cart16", "", nullptr},
    {"-cartar", "", nullptr},
    {"-cartar3", "", nullptr},
    {"-cartar4", "", nullptr},
    {"-cartrr", "", nullptr},
    {"-cartide", "", nullptr},
    {"-cartap", "", nullptr},
    {"-cartepyx", "", nullptr},
    {"-cartss4", "", nullptr},
    {"-cartss5", "", nullptr},
    {"-cartieee488", "", nullptr},
    {"-cartwestermann", "", nullptr},
    {"-cartstb", "", nullptr},
    {"-cartstardos", "", nullptr},
    {"-IDE64image", "{dir}/ide.hdd", nullptr},
    {"-IDE64cyl", "512", "1025"},
    {"-IDE64hds", "8", "17"},
    {"-IDE64sec", "32", "64"},
    {"-reuimage", "{dir}/reu.img", "/nonexistent/reu.img"},
    {"-reusize", "1024", "1000"},
    {"-georamimage", "{dir}/georam.img", "/nonexistent/georam.img"},
    {"-georamsize", "1024", "1000"},
    {"-ramcartimage", "{dir}/ramcart.img", "/nonexistent/ramcart.img"},
    {"-ramcartsize", "64", "96"},
    {"-256kimage", "{dir}/256k.img", "/nonexistent/256k.img"},
    {"-256kbase", "57088", "57000"},
    {"-plus60kimage", "{dir}/plus60k.img", "/nonexistent/plus60k.img"},
    {"-plus60kbase", "53312", "53248"},
    {"-plus256kimage", "{dir}/plus256k.img", "/nonexistent/plus256k.img"},
    {"-mmc64bios", "{dir}/mmc64.bin", "/nonexistent/mmc64.bin"},
    {"-mmc64image", "{dir}/card.img", "/nonexistent/card.img"},
    {"-tfeif", "ktrnone0", nullptr},
    {"-myaciadev", "1", "4"},
    {"-digimaxbase", "56864", "56848"},
};

// Options without a value that cannot work alone: start-up ends with the parse error (the MMC64
// cannot be switched on without its BIOS file, the DIGIMAX not beside the factory SID engine, PAL-emulated
// screenshots are taken from a window's picture and there is none in console mode).
constexpr const char *refused_alone[] = {"-mmc64", "-digimax", "-palemuscreenshot"};

// Options that end the process at once (with 0) instead of running the machine.
constexpr const char *ending_options[] = {"-help", "-?", "-h"};

const option_case *case_of(const std::string &option)
{
    for (const option_case &c : option_cases) {
        if (option == c.option) {
            return &c;
        }
    }
    return nullptr;
}

template <std::size_t N>
bool listed_in(const std::string &option, const char *const (&names)[N])
{
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return option == n; });
}

// Whether an option without a value is refused alone (by either program).
bool refused_alone_by(const std::string &option)
{
    return listed_in(option, refused_alone);
}

// The program the in-process checks run in (set in their child).
std::string checked_program;

// The private folder's names in a case's value.
struct places {
    std::string dir;
    std::string d64;
    std::string roms;

    std::string expand(std::string text) const
    {
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"{dir}", dir}, {"{d64}", d64}, {"{roms}", roms}}) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }
};

// ---- In-process: the parser and the settings, in a child brought up to its command line -------------

int report_fd = -1;
places child_places;

void report(const std::string &line)
{
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(report_fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A setting's value as text, to compare and to show.
std::string setting_text(const char *name)
{
    if (ktr::resource_type_of(name) == ktr::RES_STRING) {
        const char *text = nullptr;
        return ktr::resource_fetch_string(name, &text) == 0 && text != nullptr ? std::string("\"") + text + "\""
                                                                               : "?";
    }
    int value = 0;
    return ktr::resource_fetch_int(name, &value) == 0 ? std::to_string(value) : "?";
}

// What a setting holds after its option set it from the text (integers are decimal).
std::string expected_text(const char *name, const char *text)
{
    if (ktr::resource_type_of(name) == ktr::RES_STRING) {
        return std::string("\"") + text + "\"";
    }
    return std::to_string(std::strtol(text, nullptr, 10));
}

// Where the setting already holds what the option is to give it (a factory value), it is first set to
// another value where its setter takes one, so that the check sees the option act.
void move_away(const char *setting, const std::string &wanted)
{
    if (setting_text(setting) != wanted) {
        return;
    }
    if (ktr::resource_type_of(setting) == ktr::RES_STRING) {
        for (const char *other : {"", "other"}) {
            if (ktr::resource_assign_string(setting, other) == 0 && setting_text(setting) != wanted) {
                return;
            }
        }
        return;
    }
    const int value = std::atoi(wanted.c_str());
    for (int other : {value + 1, value - 1, value == 0 ? 1 : 0}) {
        if (ktr::resource_assign_int(setting, other) == 0 && setting_text(setting) != wanted) {
            return;
        }
    }
}

// Parses one option as the program's command line would hold it; the parser's result.
int parse_one(const std::string &option, const std::string *value)
{
    std::vector<std::string> words = {"ktr", option};
    if (value != nullptr) {
        words.push_back(*value);
    }
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    const int r = ktr::option_parse(&argc, argv.data());
    if (r == 0 && argc != 0) {
        report("FAIL " + option + ": leaves " + std::to_string(argc) + " words unparsed");
    }
    return r;
}

// One option, with its valid value and then its refused one; "FAIL ..." for each fault.
void check_option(const ktr::option_row &row, const std::string &name)
{
    const bool sets = row.kind == ktr::SET_RESOURCE && row.resource_name != nullptr;
    const std::string setting = sets ? row.resource_name : "";
    if (!row.need_arg) {
        const std::string want = !sets                        ? ""
                                 : row.value.text != nullptr ? expected_text(setting.c_str(), row.value.text)
                                                             : std::to_string(row.value.number);
        if (sets && !refused_alone_by(name)) {
            move_away(setting.c_str(), want);
        }
        const int r = parse_one(name, nullptr);
        if (refused_alone_by(name)) {
            if (r == 0) {
                report("FAIL " + name + " is accepted alone");
            }
        } else if (r != 0) {
            report("FAIL " + name + " is refused");
        } else if (sets) {
            if (setting_text(setting.c_str()) != want) {
                report("FAIL " + name + " leaves " + setting + " at " + setting_text(setting.c_str()) + ", not " +
                       want);
            }
        }
        return;
    }
    const option_case *c = case_of(name);
    if (c == nullptr) {
        report("FAIL " + name + " takes a value but this test has none for it");
        return;
    }
    const std::string value = child_places.expand(c->value);
    if (sets) {
        move_away(setting.c_str(), expected_text(setting.c_str(), value.c_str()));
    }
    if (parse_one(name, &value) != 0) {
        report("FAIL " + name + " refuses '" + value + "'");
    } else if (sets && setting_text(setting.c_str()) != expected_text(setting.c_str(), value.c_str())) {
        report("FAIL " + name + " '" + value + "' leaves " + setting + " at " + setting_text(setting.c_str()));
    }
    if (c->bad != nullptr) {
        const std::string bad = child_places.expand(c->bad);
        const std::string before = sets ? setting_text(setting.c_str()) : "";
        if (parse_one(name, &bad) == 0) {
            report("FAIL " + name + " accepts '" + bad + "'");
        } else if (sets && setting_text(setting.c_str()) != before) {
            report("FAIL " + name + " '" + bad + "' is refused but changed " + setting + " from " + before + " to " +
                   setting_text(setting.c_str()));
        }
    }
}

// Every row of the table, in order: "ROW name" for each, "FAIL ..." for each fault, "CHECKED n" at
// the end; then the child ends. Each option is parsed in a process of its own forked from here, as
// on a command line of its own: what another one did (a cartridge attached, another SID engine)
// cannot decide whether it is taken.
void check_every_option()
{
    // Copies: a function option may register further rows and move the table.
    std::vector<ktr::option_row> rows(ktr::option_rows(), ktr::option_rows() + ktr::option_count());
    std::vector<std::string> names;
    for (const ktr::option_row &row : rows) {
        names.emplace_back(row.name);
    }
    int checked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        report("ROW " + names[i]);
        if (listed_in(names[i], ending_options)) {
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            check_option(rows[i], names[i]);
            _exit(0);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            report("FAIL " + names[i] + " ends its process");
        }
        ++checked;
    }
    report("CHECKED " + std::to_string(checked));
    _exit(0);
}

const ktr::machine_ops *machine_of(const std::string &program)
{
#if KTR_TEST_DTV
    if (program == "ktrdtv") {
        return &ktr::c64dtv_machine_ops;
    }
#endif
    return program == "ktr" ? &ktr::c64_machine_ops : nullptr;
}

class ProgramOptions : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        at.dir = dir.path().string();
        at.d64 = dir.file("blank.d64");
        std::ofstream(at.d64, std::ios::binary) << std::string(174848, '\0');
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (kernal) {
            const std::string roms = kernal->parent_path().parent_path().string();
            at.roms = roms + "/C64;" + roms + "/DRIVES;$$";
        } else {
            at.roms = dir.path().string();
        }
        // The program's own data (palettes, keymaps) beside it, as the in-process checks' program folder.
        const fs::path built = ktr::test::bin_program(GetParam());
        for (const char *data : {"C64", "C64DTV"}) {
            if (fs::exists(built.parent_path() / data)) {
                fs::copy(built.parent_path() / data, dir.path() / data, fs::copy_options::recursive);
            }
        }
    }

    // The rows of the program's table and the faults found, from a child.
    ktr::test::child_output check_in_process(const ktr::machine_ops &machine)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return {};
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            report_fd = fds[1];
            child_places = at;
            checked_program = GetParam();
            ktr::winhost_set_program_folder(dir.path().c_str());
            std::vector<std::string> words = {GetParam(), "-console"};
            std::vector<char *> argv;
            for (std::string &w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            ktr::session_config config;
            config.machine = &machine;
            config.argc = static_cast<int>(words.size());
            config.argv = argv.data();
            config.read_settings_file = false;
            config.exit_handler = false;
            config.before_arguments = check_every_option;
            ktr::session_open(config);
            report("FAIL start-up ended before the command line");
            _exit(2);
        }
        close(fds[1]);
        return ktr::test::collect_child(fds[0], pid);
    }

    ktr::test::TempDir dir;
    places at;
};

TEST_P(ProgramOptions, EveryListedOptionReachesItsSettingAndRefusedValuesChangeNothing)
{
    const ktr::machine_ops *machine = machine_of(GetParam());
    if (machine == nullptr) {
        GTEST_SKIP() << GetParam() << " is not built";
    }
    const ktr::test::child_output r = check_in_process(*machine);
    EXPECT_EQ(r.exit_code, 0);
    std::size_t rows = 0;
    bool finished = false;
    for (const std::string &line : r.lines) {
        if (line.rfind("ROW ", 0) == 0) {
            ++rows;
        } else if (line.rfind("CHECKED ", 0) == 0) {
            finished = true;
        } else {
            ADD_FAILURE() << GetParam() << ": " << line;
        }
    }
    EXPECT_GT(rows, 50u);
    EXPECT_TRUE(finished) << "the child did not get through the table";
}

// ---- Real processes: a sample ------------------------------------------------------------------------

// One run of the program and what it is expected to do.
struct run {
    std::string what;
    std::vector<std::string> args;
    int exit_code = 143; // SIGTERM once the machine runs
    ktr::test::program_run process;
};

class ProgramOptionRuns : public ProgramOptions {
protected:
    void SetUp() override
    {
        ProgramOptions::SetUp();
        if (!ktr::test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        const fs::path built = ktr::test::bin_program(GetParam());
        if (!fs::exists(built) || machine_of(GetParam()) == nullptr) {
            GTEST_SKIP() << GetParam() << " is not built";
        }
        // A private copy: the settings file and the default log live beside the program.
        program = dir.path() / GetParam();
        fs::copy_file(built, program);
        // -saveres saves the settings at the end of a run: into this folder, not the suite's test home.
        ktr::test::keep_user_files_in(dir.path());
    }

    fs::path program;
};

// The options of a help text, in order.
std::vector<std::string> listed_options(const std::string &help)
{
    std::vector<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && (line[0] == '-' || line[0] == '+')) {
            options.push_back(line.substr(0, line.find(' ')));
        }
    }
    return options;
}

TEST_P(ProgramOptionRuns, TheProgramListsTheTableRunsWithEveryOptionAndEndsOnARefusedValue)
{
    std::vector<std::string> table;
    for (const std::string &line : check_in_process(*machine_of(GetParam())).lines) {
        if (line.rfind("ROW ", 0) == 0) {
            table.push_back(line.substr(4));
        }
    }
    ASSERT_GT(table.size(), 50u);

    // Every valid option at once (the options first: -default resets what the common ones set), but
    // the log file, which gets a run of its own, and the cartridges, which cannot share the port.
    std::vector<std::string> every;
    const option_case *refused = nullptr;
    for (const std::string &name : table) {
        if (listed_in(name, ending_options) || refused_alone_by(name) || name == "-logfile" ||
            name.rfind("-cart", 0) == 0) {
            continue;
        }
        every.push_back(name);
        if (const option_case *c = case_of(name)) {
            every.push_back(at.expand(c->value));
            if (refused == nullptr && c->bad != nullptr) {
                refused = c;
            }
        }
    }
    ASSERT_NE(refused, nullptr);
    const std::vector<std::string> common = {"-console", "-directory", at.roms, "-sounddev", "dummy"};
    auto with_common = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    const std::string log = dir.file("run.log");
    std::vector<run> runs;
    runs.push_back({"-help", {"-help"}, 0, {}});
    runs.push_back({"every option", with_common(every), 143, {}});
    runs.push_back({"-logfile", with_common({"-logfile", log}), 143, {}});
    for (const char *alone : refused_alone) {
        if (std::find(table.begin(), table.end(), alone) != table.end()) {
            runs.push_back({std::string(alone) + " alone", with_common({alone}), 1, {}});
            break;
        }
    }
    runs.push_back({std::string(refused->option) + " " + refused->bad,
                    with_common({refused->option, at.expand(refused->bad)}), 1, {}});
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].process = ktr::test::program_start(program, runs[i].args, dir.path() / ("out-" + std::to_string(i)));
    }
    // Each running one is ended once its machine has started; the log file's run says so in its file.
    for (run &r : runs) {
        if (&r == &runs[2]) {
            for (int i = 0; i < 3000 && ktr::test::read_text_file(log).find("Main CPU: starting") == std::string::npos;
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            ktr::test::program_wait_for(r.process, "Main CPU: starting");
        }
        ktr::test::program_end(r.process);
    }

    for (const run &r : runs) {
        SCOPED_TRACE(std::string(GetParam()) + " " + r.what);
        EXPECT_EQ(r.process.exit_code, r.exit_code) << r.process.text;
        EXPECT_EQ(r.process.text.find("Unknown option"), std::string::npos) << r.process.text;
        EXPECT_EQ(r.process.text.find("unknown resource"), std::string::npos) << r.process.text;
        if (r.exit_code == 1) {
            EXPECT_NE(r.process.text.find("Error parsing command-line options, bailing out."), std::string::npos)
                << r.process.text;
        }
    }
    EXPECT_EQ(listed_options(runs[0].process.text), table) << "the help lists the table the parser holds";
    EXPECT_NE(ktr::test::read_text_file(log).find("Main CPU: starting"), std::string::npos) << "the log file";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptions, ::testing::Values("ktr", "ktrdtv"));
INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptionRuns, ::testing::Values("ktr", "ktrdtv"));

} // namespace
