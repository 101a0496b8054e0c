// Physical keys: one table from USB HID keyboard usages to PC scan codes.
#include "host/hostkeys.h"

#include <array>

namespace ktr {

namespace {

struct usage_row {
    int usage;
    int scan;
    bool extended;
};

// Usages 4-231 of the keyboard page; a usage not listed has no PC key.
constexpr usage_row rows[] = {
    {4, 0x1E, false},   {5, 0x30, false},   {6, 0x2E, false},   {7, 0x20, false},   {8, 0x12, false},   // A-E
    {9, 0x21, false},   {10, 0x22, false},  {11, 0x23, false},  {12, 0x17, false},  {13, 0x24, false},  // F-J
    {14, 0x25, false},  {15, 0x26, false},  {16, 0x32, false},  {17, 0x31, false},  {18, 0x18, false},  // K-O
    {19, 0x19, false},  {20, 0x10, false},  {21, 0x13, false},  {22, 0x1F, false},  {23, 0x14, false},  // P-T
    {24, 0x16, false},  {25, 0x2F, false},  {26, 0x11, false},  {27, 0x2D, false},  {28, 0x15, false},  // U-Y
    {29, 0x2C, false},                                                                                 // Z
    {30, 0x02, false},  {31, 0x03, false},  {32, 0x04, false},  {33, 0x05, false},  {34, 0x06, false},  // 1-5
    {35, 0x07, false},  {36, 0x08, false},  {37, 0x09, false},  {38, 0x0A, false},  {39, 0x0B, false},  // 6-0
    {40, 0x1C, false},  // Return
    {41, 0x01, false},  // Escape
    {42, 0x0E, false},  // Backspace
    {43, 0x0F, false},  // Tab
    {44, 0x39, false},  // Space
    {45, 0x0C, false},  // - _
    {46, 0x0D, false},  // = +
    {47, 0x1A, false},  // [ {
    {48, 0x1B, false},  // ] }
    {49, 0x2B, false},  // backslash
    {50, 0x2B, false},  // the key left of Return on ISO keyboards sends the backslash key's code
    {51, 0x27, false},  // ;
    {52, 0x28, false},  // '
    {53, 0x29, false},  // grave accent
    {54, 0x33, false},  // ,
    {55, 0x34, false},  // .
    {56, 0x35, false},  // /
    {57, 0x3A, false},  // Caps Lock
    {58, 0x3B, false},  {59, 0x3C, false},  {60, 0x3D, false},  {61, 0x3E, false},  {62, 0x3F, false},  // F1-F5
    {63, 0x40, false},  {64, 0x41, false},  {65, 0x42, false},  {66, 0x43, false},  {67, 0x44, false},  // F6-F10
    {68, 0x57, false},  {69, 0x58, false},  // F11, F12
    {70, 0x37, true},   // Print Screen
    {71, 0x46, false},  // Scroll Lock
    {72, 0x45, false},  // Pause: a PC reports it with Num Lock's scan code, not extended
    {73, 0x52, true},   // Insert
    {74, 0x47, true},   // Home
    {75, 0x49, true},   // Page Up
    {76, 0x53, true},   // Delete
    {77, 0x4F, true},   // End
    {78, 0x51, true},   // Page Down
    {79, 0x4D, true},   // Right
    {80, 0x4B, true},   // Left
    {81, 0x50, true},   // Down
    {82, 0x48, true},   // Up
    {83, 0x45, true},   // Num Lock
    {84, 0x35, true},   // keypad /
    {85, 0x37, false},  // keypad *
    {86, 0x4A, false},  // keypad -
    {87, 0x4E, false},  // keypad +
    {88, 0x1C, true},   // keypad Enter
    {89, 0x4F, false},  {90, 0x50, false},  {91, 0x51, false},  // keypad 1-3
    {92, 0x4B, false},  {93, 0x4C, false},  {94, 0x4D, false},  // keypad 4-6
    {95, 0x47, false},  {96, 0x48, false},  {97, 0x49, false},  // keypad 7-9
    {98, 0x52, false},  // keypad 0
    {99, 0x53, false},  // keypad .
    {100, 0x56, false}, // the extra key left of Z on ISO keyboards
    {101, 0x5D, true},  // Menu
    {224, 0x1D, false}, // Left Ctrl
    {225, 0x2A, false}, // Left Shift
    {226, 0x38, false}, // Left Alt
    {227, 0x5B, true},  // Left Windows
    {228, 0x1D, true},  // Right Ctrl
    {229, 0x36, false}, // Right Shift
    {230, 0x38, true},  // Right Alt
    {231, 0x5C, true},  // Right Windows
};

constexpr std::array<hostkeys_scan, 256> build_table()
{
    std::array<hostkeys_scan, 256> t{};
    for (const usage_row &r : rows) {
        t[static_cast<unsigned>(r.usage)] = {r.scan, r.extended};
    }
    return t;
}

constexpr std::array<hostkeys_scan, 256> table = build_table();

} // namespace

hostkeys_scan hostkeys_from_usage(int usage)
{
    if (usage < 0 || usage >= static_cast<int>(table.size())) {
        return {0, false};
    }
    return table[static_cast<unsigned>(usage)];
}

} // namespace ktr
