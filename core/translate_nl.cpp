// The Dutch texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and Dutch pairs, handed out as a span. The "&" marks the menu access key
// and may move to another letter, as in "Moment&opname", but the English side must keep its own
// "&" where the program has it, or the row is not found.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "ZELK fout!"},
    {"Detached tape", "Band ontkoppeld"},
    {"paused", "gepauzeerd"},
    {"resumed", "hervat"},
    {"License", "Licentie"},
    {"%s at %d%% speed, %d fps%s", "%s met %d%% snelheid, %d fps%s"},
    {"Tape:", "Band:"},
    {"Recording\n%02d:%02d", "Opnemen\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Afspelen\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Onbekend"},
    {"&Append log to existing file", "&Toevoegen aan bestaand bestand"},
    {"Console", "Console"},
    {"&File", "&Bestand"},
    {"Sna&pshot", "Moment&opname"},
    {"&Options", "&Opties"},
    {"S&ettings", "&Instellingen"},
    {"&Help", "&Help"},
    {"E&xit\tAlt+X", "&Afsluiten\tAlt+X"},
    {"&About...", "&Over..."},
    {"&License", "&Licentie"},
    {"&Language", "&Taal"},
};

} // namespace

// The view covers the rows in table order.
std::span<const lang_pair> lang_texts_nl()
{
    return texts;
}

} // namespace ktr
