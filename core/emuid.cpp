// Emulator identification block: the text, three marker bytes and a byte that toggles on every read.
#include "core/emuid.h"

#include <array>
#include <cstring>

namespace ktr {

namespace {

constexpr std::size_t EMUID_SIZE = 96;
constexpr std::size_t EMUID_TEXT_SIZE = 89;
// Upper-case ASCII, exactly 89 characters.
constexpr char emuid_text[] =
    "KTR VERSION 0.1 - A COMMODORE 64 AND C64DTV EMULATOR - WRITTEN BY THE KTR DEVELOPERS TEAM";
static_assert(sizeof emuid_text - 1 == EMUID_TEXT_SIZE, "the identification text fills 89 bytes");

std::array<uint8_t, EMUID_SIZE> make_block()
{
    std::array<uint8_t, EMUID_SIZE> b{};
    std::memcpy(b.data(), emuid_text, EMUID_TEXT_SIZE);
    b[92] = 0x01;
    b[93] = 0x01;
    b[94] = 0x56;
    b[95] = 0x55;
    return b;
}

// One copy for the machine's lifetime: the toggling byte keeps its value across resets.
std::array<uint8_t, EMUID_SIZE> block = make_block();

} // namespace

void emuid_power_on_state()
{
    block = make_block();
}

uint8_t emuid_read(uint16_t address)
{
    std::size_t offset = ((address + 0x2060u) & 0xFFFFu) % EMUID_SIZE;
    if (offset == EMUID_SIZE - 1) {
        block[offset] = static_cast<uint8_t>(~block[offset]);
    }
    return block[offset];
}

} // namespace ktr
