// The Hungarian texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and Hungarian pairs, handed out as a span. The speed text drops the word
// for "at" but keeps %s, %d, %%, %d, %s in order; swapping them would make printf read arguments
// with the wrong types.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "ZELK hiba!"},
    {"Detached tape", "Szalag leválasztva"},
    {"paused", "szünet"},
    {"resumed", "folytatva"},
    {"License", "Licensz"},
    {"%s at %d%% speed, %d fps%s", "%s %d%% sebességen, %d fps%s"},
    {"Tape:", "Szalag:"},
    {"Recording\n%02d:%02d", "Felvétel\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Lejátszás\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Ismeretlen"},
    {"&Append log to existing file", "&Hozzáfűzés a meglévő fájlhoz"},
    {"Console", "Konzol"},
    {"&File", "&Fájl"},
    {"Sna&pshot", "&Pillanatkép"},
    {"&Options", "&Opciók"},
    {"S&ettings", "&Beállítások"},
    {"&Help", "&Súgó"},
    {"E&xit\tAlt+X", "&Kilépés\tAlt+X"},
    {"&About...", "&Névjegy..."},
    {"&License", "&Licensz"},
    {"&Language", "&Nyelv"},
};

} // namespace

// Callers may keep pointers to these texts, as the literals live for the whole run.
std::span<const lang_pair> lang_texts_hu()
{
    return texts;
}

} // namespace ktr
