// The Polish texts of the program, each beside the English wording it translates (UTF-8).
#include "core/translate_texts.h"

namespace ktr {

namespace {

// Static table of English and Polish pairs, handed out as a span. The percent sign stays doubled
// in formats: speed 100 and 50 fps print as "z prędkością 100%, 50 fps". The part after the tab in
// the exit entry names the shortcut and is kept as it is.
constexpr lang_pair texts[] = {
    {"ZELK Error!", "Błąd ZELK!"},
    {"Detached tape", "Taśma odłączona"},
    {"paused", "wstrzymany"},
    {"resumed", "wznowiony"},
    {"License", "Licencja"},
    {"%s at %d%% speed, %d fps%s", "%s z prędkością %d%%, %d fps%s"},
    {"Tape:", "Taśma:"},
    {"Recording\n%02d:%02d", "Nagrywanie\n%02d:%02d"},
    {"Playback\n%02d:%02d (%02d:%02d)", "Odtwarzanie\n%02d:%02d (%02d:%02d)"},
    {"Unknown", "Nieznany"},
    {"&Append log to existing file", "&Dopisz do istniejącego pliku"},
    {"Console", "Konsola"},
    {"&File", "&Plik"},
    {"Sna&pshot", "&Zrzut"},
    {"&Options", "&Opcje"},
    {"S&ettings", "&Ustawienia"},
    {"&Help", "Pomo&c"},
    {"E&xit\tAlt+X", "&Wyjście\tAlt+X"},
    {"&About...", "&O programie..."},
    {"&License", "&Licencja"},
    {"&Language", "Ję&zyk"},
};

} // namespace

// The array is private to this file; other code reaches it through this function.
std::span<const lang_pair> lang_texts_pl()
{
    return texts;
}

} // namespace ktr
