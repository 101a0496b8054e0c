// Monitor window layout text: which monitor windows were open and where, packed into printable
// characters for the "MonitorDimensions" setting, and read back with every value checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

// Kinds of window in a layout.
enum : int { UIMON_KIND_END = 0, UIMON_KIND_CONSOLE = 1, UIMON_KIND_DISASSEMBLY = 2, UIMON_KIND_REGISTERS = 3 };

inline constexpr int UIMON_PLACEMENT_SIZE = 44;
inline constexpr int UIMON_LAYOUT_MAX_BYTES = 1024;
// The frame's placement and as many window records as the payload buffer holds.
inline constexpr int UIMON_LAYOUT_MAX_WINDOWS = (UIMON_LAYOUT_MAX_BYTES - UIMON_PLACEMENT_SIZE) / (UIMON_PLACEMENT_SIZE + 1);

struct uimon_layout_window {
    int kind = UIMON_KIND_CONSOLE;
    hostui_placement placement;
};

struct uimon_layout {
    hostui_placement frame;
    std::vector<uimon_layout_window> windows;  // in the order they are to be re-created
};

// Printable text of raw bytes (header of length and check, then the payload), and back; the
// decoder gives nothing when a character lies outside '?'..'~', the text ends early or the
// check fails.
std::string uimon_encode_bytes(const std::vector<std::uint8_t> &payload);
std::optional<std::vector<std::uint8_t>> uimon_decode_bytes(const std::string &text);

// A layout as text (windows beyond what the payload holds are left out), and back. Reading gives
// nothing for a malformed text, a payload shorter than the frame's placement or a placement whose
// length field is wrong; records of unknown kind are skipped. Every position and size read is
// clamped into a screen of the given size.
std::string uimon_layout_text(const uimon_layout &layout);
std::optional<uimon_layout> uimon_read_layout(const std::string &text, int screen_width, int screen_height);

// Keeps a placement on a screen: sizes between one cell and the screen, the window wholly inside.
hostui_placement uimon_clamp_placement(const hostui_placement &p, int screen_width, int screen_height);

} // namespace ktr
