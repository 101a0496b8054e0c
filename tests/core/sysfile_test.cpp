// Tests of the system file lookup: search path expansion and the ROM size rules.
#include "core/sysfile.h"
#include "host/winhost.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/resources.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

void write_bytes(const std::string &name, std::size_t n, uint8_t first)
{
    std::ofstream f(name, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i) {
        f.put(static_cast<char>(static_cast<uint8_t>(first + i)));
    }
}

class SysfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        sysfile_setup("C64");
        ASSERT_EQ(sysfile_register_resources(), 0);
        resource_apply_factory_all();
        std::filesystem::create_directory(dir.path() / "a");
        std::filesystem::create_directory(dir.path() / "b");
    }
    void TearDown() override
    {
        resource_teardown();
        sysfile_free_resources();
        sysfile_teardown();
    }
    void use_path(const std::string &path) { ASSERT_EQ(resource_assign_string("Directory", path.c_str()), 0); }
    ktr::test::TempDir dir;
};

TEST_F(SysfileTest, DefaultPathAndExpansion)
{
    std::string def = sysfile_default_path();
    std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    std::string user = winhost_user_data_folder();
    EXPECT_EQ(def, folder + "/C64;" + folder + "/DRIVES;" + folder + "/PRINTER;" + user + "/C64;" + user + "/DRIVES;" +
                       user + "/PRINTER");
    EXPECT_EQ(std::string(sysfile_search_path()), def);
    use_path("$$;roms");
    EXPECT_EQ(std::string(sysfile_search_path()), def + ";" + std::filesystem::current_path().string() + "/roms");
    const char *v = nullptr;
    resource_fetch_string("Directory", &v);
    EXPECT_STREQ(v, "$$;roms");
}

TEST_F(SysfileTest, SearchesEntriesInOrder)
{
    std::string a = dir.file("a"), b = dir.file("b");
    use_path(a + ";" + b);
    write_bytes(b + "/kernal", 4, 1);
    std::string full;
    std::FILE *f = sysfile_open_found("kernal", &full, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(full, b + "/kernal");
    write_bytes(a + "/kernal", 4, 1);
    f = sysfile_open_found("kernal", &full, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(full, a + "/kernal");

    EXPECT_EQ(sysfile_open_found("nothing", &full, "rb"), nullptr);
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(sysfile_open_found("", &full, "rb"), nullptr);
}

TEST_F(SysfileTest, RomSizeRules)
{
    use_path(dir.file("a"));
    struct {
        std::size_t file_size, minimum, size;
        int result;
        std::size_t offset;  // where the file's first kept byte lands
        uint8_t first_kept;  // its value
    } cases[] = {
        {8194, 8192, 8192, 8192, 0, 2},     // load address dropped
        {4096, 4096, 8192, 4096, 4096, 0},  // short file goes to the end
        {9000, 8192, 8192, 8192, 0, 0},     // long file cut
        {8192, 8192, 8192, 8192, 0, 0},
        {100, 4096, 8192, -1, 0, 0},        // short of the minimum
    };
    for (const auto &c : cases) {
        write_bytes(dir.file("a/rom"), c.file_size, 0);
        std::vector<uint8_t> buffer(c.size, 0xEE);
        EXPECT_EQ(sysfile_read_rom("rom", buffer.data(), c.minimum, c.size), c.result) << c.file_size;
        if (c.result > 0) {
            EXPECT_EQ(buffer[c.offset], c.first_kept) << c.file_size;
            if (c.offset > 0) {
                EXPECT_EQ(buffer[c.offset - 1], 0xEE) << "bytes before a short file stay";
            }
        }
    }
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(sysfile_read_rom("absent", buffer.data(), 16, 16), -1);
}

} // namespace
