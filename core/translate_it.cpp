// The Italian texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and Italian pairs, handed out as a span. Rows whose text equals the
// English, such as "Console", give the same result as having no row. An empty text is skipped when
// the lookup map is built, which also leaves the English wording.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "Errore ZELK!"},
    {"Detached tape", "Nastro rimosso"},
    {"paused", "in pausa"},
    {"resumed", "ripreso"},
    {"License", "Licenza"},
    {"%s at %d%% speed, %d fps%s", "%s al %d%% della velocità, %d fps%s"},
    {"Tape:", "Nastro:"},
    {"Recording\n%02d:%02d", "Registrazione\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Riproduzione\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Sconosciuto"},
    {"&Append log to existing file", "&Aggiungi al file esistente"},
    {"Console", "Console"},
    {"&File", "&File"},
    {"Sna&pshot", "&Snapshot"},
    {"&Options", "&Opzioni"},
    {"S&ettings", "&Impostazioni"},
    {"&Help", "&Aiuto"},
    {"E&xit\tAlt+X", "&Esci\tAlt+X"},
    {"&About...", "&Informazioni..."},
    {"&License", "&Licenza"},
    {"&Language", "&Lingua"},
};

} // namespace

// Returns a view of the static array; nothing is copied or allocated.
std::span<const lang_pair> lang_texts_it()
{
    return texts;
}

} // namespace ktr
