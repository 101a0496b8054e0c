// Tests of relative files on the virtual drive: the block and side-sector layout of a new file, positioning,
// record reads and writes, growth across side sectors and groups, the size limits and a full disk.
#include "tests/media/vdrive_fixture.h"

#include "media/vdrive_rel.h"

namespace ktr {
namespace {

using test::VDriveDisk;

constexpr unsigned CH = 2;

class RelFile {
public:
    explicit RelFile(VDriveDisk &disk) : d(disk) {}

    int open(const std::string &name, int length)
    {
        std::string text = name + ",L";
        if (length > 0) {
            text += ",";
            text.push_back(static_cast<char>(length));
        }
        return d.open(text, CH);
    }

    // The P command as BASIC sends it: channel, record low and high, byte.
    std::string position(unsigned record, unsigned byte = 1)
    {
        d.command(std::vector<uint8_t>{'P', 0x60 | CH, static_cast<uint8_t>(record), static_cast<uint8_t>(record >> 8),
                                       static_cast<uint8_t>(byte)});
        return d.status();
    }

    // One PRINT# transfer: the bytes, then UNLISTEN moves on to the next record.
    void write(const std::string &bytes)
    {
        for (char c : bytes) {
            vdrive_channel_write(d.vd, static_cast<uint8_t>(c), CH);
        }
        vdrive_channel_listen(d.vd, CH);
    }

    // Reads up to the byte that comes with 64; the bytes and that status.
    std::pair<std::string, int> read_record()
    {
        std::string out;
        for (int i = 0; i < 300; i++) {
            uint8_t b = 0;
            int r = vdrive_channel_read(d.vd, &b, CH);
            out.push_back(static_cast<char>(b));
            if (r != 0) {
                return {out, r};
            }
        }
        return {out, 0};
    }

    int close() { return vdrive_channel_close(d.vd, CH); }

    VDriveDisk &d;
};

unsigned blocks_of(const std::vector<uint8_t> &entry)
{
    return entry[30] | (entry[31] << 8);
}

TEST(VDriveRel, NewFileLayoutPerFormat)
{
    struct row {
        unsigned type;
        unsigned blocks;
    };
    for (const row &r : {row{DISK_IMAGE_TYPE_D64, 2}, row{DISK_IMAGE_TYPE_D71, 2}, row{DISK_IMAGE_TYPE_D81, 3}}) {
        VDriveDisk d(r.type);
        RelFile f(d);
        const int free_before = d.free_blocks();
        ASSERT_EQ(0, f.open("DATA", 100)) << r.type;
        EXPECT_EQ("00, OK,00,00\r", d.status());
        const auto e = d.entry("DATA");
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(0x84, e[2]);
        EXPECT_EQ(100, e[23]);
        EXPECT_EQ(r.blocks, blocks_of(e)) << r.type;
        EXPECT_EQ(free_before - static_cast<int>(r.blocks), d.free_blocks()) << r.type;

        // One data block: records 1 and 2 whole, 54 bytes of record 3; its byte 1 ends the two whole records.
        const auto data = d.block(e[3], e[4]);
        EXPECT_EQ(0, data[0]);
        EXPECT_EQ(201, data[1]);
        EXPECT_EQ(0xFF, data[2]);
        EXPECT_EQ(0x00, data[3]);
        EXPECT_EQ(0xFF, data[102]);
        EXPECT_EQ(0xFF, data[202]);

        auto side = d.block(e[21], e[22]);
        if (r.type == DISK_IMAGE_TYPE_D81) {
            EXPECT_EQ(0xFE, side[2]) << "the 1581 keeps a super side sector";
            side = d.block(side[3], side[4]);
        }
        EXPECT_EQ(0, side[0]);
        EXPECT_EQ(17, side[1]) << "one pointer";
        EXPECT_EQ(0, side[2]);
        EXPECT_EQ(100, side[3]);
        EXPECT_EQ(e[3], side[16]);
        EXPECT_EQ(e[4], side[17]);

        EXPECT_EQ("00, OK,00,00\r", f.position(2));
        EXPECT_EQ("50,RECORD NOT RESENT,00,00\r", f.position(3));
        EXPECT_EQ(0, f.close());
    }
}

TEST(VDriveRel, RecordsWriteReadAndGrow)
{
    VDriveDisk d;
    RelFile f(d);
    ASSERT_EQ(0, f.open("DATA", 100));

    // Each transfer is one record; a record reads up to its last byte that is not 0.
    f.write("ABC");
    f.write("SECOND\r");
    EXPECT_EQ("00, OK,00,00\r", f.position(1));
    EXPECT_EQ(std::make_pair(std::string("ABC"), 0x40), f.read_record());
    EXPECT_EQ(std::make_pair(std::string("SECOND\r"), 0x40), f.read_record()) << "the next read starts record 2";
    EXPECT_EQ(std::make_pair(std::string("\r"), 0x40), f.read_record()) << "past the last record";
    EXPECT_EQ("50,RECORD NOT RESENT,00,00\r", d.status());

    // A byte position inside the record; a record of zeros from there gives one byte, never the next record.
    f.position(2, 3);
    EXPECT_EQ(std::make_pair(std::string("COND\r"), 0x40), f.read_record());
    f.position(1, 50);
    EXPECT_EQ(std::make_pair(std::string(1, '\0'), 0x40), f.read_record());

    // Record 5 of a 2-record file is not there; writing to it grows the file.
    EXPECT_EQ("50,RECORD NOT RESENT,00,00\r", f.position(5));
    f.write("FIFTH");
    const auto e = d.entry("DATA");
    EXPECT_EQ(3u, blocks_of(e)) << "two data blocks and the side sector";
    for (unsigned r : {3u, 4u}) {
        f.position(r);
        EXPECT_EQ(std::make_pair(std::string("\xFF"), 0x40), f.read_record()) << "record " << r << " never written";
    }
    f.position(5);
    EXPECT_EQ(std::make_pair(std::string("FIFTH"), 0x40), f.read_record());

    // 101 bytes into a record of 100: the last one overflows.
    f.position(4);
    for (int i = 0; i < 101; i++) {
        vdrive_channel_write(d.vd, 'x', CH);
    }
    EXPECT_EQ("51,OVERFLOW IN RECORD,00,00\r", d.status());
    vdrive_channel_listen(d.vd, CH);
    EXPECT_EQ(0, f.close());

    // Opened again without a length, the file keeps its records.
    ASSERT_EQ(0, f.open("DATA", 0));
    f.position(4);
    EXPECT_EQ(std::make_pair(std::string(100, 'x'), 0x40), f.read_record());
    EXPECT_EQ(std::make_pair(std::string("FIFTH"), 0x40), f.read_record());
    EXPECT_EQ("50,RECORD NOT RESENT,00,00\r", f.position(6));
    EXPECT_EQ(0, f.close());

    // Validation keeps the side sector and the data blocks.
    const int free_before = d.free_blocks();
    d.command("V");
    EXPECT_EQ("00, OK,00,00\r", d.status());
    EXPECT_EQ(free_before, d.free_blocks());
}

TEST(VDriveRel, OpenRefusals)
{
    VDriveDisk d;
    RelFile f(d);
    EXPECT_EQ(2, f.open("NEW", 0)) << "a new file needs a record length";
    EXPECT_EQ("62,FILE NOT FOUND,00,00\r", d.status());
    ASSERT_EQ(0, d.save("PROG", test::program_bytes(10)));
    EXPECT_EQ(2, f.open("PROG", 100));
    EXPECT_EQ("64,FILE TYPE MISMATCH,00,00\r", d.status());
    ASSERT_EQ(0, f.open("DATA", 50));
    f.close();
    EXPECT_EQ(2, f.open("DATA", 60));
    EXPECT_EQ("50,RECORD NOT RESENT,00,00\r", d.status()) << "another record length";

    VDriveDisk locked(d.path(), 9, 1);
    RelFile g(locked);
    EXPECT_EQ(2, g.open("OTHER", 100));
    EXPECT_EQ("26,WRITE PROTECT ON,00,00\r", locked.status());
}

// Large files: side sectors beyond the first, groups on the 1581, the size limit and a full disk.
TEST(VDriveRel, GrowthLimits)
{
    struct row {
        unsigned type;
        unsigned target;         // record to write, with one record per block
        const char *status;      // after the write
        unsigned entry_blocks;   // afterwards
    };
    const row rows[] = {
        {DISK_IMAGE_TYPE_D64, 500, "00, OK,00,00\r", 500 + 5},
        {DISK_IMAGE_TYPE_D64, 700, "72,DISK FULL,00,00\r", 664},
        {DISK_IMAGE_TYPE_D71, 800, "52,FILE TOO LARGE,00,00\r", 706},
        {DISK_IMAGE_TYPE_D81, 1000, "00, OK,00,00\r", 1000 + 9 + 1},
    };
    for (const row &r : rows) {
        VDriveDisk d(r.type);
        RelFile f(d);
        ASSERT_EQ(0, f.open("BIG", 254));
        f.position(r.target);
        f.write("HELLO");
        EXPECT_EQ(r.status, d.status()) << r.type << " " << r.target;
        EXPECT_EQ(r.entry_blocks, blocks_of(d.entry("BIG"))) << r.type << " " << r.target;
        EXPECT_EQ(0, f.close());
        if (std::string(r.status) != "00, OK,00,00\r") {
            continue;
        }
        ASSERT_EQ(0, f.open("BIG", 0));
        EXPECT_EQ("00, OK,00,00\r", f.position(r.target));
        EXPECT_EQ(std::make_pair(std::string("HELLO"), 0x40), f.read_record());
        f.position(r.target - 1);
        EXPECT_EQ(std::make_pair(std::string("\xFF"), 0x40), f.read_record());
        f.close();
        const int free_before = d.free_blocks();
        d.command("V");
        EXPECT_EQ(free_before, d.free_blocks()) << r.type;
    }
}

} // namespace
} // namespace ktr
