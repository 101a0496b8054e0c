// ktrdtv's start-up and shutdown steps run in the same fixed order as ktr's.
#include "tests/app/startup_order.h"

#include "dtv/c64dtv.h"

namespace {

TEST(StartupOrder, KtrdtvRunsEveryStepInOrder)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    ktr::test::TempDir dir;
    ktr::test::order_result r = ktr::test::run_program_in_order(
        ktr::c64dtv_machine_ops, kernal->parent_path().parent_path().string(), dir.path());
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(r.lines, ktr::test::expected_windowed_order());
}

} // namespace
