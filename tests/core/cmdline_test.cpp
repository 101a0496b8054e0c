// Tests of the option registry: prefix matching, arguments, leftovers, errors, help text.
#include "core/cmdline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace ktr;

// Filled by the plain callback record(), which cannot reach the fixture, and cleared in SetUp().
std::vector<std::string> calls;

// Logs the row's tag, followed by "=argument" if there is one. The argument "bad" is logged too
// but refused with -1, which lets a test make an option fail.
int record(const char *arg, void *param)
{
    calls.push_back(std::string(static_cast<const char *>(param)) + (arg != nullptr ? std::string("=") + arg : ""));
    return arg != nullptr && std::string(arg) == "bad" ? -1 : 0;
}

int level = 0;
char *log_name = nullptr;
// Stores the value before judging it, so level also changes for a refused value above 100.
int set_level(int v, void *) { level = v; return v > 100 ? -1 : 0; }
// Owns the string in log_name: the old copy is freed on each change, and a null value is stored as
// an empty string.
int set_log(const char *v, void *) { free(log_name); log_name = strdup(v != nullptr ? v : ""); return 0; }

option_row fn(const char *name, const char *tag, int need = NO_ARG)
{
    return option_row{name, CALL_FUNCTION, need, record, const_cast<char *>(tag), nullptr, 0, 0, 0};
}

// Parses a command line; returns the result and keeps the leftovers.
struct parsed {
    int result;
    std::vector<std::string> leftovers;
};

// Takes the arguments as a copy, since argv points into the strings themselves. The program name
// must be inserted before those pointers are collected, because inserting can move the strings.
parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "ktr");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Counted without the closing null pointer.
    int argc = static_cast<int>(args.size());
    parsed p{option_parse(&argc, argv.data()), {}};
    if (p.result == 0) {
        // option_parse() leaves the number of leftovers in argc, not counting the program name, so
        // they sit in argv[1] to argv[argc]. After "-8 a b c" argc is 2.
        for (int i = 1; i <= argc; ++i) {
            p.leftovers.emplace_back(argv[static_cast<std::size_t>(i)]);
        }
    }
    return p;
}

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        option_registry_open();
    }
    void TearDown() override { option_registry_free(); }
    void add(std::vector<option_row> rows)
    {
        // An empty row ends the table. The rows live only until add() returns, so the registry has
        // to keep its own copies.
        rows.push_back(option_row{});
        option_add_table(rows.data());
    }
};

TEST_F(CmdlineTest, UniquePrefixesExactMatchesAndAmbiguity)
{
    add({fn("-console", "console"), fn("-core", "core")});
    // Fits both names and is refused, while "-con" fits only "-console".
    EXPECT_EQ(parse({"-co"}).result, -1);
    EXPECT_EQ(parse({"-con"}).result, 0);
    EXPECT_EQ(parse({"-core"}).result, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"console", "core"}));
    EXPECT_EQ(parse({"-Console"}).result, -1); // case matters
    EXPECT_EQ(parse({"-x"}).result, -1);
}

TEST_F(CmdlineTest, ExactMatchAfterOnePartialWinsButNotAfterTwo)
{
    add({fn("-tunex", "tunex"), fn("-tune", "tune")});
    EXPECT_EQ(parse({"-tune"}).result, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"tune"}));
    option_registry_open();
    add({fn("-abcx", "x"), fn("-abcy", "y"), fn("-abc", "abc")});
    // Two longer names come before the exact one, so the option counts as ambiguous. A name that
    // begins others must therefore be added before the second of them.
    EXPECT_EQ(parse({"-abc"}).result, -1);
}

TEST_F(CmdlineTest, PlusAndMinusRowsDifferAndLoneSignsAreInvalid)
{
    add({fn("-core", "on"), fn("+core", "off")});
    EXPECT_EQ(parse({"+core", "-core"}).result, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"off", "on"}));
    EXPECT_EQ(parse({"+"}).result, -1);
    EXPECT_EQ(parse({"-"}).result, -1);
}

TEST_F(CmdlineTest, ArgumentsLeftoversAndDoubleDash)
{
    add({fn("-autostart", "auto", NEEDS_ARG), fn("-8", "eight", NEEDS_ARG), fn("-logfile", "log", NEEDS_ARG)});
    parsed p = parse({"-autostart", "disk.d64", "--", "-8"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"auto=disk.d64"}));
    // The double dash ends the options and is dropped itself, so the registered "-8" after it is
    // passed on as plain text.
    EXPECT_EQ(p.leftovers, (std::vector<std::string>{"-8"}));

    p = parse({"-8", "a", "b", "c"});
    EXPECT_EQ(p.leftovers, (std::vector<std::string>{"b", "c"}));
    p = parse({});
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.leftovers.empty());

    EXPECT_EQ(parse({"-logfile"}).result, -1);       // requires a parameter
    EXPECT_EQ(parse({"-8", "bad"}).result, -1);      // refused argument
}

TEST_F(CmdlineTest, SettingRowsAssignTheValueOrTheArgument)
{
    // The settings must be declared before the options are parsed, as the SET_RESOURCE rows refer
    // to them by name.
    resource_setup("C64");
    const resource_int_decl ints[] = {{"Level", 0, 0, 0, &level, set_level, nullptr}, {}};
    const resource_string_decl strs[] = {{"LogFileName", "", 0, nullptr, &log_name, set_log, nullptr}, {}};
    resource_declare_ints(ints);
    resource_declare_strings(strs);
    add({
        {"-level", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Level", 0, "<value>", "Set the level"},
        {"-high", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Level", 99, 0, "High level"},
        {"-huge", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Level", 1000, 0, "Refused level"},
        {"-logfile", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "LogFileName", 0, "<name>", "Specify log file name"},
    });
    // The number is read up to the first character that does not fit, so "42x" sets 42.
    EXPECT_EQ(parse({"-level", "42x"}).result, 0);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(parse({"-high", "-logfile", "my.log"}).result, 0);
    EXPECT_EQ(level, 99);
    EXPECT_STREQ(log_name, "my.log");
    // The setter's refusal of 1000 comes back as the result of the whole parse.
    EXPECT_EQ(parse({"-huge"}).result, -1);
    EXPECT_EQ(parse({"-level", "101"}).result, -1);

    std::string help = option_help_text();
    EXPECT_EQ(help.substr(0, 1), "\n");
    EXPECT_NE(help.find("-level <value>\n\tSet the level\n"), std::string::npos);
    EXPECT_NE(help.find("-high\n\tHigh level\n"), std::string::npos);
    resource_teardown();
    free(log_name);
    // Reset so that a later set_log() does not free the same block twice.
    log_name = nullptr;
}

TEST_F(CmdlineTest, RegistryCopiesNamesAndGrows)
{
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i) {
        // The final z keeps a name from being the start of another: "-opt1" would begin "-opt10",
        // but "-opt1z" does not begin "-opt10z".
        names.push_back("-opt" + std::to_string(i) + "z");
    }
    std::vector<option_row> rows;
    for (auto &n : names) {
        rows.push_back(fn(n.c_str(), "many"));
    }
    add(rows);
    for (auto &n : names) {
        // Overwrites the caller's names after they were added. A registry that had kept the
        // pointers would no longer find "-opt249z".
        n.assign(n.size(), '?');
    }
    EXPECT_EQ(option_count(), 250);
    EXPECT_EQ(parse({"-opt249z"}).result, 0);
}

} // namespace
