// The Swedish texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and Swedish pairs, handed out as a span. Each English wording should
// appear once: the lookup map keeps the first row for a key and ignores later ones. The line break
// in the tape texts is part of both wordings.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "ZELK-fel!"},
    {"Detached tape", "Band frånkopplat"},
    {"paused", "pausad"},
    {"resumed", "återupptagen"},
    {"License", "Licens"},
    {"%s at %d%% speed, %d fps%s", "%s med %d%% hastighet, %d fps%s"},
    {"Tape:", "Band:"},
    {"Recording\n%02d:%02d", "Spelar in\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Uppspelning\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Okänd"},
    {"&Append log to existing file", "&Lägg till i befintlig fil"},
    {"Console", "Konsol"},
    {"&File", "&Arkiv"},
    {"Sna&pshot", "Ö&gonblicksbild"},
    {"&Options", "&Alternativ"},
    {"S&ettings", "&Inställningar"},
    {"&Help", "&Hjälp"},
    {"E&xit\tAlt+X", "&Avsluta\tAlt+X"},
    {"&About...", "&Om..."},
    {"&License", "&Licens"},
    {"&Language", "&Språk"},
};

} // namespace

// Row order does not affect lookup, which goes through a hash map.
std::span<const lang_pair> lang_texts_sv()
{
    return texts;
}

} // namespace ktr
