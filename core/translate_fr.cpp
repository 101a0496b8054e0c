// The French texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and French pairs, handed out as a span. A wording without a row here is
// shown in English, so rows can be missing without breaking a caller. Printf conversions must keep
// their English order, because the arguments are passed unchanged.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "Erreur ZELK!"},
    {"Detached tape", "Cassette détachée"},
    {"paused", "en pause"},
    {"resumed", "repris"},
    {"License", "Licence"},
    {"%s at %d%% speed, %d fps%s", "%s à %d%% de vitesse, %d fps%s"},
    {"Tape:", "Cassette:"},
    {"Recording\n%02d:%02d", "Enregistrement\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Lecture\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Inconnu"},
    {"&Append log to existing file", "&Ajouter au fichier existant"},
    {"Console", "Console"},
    {"&File", "&Fichier"},
    {"Sna&pshot", "&Instantané"},
    {"&Options", "&Options"},
    {"S&ettings", "&Réglages"},
    {"&Help", "&Aide"},
    {"E&xit\tAlt+X", "&Quitter\tAlt+X"},
    {"&About...", "À &propos..."},
    {"&License", "&Licence"},
    {"&Language", "&Langue"},
};

} // namespace

// The span takes its length from the array, so a new row needs no count.
std::span<const lang_pair> lang_texts_fr()
{
    return texts;
}

} // namespace ktr
