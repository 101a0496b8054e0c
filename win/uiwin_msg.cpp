// Message pump, pause and message boxes: the queue is emptied once per frame, a pause runs a pump
// of its own inside a processor trap, and every subsystem reports through the boxes here.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/interrupt.h"
#include "core/translate.h"
#include "core/log.h"
#include "core/network.h"
#include "core/zfile.h"
#include "host/hostui.h"
#include "host/process.h"
#include "win/uiwin.h"
#include "win/uiwin_fullscreen.h"
#include "win/uiwin_menu.h"
#include "core/framesync.h"

namespace ktr {

namespace {

int paused = 0;
int frame_advance = 0;

void pause_speed_eval()
{
    framesync_pause_speed_eval();
}

std::string vformat(const char *format, std::va_list args)
{
    std::va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0u, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

} // namespace

void uiwin_pump_one_message()
{
    hostui_message m;
    if (!hostui_get(&m)) {
        // The quit message ends the program at once, wherever the pump was called from.
        winhost_exit(static_cast<int>(m.wparam));
    }
    if (uiwin_window_number(m.window) >= 0 &&
        hostui_translate_accelerator(uiwin_machine_accelerators(uiwin_machine_ui().menus), m)) {
        return;
    }
    hostui_dispatch(m);
}

void uiwin_dispatch_events()
{
    // Once a frame, so that a termination request is served however the processor's clock moved
    // (a reset starts it again at 6 and leaves alarms armed for the old clock far ahead).
    winhost_poll_exit();
    if (frame_advance != 0) {
        uiwin_toggle_pause();
        frame_advance = 0;
    }
    while (hostui_peek(nullptr, false)) {
        uiwin_pump_one_message();
    }
}

int uiwin_is_paused()
{
    return paused;
}

void uiwin_toggle_pause()
{
    if (network_link_active() != 0) {
        return;
    }
    paused = !paused;
    if (paused != 0) {
        interrupt_request_main_trap(uiwin_pause_loop, nullptr);
    } else {
        uiwin_show_pause_title(frame_advance);
    }
}

void uiwin_pause_loop(std::uint16_t, void *)
{
    uiwin_show_pause_title(1);
    pause_speed_eval();
    while (paused != 0) {
        // No frame ends while paused: a packed image's rewrite that was put off to keep its pace
        // is done from here, so that it reaches the user's file all the same.
        zfile_pack_due();
        if (hostui_peek(nullptr, false)) {
            uiwin_pump_one_message();
            continue;
        }
        winhost_poll_exit();
        hostui_sleep_ms(10);
    }
}

void uiwin_frame_advance()
{
    frame_advance = 1;
    if (paused != 0) {
        uiwin_toggle_pause();
    }
}

int uiwin_frame_advance_pending()
{
    return frame_advance;
}

int uiwin_message_box(const char *text, const char *caption, unsigned type)
{
    // The owner: the only canvas window, else the active one when it is a canvas window.
    int owner = 0;
    if (uiwin_window_count() == 1) {
        owner = uiwin_slot(0)->window;
    } else if (uiwin_window_number(hostui_active_window()) >= 0) {
        owner = hostui_active_window();
    }
    if (owner != 0) {
        fullscreen_before_dialog(owner);
    }
    // Texts given in English are shown in the user's language (translated ones stay as they are).
    const int result = hostui_message_box(owner, text != nullptr ? lang_translate(text) : "",
                                          caption != nullptr ? lang_translate(caption) : "", type);
    if (owner != 0) {
        fullscreen_after_dialog(owner);
    }
    return result;
}

void uiwin_error_box(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformat(lang_translate(format), args);
    va_end(args);
    log_write_default("%s", text.c_str());
    uiwin_message_box(text.c_str(), uiwin_text(5, "ZELK Error!"), HOSTUI_MB_OK | HOSTUI_MB_ICONERROR);
    pause_speed_eval();
}

void uiwin_error_box_plain(const char *text)
{
    log_write_default("%s", text != nullptr ? text : "");
    uiwin_message_box(text, uiwin_text(5, "ZELK Error!"), HOSTUI_MB_OK | HOSTUI_MB_ICONERROR);
}

void uiwin_error_box_with_reason(const char *text, unsigned long since)
{
    std::string shown = lang_translate(text);
    if (log_message_count() != since && *log_last_message() != '\0') {
        shown += "\n\n";
        shown += log_last_message();
    }
    uiwin_error_box_plain(shown.c_str());
}

void uiwin_info_box(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformat(lang_translate(format), args);
    va_end(args);
    uiwin_message_box(text.c_str(), uiwin_text(13, "ZELK Information"), HOSTUI_MB_OK | HOSTUI_MB_ICONINFORMATION);
    pause_speed_eval();
}

int uiwin_ask_extend_image()
{
    const int r = uiwin_message_box(uiwin_text(93, "Extend image to 40-track format?"), uiwin_text(21, "ZELK question"),
                                    HOSTUI_MB_YESNO | HOSTUI_MB_ICONQUESTION);
    return r == HOSTUI_IDYES ? 1 : 0;
}

int uiwin_jam_dialog(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string inner = vformat(format, args);
    va_end(args);
    const char *tmpl = uiwin_text(77, "%s\n\nStart monitor? (No will reset, cancel will continue");
    // The template holds one %s and nothing else to format.
    std::string text = tmpl;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, inner);
    }
    const int r = uiwin_message_box(text.c_str(), uiwin_text(85, "ZELK CPU JAM"), HOSTUI_MB_YESNOCANCEL);
    if (r == HOSTUI_IDYES) {
        return 2;
    }
    if (r == HOSTUI_IDNO) {
        return 1;
    }
    return 3;
}

} // namespace ktr
