// The real ktr in a window on a private X display, started in a language of each character set: its menu
// bar shows the language's own letters (Latin-1 "é" in French, Latin Extended-A "ę" in Polish), not the
// font's stand-in for a missing letter.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ktr::test {
namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()> &done, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A grey-level picture of the screen.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<int> grey;
    int at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

// One run of columns with ink: a word of the menu bar, or a letter of a word.
struct span {
    int left;
    int right;  // inclusive
    int top;
    int bottom;  // inclusive: the lowest row with ink
};

class MenuLetters : public ::testing::Test {
protected:
    void start(const std::string &language)
    {
        auto kernal = shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
        const fs::path bin = bin_program("ktr");
        if (!fs::exists(bin) || !fs::exists(bin.parent_path() / "C64" / "host_sym_us.zkm")) {
            GTEST_SKIP() << "the ktr program or its keymaps are not built";
        }
        if (!have_program("xdotool") || !have_program("import")) {
            GTEST_SKIP() << "xdotool or ImageMagick's import is not installed";
        }
        if (!x.available()) {
            GTEST_SKIP() << "Xvfb is not installed or does not start";
        }
        fs::copy_file(bin, dir.path() / "ktr");
        fs::copy(bin.parent_path() / "C64", dir.path() / "C64");
        std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64]\r\n";
        const std::string roms = kernal->parent_path().parent_path().string();
        p = spawn_on_display((dir.path() / "ktr").string(),
                             {"-sounddev", "dummy", "-lang", language, "-directory",
                              "$$;" + roms + "/C64;" + roms + "/DRIVES"},
                             x.display(), dir.path().string());
        ASSERT_GT(p.pid, 0);
        std::string why;
        const std::vector<std::string> windows = x.wait_for_program_window(p, "ZELKplus", 90000, &why);
        if (windows.empty()) {
            kill_group(p);
            FAIL() << why << "\n" << errors();
        }
        id = windows.front();
        // Running: the title shows the speed, so the menu bar has been drawn with the font.
        ASSERT_TRUE(eventually([&] { return !x.find_windows("ZELKplus.*fps").empty(); }, 30000)) << errors();
    }
    void TearDown() override
    {
        if (p.pid <= 0) {
            return;
        }
        kill(p.pid, SIGTERM);
        const bool ended = wait_for_end(p, 10000);
        kill_group(p);
        EXPECT_TRUE(ended);
    }
    std::string errors() const { return read_text_file(dir.path() / "stderr"); }

    bool window_origin(int *left, int *top) const
    {
        const command_result r = run_command("DISPLAY=" + x.display() + " xdotool getwindowgeometry --shell " + id);
        std::stringstream lines(r.out);
        std::string line;
        bool have_x = false;
        bool have_y = false;
        while (std::getline(lines, line)) {
            if (line.rfind("X=", 0) == 0) {
                *left = std::atoi(line.c_str() + 2);
                have_x = true;
            } else if (line.rfind("Y=", 0) == 0) {
                *top = std::atoi(line.c_str() + 2);
                have_y = true;
            }
        }
        return have_x && have_y;
    }

    picture screen() const
    {
        const fs::path shot = dir.path() / "shot.pgm";
        run_command("DISPLAY=" + x.display() + " import -window root -depth 8 pgm:" + shot.string() + " 2>/dev/null");
        std::ifstream in(shot, std::ios::binary);
        std::string magic;
        picture pic;
        int max = 0;
        in >> magic >> pic.width >> pic.height >> max;
        in.get();
        if (magic != "P5" || max != 255 || pic.width <= 0 || pic.height <= 0) {
            return {};
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(pic.width) * pic.height);
        if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
            return {};
        }
        pic.grey.assign(bytes.begin(), bytes.end());
        return pic;
    }

    // The menu bar's words (light text on the dark bar), each cut into its letters.
    std::vector<std::vector<span>> menu_words() const
    {
        int left = 0;
        int top = 0;
        if (!window_origin(&left, &top)) {
            return {};
        }
        const picture pic = screen();
        if (pic.grey.empty() || left < 0 || top < 0 || left + 8 >= pic.width || top + 8 >= pic.height) {
            return {};
        }
        // The bar ends where its dark background does.
        const int bar = pic.at(left + 1, top + 1);
        int bottom = top;
        while (bottom + 1 < pic.height && std::abs(pic.at(left + 1, bottom + 1) - bar) < 16) {
            ++bottom;
        }
        const int right = std::min(pic.width - 1, left + 1024);
        auto column_ink = [&](int cx, int threshold, span *s) {
            bool ink = false;
            for (int y = top; y <= bottom; ++y) {
                if (pic.at(cx, y) - bar > threshold) {
                    if (!ink) {
                        s->top = std::min(s->top, y);
                    }
                    ink = true;
                    s->top = std::min(s->top, y);
                    s->bottom = std::max(s->bottom, y);
                }
            }
            return ink;
        };
        // Words: runs of columns with ink, apart by at least 6 empty columns.
        std::vector<std::vector<span>> words;
        span word{-1, -1, bottom, top};
        int gap = 0;
        for (int cx = left; cx <= right; ++cx) {
            span col{cx, cx, bottom, top};
            if (column_ink(cx, 60, &col)) {
                if (word.left < 0) {
                    word = col;
                }
                word.right = cx;
                gap = 0;
            } else if (word.left >= 0 && ++gap >= 6) {
                std::vector<span> letters;
                span letter{-1, -1, bottom, top};
                for (int lx = word.left; lx <= word.right + 1; ++lx) {
                    span c{lx, lx, bottom, top};
                    if (lx <= word.right && column_ink(lx, 110, &c)) {
                        if (letter.left < 0) {
                            letter = c;
                        }
                        letter.right = lx;
                        letter.top = std::min(letter.top, c.top);
                        letter.bottom = std::max(letter.bottom, c.bottom);
                    } else if (letter.left >= 0) {
                        letters.push_back(letter);
                        letter = {-1, -1, bottom, top};
                    }
                }
                words.push_back(letters);
                word = {-1, -1, bottom, top};
            }
        }
        return words;
    }

    static std::string describe(const std::vector<std::vector<span>> &words)
    {
        std::ostringstream out;
        for (const auto &w : words) {
            out << "[";
            for (const span &s : w) {
                out << " " << s.left << "-" << s.right << ":" << s.top << "-" << s.bottom;
            }
            out << " ]";
        }
        return out.str();
    }

    Xvfb x;
    TempDir dir;
    spawned p;
    std::string id;
};

// Polish, a Latin-2 language: the fifth title is "Język", whose "ę" hangs its ogonek below the line
// that "z" stands on; the font's stand-in "?" would end on that line.
TEST_F(MenuLetters, PolishMenuBarDrawsTheOgonek)
{
    start("pl");
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    std::vector<std::vector<span>> words;
    ASSERT_TRUE(eventually([&] {
        words = menu_words();
        return words.size() >= 6;
    }, 30000)) << describe(words);
    const std::vector<span> &jezyk = words[4];
    ASSERT_EQ(jezyk.size(), 5u) << describe(words);
    EXPECT_GE(jezyk[1].bottom, jezyk[2].bottom + 2) << "the e with ogonek reaches below the baseline\n" << describe(words);
    EXPECT_GE(jezyk[3].bottom, jezyk[2].bottom + 2) << "y has its descender\n" << describe(words);
}

// French, a Latin-1 language: the fourth title is "Réglages", whose "é" is an accent over a bowl standing
// on the line (the stand-in "?" ends in a dot), its accent above the height of the "a".
TEST_F(MenuLetters, FrenchMenuBarDrawsTheAcute)
{
    start("fr");
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    std::vector<std::vector<span>> words;
    ASSERT_TRUE(eventually([&] {
        words = menu_words();
        return words.size() >= 6;
    }, 30000)) << describe(words);
    const std::vector<span> &reglages = words[3];
    ASSERT_EQ(reglages.size(), 8u) << describe(words);
    const span &e = reglages[1];
    const span &a = reglages[4];
    EXPECT_EQ(e.bottom, a.bottom) << describe(words);
    EXPECT_LT(e.top, a.top - 1) << "the accent stands above the small letters\n" << describe(words);
    EXPECT_GE(e.right - e.left, a.right - a.left - 1) << "a full bowl, not the narrow dot of a stand-in\n"
                                                      << describe(words);
}

} // namespace
} // namespace ktr::test
