// Every option the programs list in their help is accepted by the program itself: each one starts
// `ktr -console` (and `ktrdtv -console`) with a valid value, which must run until SIGTERM ends it;
// with a value its setter refuses, start-up must end with the parse error and exit code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A valid value for every option that takes one ("{dir}" is the private folder, "{d64}" an empty
// disk image in it), and where the option's setter refuses values, one it must refuse (or null:
// the colour values, for one, are clamped).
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
    {"-rsdev1", "127.0.0.1:25232", "localhost:25232"},
    {"-rsdev2", "127.0.0.1:25233", "127.0.0.1"},
    {"-rsdev3", "127.0.0.1:25234", "127.0.0.1:0"},
    {"-rsdev4", "127.0.0.1:25235", "1.2.3:4"},
    {"-pr4drv", "mps803", "daisywheel"},
    {"-pr5drv", "nl10", "daisywheel"},
    {"-pruserdrv", "ascii", "daisywheel"},
    {"-pr4output", "graphics", "plotter"},
    {"-pr5output", "text", "plotter"},
    {"-pruseroutput", "text", "plotter"},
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
    {"-speed", "100", nullptr},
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
// The same for the C64DTV only: its 256 colours need a palette file of 256 entries, and none comes with it.
constexpr const char *refused_alone_dtv[] = {"-VICIIextpal"};

// Options that end the process at once (with 0) instead of running the machine.
constexpr const char *ending_options[] = {"-help", "-?", "-h"};

// Programs running at once.
constexpr std::size_t BATCH = 12;

struct listed_option {
    std::string name;
    bool takes_value = false;
};

// One run of a program and what it is expected to do.
struct run {
    std::string what;
    bool expect_running = true;
    ktr::test::program_run process;
};

class ProgramOptions : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        const fs::path built = ktr::test::bin_program(GetParam());
        if (!fs::exists(built)) {
            GTEST_SKIP() << GetParam() << " is not built";
        }
        // A private copy: the settings file and the default log live beside the program.
        program = dir.path() / GetParam();
        fs::copy_file(built, program);
        ktr::test::keep_user_files_in(dir.path());
        for (const char *data : {"C64", "C64DTV"}) {
            if (fs::exists(built.parent_path() / data)) {
                fs::copy(built.parent_path() / data, dir.path() / data, fs::copy_options::recursive);
            }
        }
        const std::string roms = kernal->parent_path().parent_path().string();
        roms_path = roms + "/C64;" + roms + "/DRIVES;$$";
        d64 = dir.file("blank.d64");
        std::ofstream(d64, std::ios::binary) << std::string(174848, '\0');
    }

    std::string expand(std::string text) const
    {
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path().string()},
                                         {"{d64}", d64}, {"{roms}", roms_path}}) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }

    // The options of the help text, in order.
    std::vector<listed_option> listed_options()
    {
        std::vector<run> help(1);
        run_batch(help, {{"-help"}});
        const ktr::test::program_run &r = help[0].process;
        EXPECT_EQ(r.exit_code, 0) << r.text;
        std::vector<listed_option> options;
        std::istringstream lines(r.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || (line[0] != '-' && line[0] != '+')) {
                continue;
            }
            const std::size_t blank = line.find(' ');
            options.push_back({line.substr(0, blank), blank != std::string::npos});
        }
        return options;
    }

    // The runs of a batch are started together; once each runs (its start line is logged) or ended,
    // the running ones get a few frames and then SIGTERM.
    void run_batch(std::vector<run> &batch, const std::vector<std::vector<std::string>> &args)
    {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i].process =
                ktr::test::program_start(program, args[i], dir.path() / ("out-" + std::to_string(runs++)));
        }
        for (run &r : batch) {
            ktr::test::program_wait_for(r.process, "Main CPU: starting");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (run &r : batch) {
            ktr::test::program_end(r.process);
        }
        // -saveres saves the settings of its run at its end: the next batch starts from the factory values.
        std::ofstream(dir.path() / "zelk.ini", std::ios::trunc);
    }

    ktr::test::TempDir dir;
    fs::path program;
    std::string roms_path;
    std::string d64;
    int runs = 0;
};

const option_case *case_of(const std::string &option)
{
    for (const option_case &c : option_cases) {
        if (option == c.option) {
            return &c;
        }
    }
    return nullptr;
}

bool ends_at_once(const std::string &option)
{
    for (const char *o : ending_options) {
        if (option == o) {
            return true;
        }
    }
    return false;
}

TEST_P(ProgramOptions, EveryListedOptionIsAcceptedAndRefusedValuesEndStartUp)
{
    const std::vector<listed_option> options = listed_options();
    ASSERT_GT(options.size(), 50u);
    const std::vector<std::string> common = {"-console", "-directory", roms_path, "-sounddev", "dummy"};

    std::vector<run> runs_to_check;
    std::vector<std::vector<std::string>> args;
    // The option comes first: -default resets what the common options set.
    auto queue = [&](const std::string &what, std::vector<std::string> option, bool expect_running) {
        run r;
        r.what = what;
        r.expect_running = expect_running;
        runs_to_check.push_back(r);
        option.insert(option.end(), common.begin(), common.end());
        args.push_back(option);
    };
    for (const listed_option &o : options) {
        if (ends_at_once(o.name)) {
            continue;
        }
        if (!o.takes_value) {
            const bool refused = std::find(std::begin(refused_alone), std::end(refused_alone), o.name) !=
                                     std::end(refused_alone) ||
                                 (std::string(GetParam()) == "ktrdtv" &&
                                  std::find(std::begin(refused_alone_dtv), std::end(refused_alone_dtv), o.name) !=
                                      std::end(refused_alone_dtv));
            queue(o.name, {o.name}, !refused);
            continue;
        }
        const option_case *c = case_of(o.name);
        if (c == nullptr) {
            ADD_FAILURE() << o.name << " takes a value but this test has none for it";
            continue;
        }
        queue(o.name + " " + c->value, {o.name, expand(c->value)}, true);
        if (c->bad != nullptr) {
            queue(o.name + " " + c->bad, {o.name, c->bad}, false);
        }
    }
    for (std::size_t i = 0; i < runs_to_check.size(); i += BATCH) {
        const std::size_t n = std::min(BATCH, runs_to_check.size() - i);
        std::vector<run> batch(runs_to_check.begin() + i, runs_to_check.begin() + i + n);
        run_batch(batch, std::vector<std::vector<std::string>>(args.begin() + i, args.begin() + i + n));
        std::copy(batch.begin(), batch.end(), runs_to_check.begin() + i);
    }

    for (const run &check : runs_to_check) {
        SCOPED_TRACE(std::string(GetParam()) + " " + check.what);
        const ktr::test::program_run &r = check.process;
        EXPECT_EQ(r.text.find("unknown resource"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("Unknown option"), std::string::npos) << r.text;
        if (check.expect_running) {
            EXPECT_EQ(r.exit_code, 143) << r.text;
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.text;
            EXPECT_NE(r.text.find("Error parsing command-line options, bailing out."), std::string::npos) << r.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptions, ::testing::Values("ktr", "ktrdtv"));

} // namespace
