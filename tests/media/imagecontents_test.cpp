// Tests of image contents: disk directories as listings and as text, entries by number, the parse of a real
// drive's "$" file, image creation by type.
#include "media/imagecontents.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/lib.h"
#include "tests/media/vdrive_fixture.h"

namespace ktr {
namespace {

using test::VDriveDisk;

// Sets the type byte and block count of the named file's entry in the first directory block (18/1).
void set_entry(VDriveDisk &d, const std::string &name, uint8_t type, unsigned blocks)
{
    // Only the eight entries of this block are searched, and the block is written back even if
    // none matches. Names are compared over the length given, so "F1" would also match "F10"; the
    // names in one test must not begin with each other.
    auto block = d.block(18, 1);
    for (unsigned k = 0; k < 8; k++) {
        // Entries are 32 bytes apart, with the type at offset 2, the name at 5 and the block count
        // at 30, low byte first. For k = 1 the type is byte 34 and the count is in bytes 62 and
        // 63.
        uint8_t *e = block.data() + 32 * k;
        if (std::memcmp(e + 5, name.data(), name.size()) == 0) {
            e[2] = type;
            e[30] = static_cast<uint8_t>(blocks);
            e[31] = static_cast<uint8_t>(blocks >> 8);
        }
    }
    d.write_block(18, 1, block);
}

TEST(ImageContents, DiskListingAsText)
{
    VDriveDisk empty(DISK_IMAGE_TYPE_D64, "EMPTY,AB");
    const std::string name_field = "EMPTY" + std::string(11, '\xA0');
    // The literal is split after \xA0 because a hex escape takes in every hex digit that follows,
    // and "2A" would become part of it. 664 is the 683 blocks of the disk less the 19 of track 18.
    EXPECT_EQ("0 \"" + name_field + "\" AB\xA0" "2A\n(EMPTY IMAGE.)\n664 BLOCKS FREE.\n",
              dirlist_read_as_text(DIRLIST_KIND_DISK, empty.path().c_str(), 0, false));

    VDriveDisk d(DISK_IMAGE_TYPE_D64, "GAMES,XY");
    for (const char *file : {"GAME", "GONE", "OPEN"}) {
        ASSERT_EQ(0, d.save(file, test::program_bytes(300)));
    }
    // Bit 7 of the type marks a closed file and the low bits hold the kind, so 0x82 is a closed
    // PRG and 0x02 an open one. Only the directory entry changes here, not the block map.
    set_entry(d, "GAME", 0x82, 33);
    set_entry(d, "GONE", 0x00, 2);   // scratched
    set_entry(d, "OPEN", 0x02, 2);   // never closed
    // The listing opens the image by its host path, so the fixture lets go of it first.
    d.detach();
    const std::string text = dirlist_read_as_text(DIRLIST_KIND_DISK, d.path().c_str(), 0, false);
    // After the 13 blanks comes one column of its own: blank for a closed file, an asterisk for an
    // open one.
    EXPECT_NE(std::string::npos, text.find("\n33    \"GAME\"" + std::string(13, ' ') + " PRG ")) << text;
    EXPECT_EQ(std::string::npos, text.find("GONE"));
    EXPECT_NE(std::string::npos, text.find("\"OPEN\"" + std::string(13, ' ') + "*PRG ")) << text;

    // Host text swaps the letters' case of the whole text, the words the listing adds included.
    const std::string host = dirlist_read_as_text(DIRLIST_KIND_AUTO, d.path().c_str(), 0, true);
    EXPECT_NE(std::string::npos, host.find("\"game\"")) << host;
    // Free blocks come from the block map: three files of two blocks each leave 664 - 6 = 658,
    // whatever count set_entry gave GAME.
    EXPECT_NE(std::string::npos, host.find("\n658 BLOCKS FREE.\n")) << host;
    EXPECT_NE(std::string::npos, dirlist_read_as_text(DIRLIST_KIND_DISK, empty.path().c_str(), 0, true)
                                     .find("\n(Empty image.)\n")) << "as the PETSCII screen shows it";

    // Entries are numbered from 1, and the caller releases the returned name with heap_release.
    char *first = dirlist_file_name_by_number(DIRLIST_KIND_DISK, d.path().c_str(), 0, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("GAME" + std::string(12, '\xA0'), std::string(first)) << "the name keeps its fill bytes";
    heap_release(first);
    EXPECT_EQ(nullptr, dirlist_file_name_by_number(DIRLIST_KIND_DISK, d.path().c_str(), 0, 0));
    // The scratched file is not counted, so GAME is 1, OPEN is 2 and 3 is past the end.
    EXPECT_EQ(nullptr, dirlist_file_name_by_number(DIRLIST_KIND_DISK, d.path().c_str(), 0, 3));
    EXPECT_EQ(nullptr, dirlist_read(DIRLIST_KIND_DISK, d.path().c_str(), 12));
    EXPECT_EQ(nullptr, dirlist_read(DIRLIST_KIND_DISK, "/nonexistent.d64", 0));
}

TEST(ImageContents, LoopingDirectoryListsEachEntryOnce)
{
    VDriveDisk d;
    // A directory block holds eight entries, so ten files force a second block that can be linked
    // back.
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(0, d.save("F" + std::to_string(i), test::program_bytes(10)));
    }
    // The second directory block links back to the first.
    auto second = d.block(18, 1);
    // The first two bytes of a directory block are the track and sector of the next one.
    const int t = second[0], s = second[1];
    auto next = d.block(t, s);
    next[0] = 18;
    next[1] = 1;
    d.write_block(t, s, next);
    d.detach();
    dir_listing *listing = dirlist_read(DIRLIST_KIND_DISK, d.path().c_str(), 0);
    ASSERT_NE(nullptr, listing);
    // Eight entries from the first block and two from the second; following the link back to 18/1
    // would list them again without end.
    EXPECT_EQ(10u, listing->entries.size());
    dirlist_free(listing);
}

TEST(ImageContents, ImagesCreatedByType)
{
    test::TempDir dir;
    test::init_media_modules();
    struct row {
        unsigned type;
        uintmax_t size;
    };
    // The sizes are whole 256-byte blocks with nothing appended: 683, 1366 and 3200 of them.
    for (const row &r : {row{DISK_IMAGE_TYPE_D64, 174848}, row{DISK_IMAGE_TYPE_D71, 349696},
                         row{DISK_IMAGE_TYPE_D81, 819200}}) {
        const std::string file = dir.file("new" + std::to_string(r.type));
        ASSERT_EQ(0, image_create_by_type(file.c_str(), r.type));
        EXPECT_EQ(r.size, std::filesystem::file_size(file)) << r.type;
    }
    // Tape images are made through an installed creator, so clearing it has to make the TAP
    // request fail.
    image_set_tap_creator(nullptr);
    EXPECT_EQ(-1, image_create_by_type(dir.file("new.tap").c_str(), IMAGE_TYPE_TAP)) << "no tape layer";
    EXPECT_EQ(-1, image_create_by_type(nullptr, DISK_IMAGE_TYPE_D64));
}

// Every disk type formatted with a name and id lists as an empty disk with its blocks free.
TEST(ImageContents, FormattedImagesOfEveryType)
{
    test::TempDir dir;
    test::init_media_modules();
    struct row {
        unsigned type;
        const char *dos;  // the DOS type after the id
        int free;
    };
    // The free counts leave out the blocks that the format keeps for itself: the D71 has twice the
    // 664 of a D64, the D81 has 3200 - 40 = 3160, and the G64 matches the D64 because it holds the
    // same disk layout in GCR form.
    for (const row &r : {row{DISK_IMAGE_TYPE_D64, "2A", 664}, row{DISK_IMAGE_TYPE_D71, "2A", 1328},
                         row{DISK_IMAGE_TYPE_D81, "3D", 3160}, row{DISK_IMAGE_TYPE_D80, "2C", 2052},
                         row{DISK_IMAGE_TYPE_D82, "2C", 4133}, row{DISK_IMAGE_TYPE_G64, "2A", 664}}) {
        const std::string file = dir.file("f" + std::to_string(r.type));
        // The comma splits the text into the disk name "WORK" and the id "W1", which the listing
        // shows in separate fields.
        ASSERT_EQ(0, vdrive_create_formatted_image(file.c_str(), "WORK,W1", r.type)) << r.type;
        const std::string text = dirlist_read_as_text(DIRLIST_KIND_AUTO, file.c_str(), 0, false);
        EXPECT_EQ("0 \"WORK" + std::string(12, '\xA0') + "\" W1\xA0" + r.dos + "\n(EMPTY IMAGE.)\n" +
                      std::to_string(r.free) + " BLOCKS FREE.\n",
                  text)
            << r.type;
    }
}

} // namespace
} // namespace ktr
