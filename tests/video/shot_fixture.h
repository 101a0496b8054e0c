// A synthetic machine screen for the screenshot and movie tests (a raster whose frame buffer shows a PAL
// border, a background and a block of text pixels) and readers that decode pictures with independent tools.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "video/gfxoutput.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/video_canvas.h"

namespace ktr::test {

// Colours of the synthetic screen.
inline constexpr uint8_t kBorder = 14;
inline constexpr uint8_t kBackground = 6;
inline constexpr uint8_t kText = 1;

// Sixteen distinct colours.
inline constexpr uint8_t kColors[16][3] = {
    {0, 0, 0},       {255, 255, 255}, {136, 57, 50},  {103, 182, 189}, {139, 63, 150},  {85, 160, 73},
    {64, 49, 141},   {191, 206, 114}, {139, 84, 41},  {87, 66, 0},     {184, 105, 98},  {80, 80, 80},
    {120, 120, 120}, {148, 224, 137}, {120, 105, 196}, {159, 159, 159},
};

// A PAL-shaped screen: 384 x 312 lines, lines 16-287 shown, 8 extra columns on each side; the inner area
// (32..351, 51..250 in screen coordinates) is background with a block of text pixels at (40..87, 60..67),
// every other pixel of it set.
struct synthetic_screen {
    unsigned screen_width = 384;
    unsigned screen_height = 312;
    unsigned first_line = 16;
    unsigned last_line = 287;
    unsigned extra = 8;
    raster_state raster;
    display_canvas *canvas = nullptr;

    synthetic_screen() { build(); }
    synthetic_screen(unsigned width, unsigned height, unsigned first, unsigned last)
        : screen_width(width), screen_height(height), first_line(first), last_line(last)
    {
        build();
    }
    ~synthetic_screen()
    {
        palette_release(canvas->palette);
        canvas->palette = nullptr;
        video_canvas_release(canvas);
    }
    synthetic_screen(const synthetic_screen &) = delete;
    synthetic_screen &operator=(const synthetic_screen &) = delete;

    // The colour index the screen shows at picture position (x, y) (picture line 0 = first shown line).
    uint8_t expected(unsigned x, unsigned y) const
    {
        const unsigned line = y + first_line;
        if (x < 32 || x > 351 || line < 51 || line > 250) {
            return kBorder;
        }
        if (x >= 40 && x <= 87 && line >= 60 && line <= 67 && ((x + line) & 1) == 0) {
            return kText;
        }
        return kBackground;
    }

private:
    void build()
    {
        canvas = video_canvas_alloc();
        raster.canvas = canvas;
        raster.geometry = canvas->geometry.get();
        raster.view = canvas->view.get();
        canvas_geometry &g = *canvas->geometry;
        g.screen_width = screen_width;
        g.screen_height = screen_height;
        g.first_displayed_line = first_line;
        g.last_displayed_line = last_line;
        g.extra_left = extra;
        g.extra_right = extra;
        canvas_pixel_buffer &pb = *canvas->pixels;
        pb.buffer_width = screen_width + 2 * extra;
        pb.buffer_height = std::max(screen_height, last_line + 1);
        pb.pitch = pb.buffer_width;
        pb.storage.assign(static_cast<size_t>(pb.buffer_width) * pb.buffer_height, 0);
        pb.buffer = pb.storage.data();
        for (unsigned line = 0; line < pb.buffer_height; ++line) {
            for (unsigned x = 0; x < screen_width; ++x) {
                uint8_t c = kBorder;
                if (line >= first_line && line <= last_line) {
                    c = expected(x, line - first_line);
                }
                pb.buffer[line * pb.buffer_width + extra + x] = c;
            }
        }
        canvas->palette = palette_alloc(16, nullptr);
        for (unsigned i = 0; i < 16; ++i) {
            palette_set_entry(canvas->palette, i, kColors[i][0], kColors[i][1], kColors[i][2], 0);
        }
    }
};

// The screen the describe hook hands to the screenshot front end.
inline synthetic_screen *&current_screen()
{
    static synthetic_screen *screen = nullptr;
    return screen;
}

inline int describe_current_screen(screenshot_source *source, display_canvas *canvas)
{
    synthetic_screen *s = current_screen();
    if (s == nullptr || canvas != s->canvas) {
        return -1;
    }
    return raster_describe_screenshot(&s->raster, source);
}

// An RGB picture decoded by an outside tool.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    std::array<uint8_t, 3> at(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline bool tool_available(const char *name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline std::string run_output(const std::string &command)
{
    std::string out;
    std::FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// Decodes the PPM (P6 or P3) that the command writes to its standard output.
inline std::optional<rgb_image> read_ppm_output(const std::string &command)
{
    const std::string data = run_output(command);
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < data.size()) {
            const char c = data[pos];
            if (c == '#') {
                while (pos < data.size() && data[pos] != '\n') {
                    ++pos;
                }
            } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                if (!t.empty()) {
                    break;
                }
                ++pos;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    const std::string magic = token();
    if (magic != "P6" && magic != "P3") {
        return std::nullopt;
    }
    rgb_image img;
    img.width = std::atoi(token().c_str());
    img.height = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    if (img.width <= 0 || img.height <= 0 || maxval != 255) {
        return std::nullopt;
    }
    const size_t count = static_cast<size_t>(img.width) * img.height * 3;
    if (magic == "P6") {
        ++pos;  // the single blank after the header
        if (data.size() < pos + count) {
            return std::nullopt;
        }
        img.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + count));
    } else {
        img.rgb.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const std::string t = token();
            if (t.empty()) {
                return std::nullopt;
            }
            img.rgb.push_back(static_cast<uint8_t>(std::atoi(t.c_str())));
        }
    }
    return img;
}

// The file as ImageMagick (or, for IFF, netpbm) decodes it; nothing when the tool is missing.
inline std::optional<rgb_image> decode_picture(const std::string &file, const std::string &format)
{
    if (format == "iff") {
        return read_ppm_output("ilbmtoppm " + quoted(file) + " 2>/dev/null");
    }
    return read_ppm_output("convert " + quoted(file) + " -depth 8 ppm:- 2>/dev/null");
}

// ImageMagick's answer whether the picture has no transparent pixel.
inline bool picture_opaque(const std::string &file)
{
    std::string answer = run_output("identify -format '%[opaque]' " + quoted(file) + " 2>/dev/null");
    for (char &c : answer) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return answer == "true";
}

inline std::string decoder_of(const std::string &format)
{
    return format == "iff" ? "ilbmtoppm" : "convert";
}

}  // namespace ktr::test
