// ktr's start-up and shutdown steps run in their fixed order, with windows on the scripted back end.
#include "tests/app/startup_order.h"

#include "c64/c64.h"

namespace {

TEST(StartupOrder, KtrRunsEveryStepInOrder)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    ktr::test::TempDir dir;
    ktr::test::order_result r =
        ktr::test::run_program_in_order(ktr::c64_machine_ops, kernal->parent_path().parent_path().string(), dir.path());
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(r.lines, ktr::test::expected_windowed_order());
}

} // namespace
