// ktr_run cpu: the headless processor runner, with the 6502 functional test as its main fixture.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using run_result = ktr::test::command_result;

// Runs ktr_run with the arguments; standard error is folded into the output.
run_result ktr_run(const std::string &args)
{
    return ktr::test::ktr_run(args, "2>&1");
}

std::string fixture(const char *name)
{
    return ktr::test::asm_fixture(name).string();
}

TEST(KtrRunCpu, FunctionalTestEndsInTheSuccessLoopWithTheCycleExactCount)
{
    auto image = ktr::test::shared_file("testdata/dormann/6502_functional_test.bin");
    if (!image) {
        GTEST_SKIP() << "the 6502 functional test image is not in the shared folder";
    }
    auto r = ktr_run("cpu --load " + image->string() + " --at 0000 --pc 0400");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "pc=3469 cycles=96241364\n");
}

TEST(KtrRunCpu, CountsCyclesFromTheFirstFetchToTheLoop)
{
    // The fixtures are PRG files: loading them two bytes early puts the code at $0801.
    auto r = ktr_run("cpu --load " + fixture("count_down") + " --at '$07FF' --pc 0x0801");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "pc=0806 cycles=26\n");
}

TEST(KtrRunCpu, StopsAtTheCycleLimit)
{
    auto r = ktr_run("cpu --load " + fixture("endless") + " --at 07FF --pc 0801 --max-cycles 1000");
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(r.out, "pc=0801 cycles=1000\n");
}

TEST(KtrRunCpu, JamStopsWithOpcodeAndAddress)
{
    auto r = ktr_run("cpu --load " + fixture("jam") + " --at 07FF --pc 0801");
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("JAM opcode $02 at $0803"), std::string::npos) << r.out;
}

TEST(KtrRunCpu, RefusesBadArguments)
{
    const char *const cases[] = {
        "cpu --at 0 --pc 0",                                   // no file
        "cpu --load /nonexistent/file --at 0 --pc 0",          // missing file
        "cpu --load /dev/null --at 10000 --pc 0",              // address out of range
        "cpu --load /dev/null --at 0 --pc 0 --max-cycles -5",  // bad count
        "cpu --load /dev/null --at 0 --pc 0 --bogus 1",        // unknown option
        "cpu --load /dev/null --at 0 --pc",                    // option without value
        "nosuchmode",
    };
    for (const char *args : cases) {
        auto r = ktr_run(args);
        EXPECT_EQ(r.exit_code, 1) << args << "\n" << r.out;
    }
    auto image = ktr::test::shared_file("testdata/dormann/6502_functional_test.bin");
    if (image) {
        auto r = ktr_run("cpu --load " + image->string() + " --at 0001 --pc 0400");
        EXPECT_EQ(r.exit_code, 1) << "a 64 KB image does not fit at $0001\n" << r.out;
    }
}

} // namespace
