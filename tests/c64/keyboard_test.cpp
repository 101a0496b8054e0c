// Keyboard: host keys through the keymaps into the matrix CIA1 scans, shift handling, keymap file
// reading and writing (with the bounds on rows, columns and INCLUDE depth), RESTORE and snapshot.
#include "tests/c64/c64_fixture.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/snapshot.h"
#include "core/sysfile.h"
#include "tests/support/snapshot_bytes.h"

namespace ktr::test {
namespace {

// Host key codes of the PC keyboard.
constexpr int KEY_2 = 3;
constexpr int KEY_W = 17;
constexpr int KEY_LSHIFT = 42;
constexpr int KEY_UP = 90;
constexpr int KEY_PGUP = 91;

// The row word holds one bit per column. This looks at pending_rows, which key events change at
// once, and not at latched_rows, which the chips see after a delay, so a test can check a key
// without moving the clock.
bool pending(int row, int col)
{
    return (keyboard.pending_rows[row] >> col) & 1;
}

// Counts the set bits over the whole pending matrix. A result of 0 after a release therefore also
// rules out a shift key that the keymap pressed on its own and left down.
int pending_keys()
{
    int n = 0;
    for (int r = 0; r < KBD_ROWS; ++r) {
        n += __builtin_popcount(keyboard.pending_rows[r]);
    }
    return n;
}

class Keyboard : public C64Machine {
protected:
    TempDir dir;

    void SetUp() override
    {
        C64Machine::SetUp();
        sysfile_setup("C64");
        // The temporary directory comes first in the search path, so a keymap written by write()
        // can be loaded by its bare name, and so can the files it names in INCLUDE lines.
        std::string path = dir.path().string() + ";" + bin_program("C64").string();
        sysfile_set_search_path(path.c_str(), nullptr);
        // The matrix is a global that outlives a test. It is reset before the module's init, since
        // the other order would wipe whatever init had stored in it.
        keyboard = keyboard_matrix{};
        keyboard_module_init();
        keyboard_keymap_clear();
    }

    void TearDown() override
    {
        keyboard_module_shutdown();
        // The callback and the RESTORE handler are global too. Clearing them keeps what one test
        // installed from being called during the next.
        keyboard_set_change_callback(nullptr);
        keyboard_set_restore_handler(nullptr);
        sysfile_teardown();
        C64Machine::TearDown();
    }

    // Binary mode keeps the line ends exactly as the test spells them, which the CR LF case
    // depends on. The stream closes when the function returns, so the text is on disk before a
    // keymap load opens it.
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream f(dir.file(name), std::ios::binary);
        f << text;
    }

    // One host key may own several entries that differ in their flags, so the count tells a
    // replaced definition (1) from an added one (2) and from a removed one (0).
    int entries_for(int key)
    {
        int n = 0, count = 0;
        const keymap_entry *e = keyboard_keymap_entries(&count);
        for (int i = 0; i < count; ++i) {
            n += e[i].key == key;
        }
        return n;
    }
};

TEST_F(Keyboard, AKeyPressedThroughTheKeymapReachesAProgramScanningCia1)
{
    ASSERT_EQ(keyboard_keymap_load("host_pos.zkm"), 0);
    unsigned start = load_fixture("kbd_scan");
    keyboard_host_key_down(KEY_W); // W sits at row 1, column 1
    ASSERT_TRUE(run_to_self_loop(static_cast<std::uint16_t>(start), 100000));
    // A pressed key reads as a low bit: 0xFD is 1111 1101, where bit 1, the column of W, is the
    // one pulled down.
    EXPECT_EQ(c64mem_ram[0x0400], 0xFD);
    EXPECT_GT(maincpu_clock, 20u) << "the key reaches the chips after a delay";
}

TEST_F(Keyboard, ASymbolicKeymapMapsShiftedHostKeysToOtherC64Keys)
{
    ASSERT_EQ(keyboard_keymap_load("host_sym_us.zkm"), 0);
    keyboard_host_key_down(KEY_2);
    EXPECT_TRUE(pending(7, 3)) << "2";
    keyboard_host_key_up(KEY_2);
    EXPECT_EQ(pending_keys(), 0);

    keyboard_host_key_down(KEY_LSHIFT);
    EXPECT_TRUE(pending(1, 7));
    keyboard_host_key_down(KEY_2); // shift+2 on a US keyboard is @, an unshifted C64 key
    EXPECT_TRUE(pending(5, 6));
    // The host shift has already pressed the C64's left shift at row 1, column 7. The keymap has
    // to lift it while @ is down and put it back on release, or the next key typed under the same
    // held shift would come out unshifted.
    EXPECT_FALSE(pending(1, 7)) << "the shift key is released for @";
    EXPECT_FALSE(pending(7, 3));
    keyboard_host_key_up(KEY_2);
    EXPECT_FALSE(pending(5, 6));
    EXPECT_TRUE(pending(1, 7)) << "the host shift is still held";
    keyboard_host_key_up(KEY_LSHIFT);
    EXPECT_EQ(pending_keys(), 0);
}

TEST_F(Keyboard, TheVirtualShiftPressesTheRightShiftKeyWithTheKey)
{
    ASSERT_EQ(keyboard_keymap_load("host_pos.zkm"), 0);
    // One host key sets two matrix bits here, cursor down at (0, 7) and right shift at (6, 4). The
    // release has to clear both, which the count of 0 below checks.
    keyboard_host_key_down(KEY_UP); // cursor up = shifted cursor down
    EXPECT_TRUE(pending(0, 7));
    EXPECT_TRUE(pending(6, 4));
    keyboard_host_key_up(KEY_UP);
    EXPECT_EQ(pending_keys(), 0);
}

TEST_F(Keyboard, EveryShippedKeymapLoadsWithoutErrors)
{
    for (const char *name : {"host_pos.zkm", "host_sym_us.zkm", "host_sym_de.zkm"}) {
        // A fresh capture in each pass, so an error logged for one keymap is not blamed on the
        // next.
        log_capture log;
        keyboard_keymap_clear();
        ASSERT_EQ(keyboard_keymap_load(name), 0) << name;
        EXPECT_FALSE(log.contains("Error")) << name;
        int count = 0;
        keyboard_keymap_entries(&count);
        EXPECT_GT(count, 60) << name;
        EXPECT_EQ(keyboard.lshift_row, 1);
        EXPECT_EQ(keyboard.rshift_col, 4);
        EXPECT_EQ(keyboard.vshift, 1);
        EXPECT_EQ(keyboard.restore_key_1, KEY_PGUP);
    }
}

TEST_F(Keyboard, RowsAndColumnsOutsideTheMatrixAreRefused)
{
    write("bad.zkm", "!CLEAR\n"
                     "17 16 0 8\n"   // row 16
                     "18 1 8 8\n"    // column 8
                     "19 -1 2\n"     // joystick rows are refused by the reader
                     "20 -5 0\n"
                     "21 15 7 8\n"   // the last row and column of the format are fine
                     "!LSHIFT 20 1\n");
    log_capture log;
    // A bad line is logged and skipped, and the load still succeeds. Rows run from 0 to 15 and
    // columns from 0 to 7, so of the five key lines just the one for key 21 is left in the table.
    ASSERT_EQ(keyboard_keymap_load("bad.zkm"), 0);
    EXPECT_TRUE(log.contains("Bad row/column value (16/0) for keysym `17'."));
    EXPECT_TRUE(log.contains("Bad row/column value (1/8) for keysym `18'."));
    EXPECT_TRUE(log.contains("Bad row/column value (-1/2) for keysym `19'."));
    EXPECT_TRUE(log.contains("Bad row/column value (-5/0) for keysym `20'."));
    EXPECT_TRUE(log.contains("Bad row/column value (20/1) for keysym `LSHIFT'."));
    int count = 0;
    const keymap_entry *e = keyboard_keymap_entries(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(e[0].key, 21);
    // The refused !LSHIFT line leaves the row at -1, the value for a keymap that names no left
    // shift.
    EXPECT_EQ(keyboard.lshift_row, -1);
    // The same bounds hold for direct calls. The row is an index into the matrix arrays, so a
    // value that got through would write outside them.
    EXPECT_EQ(keyboard_set_key(16, 0, 1), -1);
    EXPECT_EQ(keyboard_set_key(0, 8, 1), -1);
    EXPECT_EQ(keyboard_set_key(-1, 0, 1), -1);
    EXPECT_EQ(keyboard_set_key(15, 7, 1), 0);
}

TEST_F(Keyboard, IncludesNestOnlySoDeep)
{
    // A chain of distinct files, each including the next, deeper than the limit.
    for (int i = 0; i <= KEYMAP_MAX_INCLUDE_DEPTH; ++i) {
        write("chain" + std::to_string(i) + ".zkm",
              std::to_string(17 + i) + " 1 1 8\n!INCLUDE chain" + std::to_string(i + 1) + ".zkm\n");
    }
    log_capture log;
    ASSERT_EQ(keyboard_keymap_load("chain0.zkm"), 0);
    EXPECT_TRUE(log.contains("nested too deeply"));
    // With a limit of N, the files chain0 to chain(N-1) are read and chainN is refused. Key 17+N-1
    // is therefore the last one defined, and the file that chainN names, which was not written, is
    // not looked for.
    EXPECT_EQ(entries_for(17 + KEYMAP_MAX_INCLUDE_DEPTH - 1), 1);
    EXPECT_EQ(entries_for(17 + KEYMAP_MAX_INCLUDE_DEPTH), 0);
}

TEST_F(Keyboard, AnIncludeCycleIsRefusedWithAMessage)
{
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"itself, three times", {{"a.zkm", "17 1 1 8\n!INCLUDE a.zkm\n!INCLUDE a.zkm\n!INCLUDE a.zkm\n"}}},
        {"through another file", {{"a.zkm", "17 1 1 8\n!INCLUDE b.zkm\n"}, {"b.zkm", "18 1 2 8\n!INCLUDE a.zkm\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases define key 17. Without the clear, the entry left by the first case would
        // satisfy the check of the second.
        keyboard_keymap_clear();
        for (const auto &[name, text] : c.files) {
            write(name, text);
        }
        log_capture log;
        // Refusing the cycle costs no more than the INCLUDE line: the key line before it stays and
        // the result is still 0.
        ASSERT_EQ(keyboard_keymap_load("a.zkm"), 0) << "the file itself is read";
        EXPECT_TRUE(log.contains("includes itself"));
        EXPECT_EQ(entries_for(17), 1);
    }
}

// Includes that fan out without a cycle: each of 16 files includes the next three times, 3^15 readings if
// nothing bounded them. The load stops with a message.
TEST_F(Keyboard, OneLoadReadsABoundedNumberOfLines)
{
    for (int i = 0; i < 16; ++i) {
        std::string next = "!INCLUDE fan" + std::to_string(i + 1) + ".zkm\n";
        write("fan" + std::to_string(i) + ".zkm", "17 1 1 8\n" + next + next + next);
    }
    log_capture log;
    // A refused INCLUDE is skipped with a result of 0, but running into the reading limit makes
    // the whole load fail.
    EXPECT_EQ(keyboard_keymap_load("fan0.zkm"), -1);
    EXPECT_TRUE(log.contains("the rest is not read"));
}

TEST_F(Keyboard, OnlyARealLineEndIsStripped)
{
    // The first line ends in CR LF, the second in nothing. A reader that cut the last character
    // blindly would turn "18 1 6 8" into "18 1 6 " and lose the flag.
    write("ends.zkm", "17 1 1 8\r\n18 1 6 8");
    ASSERT_EQ(keyboard_keymap_load("ends.zkm"), 0);
    int count = 0;
    const keymap_entry *e = keyboard_keymap_entries(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(e[0].shift, 8);
    EXPECT_EQ(e[1].key, 18);
    EXPECT_EQ(e[1].shift, 8) << "the last line keeps its last character";
}

TEST_F(Keyboard, DefinitionsAreReplacedAddedAndRemovedAsTheFileSays)
{
    write("defs.zkm", "# comment\n"
                      "17 1 1 8 # W\n"
                      "17 2 2 0\n"      // replaces the plain entry
                      "3 7 3 32\n"
                      "3 5 6 16\n"      // follows the flag-32 entry
                      "3 1 1 0\n"       // replaces the second, which has neither 32 nor 256
                      "!UNDEF 99\n"     // not mapped: nothing happens
                      "!UNDEF 17\n");
    // Before the last line the table holds key 17 at (2, 2), key 3 at (7, 3) with flag 32 and key
    // 3 at (1, 1). Removing index 0 puts index 2 in its place, so row 1 comes before row 7 below:
    // the table does not keep the order of the file.
    ASSERT_EQ(keyboard_keymap_load("defs.zkm"), 0);
    EXPECT_EQ(entries_for(17), 0);
    ASSERT_EQ(entries_for(3), 2);
    int count = 0;
    const keymap_entry *e = keyboard_keymap_entries(&count);
    // UNDEF moved the last entry into the removed one's place.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(e[0].row, 1);
    EXPECT_EQ(e[0].shift, 0);
    EXPECT_EQ(e[1].row, 7);
    EXPECT_EQ(e[1].shift, 32);
}

TEST_F(Keyboard, AWrittenKeymapReadsBackTheSame)
{
    ASSERT_EQ(keyboard_keymap_load("host_sym_de.zkm"), 0);
    int count = 0;
    const keymap_entry *e = keyboard_keymap_entries(&count);
    // Copied out before the clear, because the pointer is not counted on to show the old entries
    // once the keymap is cleared and loaded again. For the same reason it is fetched anew after
    // the load.
    std::vector<keymap_entry> before(e, e + count);
    ASSERT_EQ(keyboard_keymap_write(dir.file("out.zkm").c_str()), 0);
    keyboard_keymap_clear();
    ASSERT_EQ(keyboard_keymap_load("out.zkm"), 0);
    e = keyboard_keymap_entries(&count);
    ASSERT_EQ(static_cast<std::size_t>(count), before.size());
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(e[i].key, before[static_cast<std::size_t>(i)].key);
        EXPECT_EQ(e[i].row, before[static_cast<std::size_t>(i)].row);
        EXPECT_EQ(e[i].column, before[static_cast<std::size_t>(i)].column);
        EXPECT_EQ(e[i].shift, before[static_cast<std::size_t>(i)].shift);
    }
    EXPECT_EQ(keyboard.restore_key_1, KEY_PGUP);
    EXPECT_EQ(keyboard_keymap_write(nullptr), -1);
}

TEST_F(Keyboard, RestoreRaisesAndDropsTheNmiLine)
{
    c64_keyboard_hooks_init();
    ASSERT_EQ(keyboard_keymap_load("host_pos.zkm"), 0);
    keyboard_host_key_down(KEY_PGUP);
    EXPECT_TRUE(maincpu_interrupts->global_pending_int & INT_REQ_NMI);
    EXPECT_EQ(maincpu_interrupts->nnmi, 1);
    // Hosts repeat a key that is held. If the repeat were counted, the single release would leave
    // nnmi at 1 and the NMI line would stay asserted.
    keyboard_host_key_down(KEY_PGUP);
    EXPECT_EQ(maincpu_interrupts->nnmi, 1) << "a second press while held changes nothing";
    keyboard_host_key_up(KEY_PGUP);
    EXPECT_EQ(maincpu_interrupts->nnmi, 0);
}

TEST_F(Keyboard, TheLatchedMatrixTravelsInSnapshots)
{
    keyboard_set_key(3, 5, 1);
    // The snapshot holds the latched matrix. Without this step the key would be in the pending
    // rows alone and the file would hold an empty matrix.
    keyboard_latch_matrix();
    std::string path = dir.file("kbd.zsf");
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(keyboard_snapshot_write(s), 0);
    snapshot_file_close(s);
    keyboard_clear_all();
    std::uint8_t major = 0, minor = 0;
    s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(keyboard_snapshot_read(s), 0);
    snapshot_file_close(s);
    // A key is kept twice, by row and by column: (3, 5) is bit 5 (0x20) of row 3 and bit 3 (0x08)
    // of column 5.
    EXPECT_EQ(keyboard.latched_rows[3], 1u << 5);
    EXPECT_EQ(keyboard.latched_cols[5], 1u << 3);

    // A snapshot without the module keeps the current matrix.
    std::string empty = dir.file("empty.zsf");
    s = snapshot_file_new(empty.c_str(), 1, 0, "C64");
    snapshot_file_close(s);
    s = snapshot_file_open(empty.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(keyboard_snapshot_read(s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(keyboard.latched_rows[3], 1u << 5);
}

// The module's bytes: every row then every column as a dword, as files already written hold them; read
// back, they give the same matrix.
TEST_F(Keyboard, TheSnapshotModuleKeepsItsLayout)
{
    std::vector<unsigned char> body;
    for (int r = 0; r < KBD_ROWS; ++r) {
        // The values differ from each other and fill both ends of the dword, so swapped entries or
        // bytes would show. Row 3 is 0x04000083, stored low byte first as 83 00 00 04.
        keyboard.latched_rows[r] = 0x01000000u * static_cast<unsigned>(r + 1) + 0x80u + static_cast<unsigned>(r);
        body.insert(body.end(), {static_cast<unsigned char>(0x80 + r), 0, 0, static_cast<unsigned char>(r + 1)});
    }
    for (int c = 0; c < KBD_COLS; ++c) {
        // Columns use the third byte instead of the fourth, so they cannot pass for rows: column 2
        // is 0x00060042, stored as 42 00 06 00.
        keyboard.latched_cols[c] = 0x00020000u * static_cast<unsigned>(c + 1) + 0x40u + static_cast<unsigned>(c);
        body.insert(body.end(), {static_cast<unsigned char>(0x40 + c), 0, static_cast<unsigned char>(2 * (c + 1)), 0});
    }
    const std::vector<unsigned char> layout = module_bytes("KEYBOARD", 1, 0, body);
    const keyboard_matrix saved = keyboard;
    const auto bytes = saved_module_bytes([](snapshot_file *f) { return keyboard_snapshot_write(f); });
    EXPECT_EQ(bytes, layout) << bytes_as_initializer(bytes);

    keyboard_clear_all();
    ASSERT_EQ(load_module_bytes(layout, [](snapshot_file *f) { return keyboard_snapshot_read(f); }), 0);
    EXPECT_EQ(0, std::memcmp(keyboard.latched_rows, saved.latched_rows, sizeof saved.latched_rows));
    EXPECT_EQ(0, std::memcmp(keyboard.latched_cols, saved.latched_cols, sizeof saved.latched_cols));

    // A module cut short leaves the matrix as it was.
    keyboard_clear_all();
    // Just the last byte of the last column is missing. The rows come first in the module, so a
    // reader that stored values as it went would already have put 0x04000083 in row 3.
    std::vector<unsigned char> cut = module_bytes("KEYBOARD", 1, 0, {body.begin(), body.end() - 1});
    EXPECT_EQ(load_module_bytes(cut, [](snapshot_file *f) { return keyboard_snapshot_read(f); }), -1);
    EXPECT_EQ(keyboard.latched_rows[3], 0u);
}

} // namespace
} // namespace ktr::test
