// Tests of the virtual drive's directory: name patterns, the listing bytes, full directories and broken chains.
#include "tests/media/vdrive_fixture.h"

namespace ktr {
namespace {

using test::VDriveDisk;

// Patterns and names go through the same conversion, so the matcher compares two fields of 16
// bytes.
std::array<uint8_t, 16> field(const char *s)
{
    return cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(s), static_cast<unsigned>(std::strlen(s)));
}

// A star also matches nothing, so AB* accepts AB, and a question mark accepts the unused rest of a
// short name. The name of 16 characters fills its field, leaving no padding to mark its end.
TEST(VDriveDir, NamePatterns)
{
    struct row {
        const char *pattern, *name;
        int match;
    };
    const row rows[] = {{"AB*", "ABC", 1},   {"AB*", "AB", 1},  {"AB*", "A", 0},   {"A?C", "ABC", 1},
                        {"A?C", "ABCD", 0}, {"ABC", "ABC", 1}, {"ABC", "ABCD", 0}, {"ABC", "AB", 0},
                        {"*", "", 1},       {"?", "", 1},      {"PROGRAMNAME16CHR", "PROGRAMNAME16CHR", 1}};
    for (const row &r : rows) {
        EXPECT_EQ(r.match, cbmdos_name_match(field(r.pattern).data(), field(r.name).data()))
            << r.pattern << " " << r.name;
    }
    EXPECT_EQ(1, cbmdos_has_wildcards(reinterpret_cast<const uint8_t *>("A*"), 2));
    // The given length counts, not the end of the string: with length 1 the star is outside the
    // name.
    EXPECT_EQ(0, cbmdos_has_wildcards(reinterpret_cast<const uint8_t *>("A*"), 1));
    EXPECT_STREQ("CBM", cbmdos_file_type_name(5));
    // Types past 5 have no name, so callers must be ready for a null pointer.
    EXPECT_EQ(nullptr, cbmdos_file_type_name(6));
}

TEST(VDriveDir, ListingBytes)
{
    VDriveDisk d;
    std::vector<uint8_t> out(VDRIVE_LISTING_SIZE);
    ASSERT_EQ(64, vdrive_dir_listing(d.vd, nullptr, 0, 0, out.data()));
    // The load address 0x0401 comes first, then a link of 0x0101, line number 0, the reverse-video
    // code 0x12 and the opening quote.
    std::vector<uint8_t> expect = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"'};
    for (char c : std::string("TEST            \" AB 2A")) {
        expect.push_back(static_cast<uint8_t>(c));
    }
    expect.push_back(0);
    // The free count is stored as the line number, low byte first: 664 is 0x98, 0x02.
    expect.insert(expect.end(), {0x01, 0x01, 664 & 0xff, 664 >> 8});
    for (char c : std::string("BLOCKS FREE.             ")) {
        expect.push_back(static_cast<uint8_t>(c));
    }
    expect.insert(expect.end(), {0, 0, 0});
    EXPECT_EQ(expect, std::vector<uint8_t>(out.begin(), out.begin() + 64));

    // A closed PRG of 5 blocks named HELLO.
    ASSERT_EQ(0, d.save("HELLO", test::program_bytes(254 * 5)));
    ASSERT_EQ(96, vdrive_dir_listing(d.vd, nullptr, 0, 0, out.data()));
    std::vector<uint8_t> line = {0x01, 0x01, 0x05, 0x00};
    // The leading spaces make up for a block count of one digit, so the type column starts at byte
    // 26 of the line, with the mark for unclosed files at 25.
    for (char c : std::string("   \"HELLO\"            PRG  ")) {
        line.push_back(static_cast<uint8_t>(c));
    }
    line.push_back(0);
    EXPECT_EQ(line, std::vector<uint8_t>(out.begin() + 32, out.begin() + 64));

    // An unclosed SEQ and a locked PRG; a pattern picks files.
    ASSERT_EQ(0, d.open("OPEN,S,W", 2));
    ASSERT_EQ(0, d.save("LOCKED", test::program_bytes(10)));
    vdrive_dir_start_search(d.vd, reinterpret_cast<const uint8_t *>("LOCKED"), 6, 0);
    // The search loads the directory block into dir_buffer and sets search_index to the matching
    // entry. The change below needs both, so it must come after this call.
    ASSERT_NE(nullptr, vdrive_dir_next_entry(d.vd));
    // Entries are 32 bytes long with the type at byte 2. Bit 0x40 locks the file, which the
    // listing shows as a < after the type.
    d.vd->dir_buffer[32 * static_cast<unsigned>(d.vd->search_index) + 2] |= 0x40;
    ASSERT_EQ(0, vdrive_dir_write_current(d.vd));
    ASSERT_EQ(32 * 5, vdrive_dir_listing(d.vd, nullptr, 0, 0, out.data()));
    EXPECT_EQ(0, std::memcmp(out.data() + 64 + 25, "*SEQ ", 5));
    EXPECT_EQ(0, std::memcmp(out.data() + 96 + 25, " PRG<", 5));
    // Of the three names just LOCKED has O as its second letter, so the listing is the header, one
    // file and the free line.
    ASSERT_EQ(32 * 3, vdrive_dir_listing(d.vd, reinterpret_cast<const uint8_t *>("$:?O*"), 5, 0, out.data()));
    EXPECT_EQ(0, std::memcmp(out.data() + 32 + 8, "LOCKED\"", 7));
    vdrive_channel_close(d.vd, 2);
}

// Track 18 has 19 sectors. One holds the BAM and the other 18 hold 8 entries each, which makes
// 144. The disk still has 520 free blocks when the next save fails, so it is the directory that is
// full.
TEST(VDriveDir, FullDirectories)
{
    VDriveDisk d;
    for (int i = 0; i < 144; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "F%03d", i);
        ASSERT_EQ(0, d.save(name, {1, 2, 3})) << i;
    }
    EXPECT_EQ(2, d.save("ONE MORE", {1}));
    EXPECT_EQ("72,DISK FULL,00,00\r", d.status());
    EXPECT_EQ(664 - 144, d.free_blocks());

    // A double-sided disk keeps all of track 53 for its BAM: its directory is full at 144 entries as well.
    VDriveDisk d71(DISK_IMAGE_TYPE_D71);
    for (int i = 0; i < 144; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "F%03d", i);
        ASSERT_EQ(0, d71.save(name, {1})) << i;
    }
    EXPECT_EQ(2, d71.save("ONE MORE", {1}));
    EXPECT_EQ(std::vector<uint8_t>{1}, d71.load("F143"));
}

TEST(VDriveDir, BrokenDirectoryChainsEndWithAnError)
{
    VDriveDisk d;
    for (int i = 0; i < 16; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "F%d", i);
        ASSERT_EQ(0, d.save(name, {1})) << i;
    }
    // Two full blocks: 18/1 -> 18/2 -> back to 18/1.
    auto second = d.block(18, 1);
    // Bytes 0 and 1 of block 18/1 link to the second directory block, which is the one changed
    // below.
    int t = second[0], s = second[1];
    auto b = d.block(t, s);
    b[0] = 18;
    b[1] = 1;
    d.write_block(t, s, b);
    // A name that does not exist forces the search through the whole chain, so it is sure to meet
    // the bad link.
    EXPECT_TRUE(d.load("NOSUCH").empty());
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,18,01\r", d.status());
    EXPECT_EQ(2, d.save("NEWFILE", {1})) << "a looping directory is not grown";
    auto listing = d.load("$");
    // Header, 16 files and the free line: each entry is listed once in spite of the loop.
    EXPECT_EQ(32u * 18, listing.size());

    // A link outside the disk.
    b[0] = 50;
    b[1] = 0;
    d.write_block(t, s, b);
    // The refused save may have left an error behind, which would hide the one expected next.
    d.status();
    EXPECT_TRUE(d.load("NOSUCH").empty());
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,50,00\r", d.status());
    // F15 is in the second block, ahead of the bad link, so the search finds it before reaching
    // the break.
    EXPECT_EQ(std::vector<uint8_t>{1}, d.load("F15"));
    // Validation refuses the disk and keeps its BAM.
    auto bam = d.vd->bam;
    d.command("V");
    EXPECT_EQ("66,ILLEGAL TRACK OR SECTOR,50,00\r", d.status());
    EXPECT_EQ(bam, d.vd->bam);
}

} // namespace
} // namespace ktr
