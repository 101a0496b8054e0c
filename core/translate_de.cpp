// The German texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and German pairs, handed out as a span. Lookup compares the whole
// English wording, so the left column must match the program's string exactly, including "&", tabs
// and newlines. The log file wording is also a message with an id, so looking up that id finds
// this row too.
constexpr lang_pair texts[] = {
    {"Specify log file name", "Name der Protokolldatei angeben"},
    {"ZELK Error!", "ZELK Fehler!"},
    {"Detached tape", "Band entfernt"},
    {"paused", "angehalten"},
    {"resumed", "fortgesetzt"},
    {"License", "Lizenz"},
    {"%s at %d%% speed, %d fps%s", "%s mit %d%% Geschwindigkeit, %d fps%s"},
    {"Tape:", "Band:"},
    {"Recording\n%02d:%02d", "Aufnahme\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Wiedergabe\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Unbekannt"},
    {"&Append log to existing file", "&An bestehende Datei anhängen"},
    {"Console", "Konsole"},
    {"&File", "&Datei"},
    {"Sna&pshot", "&Momentaufnahme"},
    {"&Options", "&Optionen"},
    {"S&ettings", "&Einstellungen"},
    {"&Help", "&Hilfe"},
    {"E&xit\tAlt+X", "&Beenden\tAlt+X"},
    {"&About...", "Ü&ber..."},
    {"&License", "&Lizenz"},
    {"&Language", "&Sprache"},
};

} // namespace

// The span stays valid for the whole run, since the array is static.
std::span<const lang_pair> lang_texts_de()
{
    return texts;
}

} // namespace ktr
