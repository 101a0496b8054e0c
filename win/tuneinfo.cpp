// Tune-player information output: each report is a line on the default log and in the window's
// status text, which keeps one line per kind of report.
#include "win/tuneinfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "win/statusbar.h"

namespace ktr {

namespace {

// Turns tune facts into formatted lines, logs them and posts the lines held so far, joined by
// newlines, as the status text. The calls that produce output go through report(), which files its
// line in one shared static record under the enumerator given. The order here is the order of
// display, and KINDS must stay last because it sizes the array. uiwin_tune_display clears the
// record first, so a new tune starts without the old one's lines.
enum line_kind : int { NAME, AUTHOR, RELEASE, SYNC, MODEL, CURRENT, DEFAULT_TUNE, COUNT, KINDS };

struct tune_lines {
    std::string by_kind[KINDS];
    std::vector<std::string> shown;
};

tune_lines &lines()
{
    static tune_lines l;
    return l;
}

void report(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A second report of a kind replaces its line while the other kinds keep theirs. vsnprintf cuts a
// line after 511 characters.
void report(int kind, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Passed as an argument so that a percent sign in a tune's text is not read as a format.
    log_write_message(LOG_DEFAULT, "%s", text);
    tune_lines &l = lines();
    l.by_kind[kind] = text;
    l.shown.clear();
    std::string joined;
    for (const std::string &s : l.by_kind) {
        if (!s.empty()) {
            l.shown.push_back(s);
            joined += joined.empty() ? "" : "\n";
            joined += s;
        }
    }
    uiwin_post_status_text(joined.c_str(), 0);
}

} // namespace

void tuneinfo_init()
{
    lines() = tune_lines{};
}

void tuneinfo_name(const char *text)
{
    // Null still gives the non-empty line "Name: ", so it is displayed.
    report(NAME, "Name: %s", text != nullptr ? text : "");
}

void tuneinfo_author(const char *text)
{
    report(AUTHOR, "Author: %s", text != nullptr ? text : "");
}

void tuneinfo_release_line(const char *text)
{
    report(RELEASE, "Copyright by: %s", text != nullptr ? text : "");
}

void tuneinfo_sync(int video_standard)
{
    report(SYNC, "Using %s sync", video_standard == -1 ? "PAL" : "NTSC");
}

void tuneinfo_sid_model(int model_flag)
{
    report(MODEL, "Using %s emulation", model_flag != 0 ? "MOS8580" : "MOS6581");
}

void tuneinfo_default_tune(int number)
{
    report(DEFAULT_TUNE, "Default Tune: %i", number);
}

void tuneinfo_current_tune(int number)
{
    report(CURRENT, "Playing Tune: %i", number);
}

void tuneinfo_tune_count(int number)
{
    report(COUNT, "Number of Tunes: %i", number);
}

void tuneinfo_display_time(int seconds)
{
    (void)seconds;
}

void tuneinfo_display_irq(const char *text)
{
    (void)text;
}

void uiwin_tune_display(const char *name, const char *author, const char *copyright, const char *sync,
                        const char *model, const char *irq, int tune, int default_tune, int tunes, int seconds)
{
    tuneinfo_init();
    tuneinfo_name(name);
    tuneinfo_author(author);
    tuneinfo_release_line(copyright);
    // Exactly "PAL" becomes -1; null or any other text becomes 0, which is reported as NTSC.
    tuneinfo_sync(sync != nullptr && std::strcmp(sync, "PAL") == 0 ? -1 : 0);
    tuneinfo_sid_model(model != nullptr && std::strcmp(model, "MOS8580") == 0 ? 1 : 0);
    tuneinfo_display_irq(irq);
    tuneinfo_current_tune(tune);
    tuneinfo_default_tune(default_tune);
    tuneinfo_tune_count(tunes);
    tuneinfo_display_time(seconds);
}

// The reference is to the shared list, which the next report or tuneinfo_init rebuilds, so element
// references and iterators do not outlast it.
const std::vector<std::string> &tuneinfo_lines()
{
    return lines().shown;
}

} // namespace ktr
