// Monitor window layout text: the payload of placements, its 3-byte header with length and check,
// and the 6-bit printable encoding, with the reader's checks and the clamp onto the screen.
#include "win/uimon_layout.h"

#include <algorithm>

namespace ktr {

namespace {

// Turns a monitor window layout into one printable string and back. Writing goes from placements
// to 32-bit fields, lowest byte first, then to groups of three bytes that each become four
// characters. Reading runs the same path backwards: the text is decoded and its check tested
// before a record is looked at, and each placement is clamped before it enters the layout. The
// functions share no state, so the two directions agree only through the field order in
// put_placement and the offsets in get_placement.
constexpr int CHAR_BASE = 0x3F;
// The base plus the largest 6-bit value: 0x3F + 63 = 0x7E.
constexpr int CHAR_LAST = 0x7E;
// The smallest window a layout may ask for.
constexpr int MIN_SIZE = 16;

// The first three characters carry the low six bits of each byte and the fourth gathers the three
// leftover top pairs, b0's lowest. For 0xC1, 0x02, 0x40 the low parts are 1, 2 and 0 and the pairs
// 3, 0 and 1, so the fourth value is 3 + 16 = 19 and the text is "@A?R".
void encode_group(std::string &out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    out += static_cast<char>((b0 & 0x3F) + CHAR_BASE);
    out += static_cast<char>((b1 & 0x3F) + CHAR_BASE);
    out += static_cast<char>((b2 & 0x3F) + CHAR_BASE);
    out += static_cast<char>(((b0 >> 6) | ((b1 >> 6) << 2) | ((b2 >> 6) << 4)) + CHAR_BASE);
}

// Decodes the group at pos; false when it runs past the end or holds a character out of range.
bool decode_group(const std::string &text, std::size_t pos, std::uint8_t out[3])
{
    if (pos + 4 > text.size()) {
        return false;
    }
    int d[4];
    for (int i = 0; i < 4; ++i) {
        // Through unsigned char, so a byte above 0x7F stays positive and fails the range test
        // whatever the signedness of char.
        const int c = static_cast<unsigned char>(text[pos + i]);
        if (c < CHAR_BASE || c > CHAR_LAST) {
            return false;
        }
        d[i] = c - CHAR_BASE;
    }
    out[0] = static_cast<std::uint8_t>((d[0] & 0x3F) | ((d[3] & 3) << 6));
    out[1] = static_cast<std::uint8_t>((d[1] & 0x3F) | (((d[3] >> 2) & 3) << 6));
    out[2] = static_cast<std::uint8_t>((d[2] & 0x3F) | (((d[3] >> 4) & 3) << 6));
    return true;
}

// Takes 64 bits so that a caller can pass x + width without overflow; only the low 32 bits are
// written, and -1 becomes four 0xFF bytes.
void put32(std::vector<std::uint8_t> &out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
}

std::int32_t get32(const std::uint8_t *p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

void put_placement(std::vector<std::uint8_t> &out, const hostui_placement &p)
{
    // Eleven fields of four bytes make the 44 of UIMON_PLACEMENT_SIZE. A field added, dropped or
    // moved here must be matched by the offsets in get_placement.
    put32(out, UIMON_PLACEMENT_SIZE);
    put32(out, 0);                    // flags
    put32(out, p.show);
    put32(out, -1);                   // minimised position: the host's choice
    put32(out, -1);
    put32(out, -1);                   // maximised position: likewise
    put32(out, -1);
    put32(out, p.x);
    put32(out, p.y);
    // The record holds the right and bottom edges, not the size; the reader subtracts to get the
    // size back.
    put32(out, static_cast<std::int64_t>(p.x) + p.width);
    put32(out, static_cast<std::int64_t>(p.y) + p.height);
}

// A placement record read back; nothing when its length field is not the record's size.
std::optional<hostui_placement> get_placement(const std::uint8_t *p, int screen_width, int screen_height)
{
    if (get32(p) != UIMON_PLACEMENT_SIZE) {
        return std::nullopt;
    }
    hostui_placement r;
    const std::int32_t show = get32(p + 8);
    // Any other show value falls back to normal.
    r.show = show == HOSTUI_SHOW_MINIMIZED || show == HOSTUI_SHOW_MAXIMIZED ? show : HOSTUI_SHOW_NORMAL;
    const std::int64_t left = get32(p + 28), top = get32(p + 32), right = get32(p + 36), bottom = get32(p + 40);
    // Sizes are worked out wide, so corners far apart cannot overflow before the clamp.
    hostui_placement wide;
    wide.show = r.show;
    // This first clamp only brings the values into int range; the final position comes from
    // uimon_clamp_placement. On a screen 800 wide, left 5000 and right 5200 give x 800 and width
    // 200, and then x 600. The screen size must not be negative, since std::clamp needs its bounds
    // in order.
    wide.x = static_cast<int>(std::clamp<std::int64_t>(left, -screen_width, screen_width));
    wide.y = static_cast<int>(std::clamp<std::int64_t>(top, -screen_height, screen_height));
    wide.width = static_cast<int>(std::clamp<std::int64_t>(right - left, 0, screen_width));
    wide.height = static_cast<int>(std::clamp<std::int64_t>(bottom - top, 0, screen_height));
    return uimon_clamp_placement(wide, screen_width, screen_height);
}

} // namespace

hostui_placement uimon_clamp_placement(const hostui_placement &p, int screen_width, int screen_height)
{
    // A screen below the minimum counts as 16, which keeps the bounds of the clamps below in
    // order.
    const int sw = std::max(screen_width, MIN_SIZE);
    const int sh = std::max(screen_height, MIN_SIZE);
    hostui_placement r = p;
    r.width = std::clamp(p.width, MIN_SIZE, sw);
    r.height = std::clamp(p.height, MIN_SIZE, sh);
    // Uses the width already clamped, so the upper bound cannot fall below 0: width 1000 at x 50
    // on an 800 screen becomes width 800 at x 0.
    r.x = std::clamp(p.x, 0, sw - r.width);
    r.y = std::clamp(p.y, 0, sh - r.height);
    return r;
}

std::string uimon_encode_bytes(const std::vector<std::uint8_t> &payload)
{
    std::string out;
    // The header has 16 bits for the length. A longer payload gives an empty string, which the
    // decoder rejects for lack of a header group.
    if (payload.size() > 0xFFFF) {
        return out;
    }
    const auto lo = static_cast<std::uint8_t>(payload.size() & 0xFF);
    const auto hi = static_cast<std::uint8_t>(payload.size() >> 8);
    // The check is the XOR of both length bytes and the payload, so the reader's XOR over header
    // and payload must come out as 0.
    std::uint8_t check = lo ^ hi;
    for (std::uint8_t b : payload) {
        check ^= b;
    }
    encode_group(out, lo, hi, check);
    for (std::size_t i = 0; i < payload.size(); i += 3) {
        // The last group is filled up with zeros. They are not part of the check, and the length
        // lets the reader drop them.
        const std::uint8_t b1 = i + 1 < payload.size() ? payload[i + 1] : 0;
        const std::uint8_t b2 = i + 2 < payload.size() ? payload[i + 2] : 0;
        encode_group(out, payload[i], b1, b2);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> uimon_decode_bytes(const std::string &text)
{
    std::uint8_t group[3];
    if (!decode_group(text, 0, group)) {
        return std::nullopt;
    }
    const std::size_t length = group[0] | (group[1] << 8);
    std::uint8_t check = group[0] ^ group[1] ^ group[2];
    std::vector<std::uint8_t> payload;
    payload.reserve(length);
    // The length alone decides where reading stops; characters after the last group needed are not
    // looked at.
    for (std::size_t pos = 4; payload.size() < length; pos += 4) {
        if (!decode_group(text, pos, group)) {
            return std::nullopt;
        }
        for (int i = 0; i < 3 && payload.size() < length; ++i) {
            payload.push_back(group[i]);
            check ^= group[i];
        }
    }
    if (check != 0) {
        return std::nullopt;
    }
    return payload;
}

std::string uimon_layout_text(const uimon_layout &layout)
{
    std::vector<std::uint8_t> payload;
    put_placement(payload, layout.frame);
    // With the present sizes the limit is (1024 - 44) / 45 = 21 windows, a payload of 989 bytes at
    // most.
    const std::size_t n = std::min<std::size_t>(layout.windows.size(), UIMON_LAYOUT_MAX_WINDOWS);
    for (std::size_t i = 0; i < n; ++i) {
        payload.push_back(static_cast<std::uint8_t>(layout.windows[i].kind));
        put_placement(payload, layout.windows[i].placement);
    }
    return uimon_encode_bytes(payload);
}

std::optional<uimon_layout> uimon_read_layout(const std::string &text, int screen_width, int screen_height)
{
    const auto payload = uimon_decode_bytes(text);
    if (!payload || payload->size() < static_cast<std::size_t>(UIMON_PLACEMENT_SIZE)) {
        return std::nullopt;
    }
    const std::uint8_t *p = payload->data();
    const std::size_t size = payload->size();
    uimon_layout layout;
    const auto frame = get_placement(p, screen_width, screen_height);
    if (!frame) {
        return std::nullopt;
    }
    layout.frame = *frame;
    std::size_t pos = UIMON_PLACEMENT_SIZE;
    while (pos < size) {
        const int kind = p[pos++];
        // An end marker or a tail too short for a whole placement ends the list without an error,
        // and the windows read so far are kept.
        if (size - pos < static_cast<std::size_t>(UIMON_PLACEMENT_SIZE) || kind == UIMON_KIND_END) {
            break;
        }
        const auto placement = get_placement(p + pos, screen_width, screen_height);
        pos += UIMON_PLACEMENT_SIZE;
        if (!placement) {
            return std::nullopt;
        }
        // pos is already past the record, so one that is not kept does not disturb the next.
        if (kind <= UIMON_KIND_REGISTERS && layout.windows.size() < static_cast<std::size_t>(UIMON_LAYOUT_MAX_WINDOWS)) {
            layout.windows.push_back({kind, *placement});
        }
    }
    return layout;
}

} // namespace ktr
