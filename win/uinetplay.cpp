// The netplay dialog and the RS232 device names dialog.
#include "win/uinetplay.h"

#include "core/translate.h"

#include <cstdlib>
#include <iterator>
#include <string>

#include "core/network.h"
#include "core/resources.h"
#include "host/hostui.h"
#include "win/uidialog.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Runs two settings dialogs whose values live in the program's resources. On opening, each
// procedure copies the resources into the controls, and on leaving by a storing route it copies
// them back. The netplay dialog also starts, joins or ends a connection, and it does so only after
// store has accepted the settings. The command functions at the end decide from the registered
// resources whether a menu command is available and open the matching dialog.
constexpr netplay_control_box boxes[] = {
    {"Keyboard", 678, 0x1, 679, 0x100},   {"Joystick 1", 680, 0x2, 681, 0x200},
    {"Joystick 2", 682, 0x4, 683, 0x400}, {"Devices", 684, 0x8, 685, 0x800},
    {"Settings", 686, 0x10, 687, 0x1000},
};

// The check box ids must be the same as in boxes, which is what netplay_proc and store go through.
// Labels that are not addressed again have id 0.
constexpr hostui_control netplay_controls[] = {
    {0, hostui_control_kind::text, "Current mode"},
    {NETPLAY_MODE, hostui_control_kind::edit, ""},
    {NETPLAY_BIND, hostui_control_kind::text, ""},
    {0, hostui_control_kind::text, "TCP-Port"},
    {NETPLAY_PORT, hostui_control_kind::edit, ""},
    {NETPLAY_START, hostui_control_kind::button, "Start Server"},
    {NETPLAY_CONNECT, hostui_control_kind::button, "Connect to"},
    {NETPLAY_SERVER, hostui_control_kind::edit, ""},
    {NETPLAY_DISCONNECT, hostui_control_kind::button, "Disconnect"},
    {0, hostui_control_kind::group, "Control (server, then client)"},
    {678, hostui_control_kind::check, "Server: Keyboard"},
    {680, hostui_control_kind::check, "Server: Joystick 1"},
    {682, hostui_control_kind::check, "Server: Joystick 2"},
    {684, hostui_control_kind::check, "Server: Devices"},
    {686, hostui_control_kind::check, "Server: Settings"},
    {679, hostui_control_kind::check, "Client: Keyboard"},
    {681, hostui_control_kind::check, "Client: Joystick 1"},
    {683, hostui_control_kind::check, "Client: Joystick 2"},
    {685, hostui_control_kind::check, "Client: Devices"},
    {687, hostui_control_kind::check, "Client: Settings"},
    {HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"},
};
constexpr hostui_dialog_template netplay_template{658, "Netplay Settings", netplay_controls};

const char *mode_text(int mode)
{
    // Any mode not named here, the idle one included, reads as idle.
    switch (mode) {
    case NETWORK_SERVER:
        return uiwin_text(1349, "Server listening");
    case NETWORK_SERVER_CONNECTED:
        return uiwin_text(1357, "Connected server");
    case NETWORK_CLIENT:
        return uiwin_text(1365, "Connected Client");
    default:
        return uiwin_text(1341, "Idle");
    }
}

// The settings from the dialog; false (reported) for a port out of range, which keeps the port and
// the name as they were.
bool store(hostui_dialog &d)
{
    unsigned control = 0;
    for (const netplay_control_box &b : boxes) {
        // Builds the mask from nothing, so a cleared box clears its bit. In the table a client bit
        // is the server bit shifted up by eight: keyboard for the server and joystick 2 for the
        // client give 0x1 | 0x400 = 0x401.
        control |= d.check(b.server_box) != 0 ? b.server_bit : 0u;
        control |= d.check(b.client_box) != 0 ? b.client_bit : 0u;
    }
    // Saved before the port is checked, so the check boxes are kept even when store returns false.
    resource_assign_int("NetworkControl", static_cast<int>(control));
    const std::string text = d.text(NETPLAY_PORT);
    // Text without a leading number gives 0 and is refused by the range test, as is 65536. Digits
    // followed by other characters count up to the first non-digit.
    const long port = std::strtol(text.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) {
        uiwin_error_box("%s", uiwin_text(1373, "Invalid port number"));
        return false;
    }
    resource_assign_int("NetworkServerPort", static_cast<int>(port));
    resource_assign_string("NetworkServerName", d.text(NETPLAY_SERVER).c_str());
    return true;
}

void netplay_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *)
{
    if (event == hostui_dialog_event::init) {
        // The starting values are what the dialog shows if a resource cannot be fetched.
        int port = 0;
        int bits = 0;
        const char *name = nullptr;
        const char *bind = nullptr;
        resource_fetch_int("NetworkServerPort", &port);
        resource_fetch_int("NetworkControl", &bits);
        resource_fetch_string("NetworkServerName", &name);
        resource_fetch_string("NetworkServerBindAddress", &bind);
        d.set_text(NETPLAY_PORT, std::to_string(port));
        // A name that is not set comes back as null and is shown as an empty field.
        d.set_text(NETPLAY_SERVER, name != nullptr ? name : "");
        d.set_text(NETPLAY_BIND, lang_format("A server listens on %s only", bind != nullptr ? bind : ""));
        for (const netplay_control_box &b : boxes) {
            d.set_check(b.server_box, (static_cast<unsigned>(bits) & b.server_bit) != 0 ? 1 : 0);
            d.set_check(b.client_box, (static_cast<unsigned>(bits) & b.client_bit) != 0 ? 1 : 0);
        }
        const int mode = network_current_mode();
        d.set_text(NETPLAY_MODE, mode_text(mode));
        // The mode is an edit control used only for display, so it is disabled in every mode.
        d.set_enabled(NETPLAY_MODE, false);
        // Port, server name and both connect buttons work only while idle; Disconnect is the exact
        // opposite. The state is read once, when the dialog opens.
        const bool idle = mode == NETWORK_IDLE;
        for (int id : {NETPLAY_PORT, NETPLAY_SERVER, NETPLAY_START, NETPLAY_CONNECT}) {
            d.set_enabled(id, idle);
        }
        d.set_enabled(NETPLAY_DISCONNECT, !idle);
        return;
    }
    if (event == hostui_dialog_event::close) {
        // Closing the window keeps the settings, unlike the Cancel button, which stores nothing.
        // The result is not used: after a bad port the message appears and the dialog still
        // closes.
        store(d);
        d.end(HOSTUI_IDCANCEL);
        return;
    }
    if (event != hostui_dialog_event::command) {
        return;
    }
    switch (control) {
    case NETPLAY_START:
        // The order matters: the settings are stored first, and a refused port stops the server
        // from being opened. The dialog ends in either case, so after an error the user has to
        // open it again.
        if (store(d) && network_open_server() < 0) {
            uiwin_error_box("%s", uiwin_text(1381, "An error occured starting the server."));
        }
        d.end(HOSTUI_IDOK);
        return;
    case NETPLAY_CONNECT:
        // Same pattern as for the server: no attempt to join unless the port was accepted, so only
        // one of the two error messages can appear.
        if (store(d) && network_join_server() < 0) {
            uiwin_error_box("%s", uiwin_text(1389, "An error occured connecting the client."));
        }
        d.end(HOSTUI_IDOK);
        return;
    case NETPLAY_DISCONNECT:
        // Ends the connection without calling store, so edits made in the dialog are dropped.
        network_close_link();
        d.end(HOSTUI_IDOK);
        return;
    case HOSTUI_IDCANCEL:
        d.end(HOSTUI_IDCANCEL);
        return;
    default:
        return;
    }
}

// The four edit ids must stay consecutive from 583, because rs232_proc works them out as 583 + i.
constexpr hostui_control rs232_controls[] = {
    {0, hostui_control_kind::text, "RS232 device 1"}, {583, hostui_control_kind::edit, ""},
    {0, hostui_control_kind::text, "RS232 device 2"}, {584, hostui_control_kind::edit, ""},
    {0, hostui_control_kind::text, "RS232 device 3"}, {585, hostui_control_kind::edit, ""},
    {0, hostui_control_kind::text, "RS232 device 4"}, {586, hostui_control_kind::edit, ""},
    {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"},
    {HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"},
};
constexpr hostui_dialog_template rs232_template{599, "RS232 Settings", rs232_controls};

void rs232_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *)
{
    if (event == hostui_dialog_event::init) {
        for (int i = 0; i < 4; ++i) {
            const char *text = nullptr;
            // A failed fetch and an unset name both show as an empty field.
            if (resource_fetch_string_fmt("RsDevice%d", &text, i + 1) != 0 || text == nullptr) {
                text = "";
            }
            d.set_text(583 + i, text);
        }
        return;
    }
    if (dlglib_ok_pressed(d, event, control)) {
        for (int i = 0; i < 4; ++i) {
            // Controls count from 0 and resources from 1: i = 2 takes the text of control 585 into
            // RsDevice3. An emptied field is stored as an empty string.
            resource_assign_string_fmt("RsDevice%d", d.text(583 + i).c_str(), i + 1);
        }
        d.end(HOSTUI_IDOK);
    }
}

} // namespace

// Gives out the table itself, which lasts as long as the program and is not to be freed. count
// must point to an int, as it is written without a test.
const netplay_control_box *uiwin_netplay_boxes(int *count)
{
    *count = static_cast<int>(std::size(boxes));
    return boxes;
}

void uiwin_netplay_dialog(int owner)
{
    hostui_run_dialog(owner, netplay_template, netplay_proc, nullptr);
}

void uiwin_rs232_dialog(int owner)
{
    hostui_run_dialog(owner, rs232_template, rs232_proc, nullptr);
}

// The accelerator flag is masked off, so a shortcut and its menu entry are treated alike. Command
// 180 is the netplay dialog and 283 the RS232 one; each counts as present only if its resource is
// registered with the expected type.
bool uiwin_netplay_command_built(int id)
{
    const int c = id & ~HOSTUI_ACCEL_FLAG;
    if (c == 180) {
        return resource_type_of("NetworkControl") == RES_INTEGER;
    }
    return c == 283 && resource_type_of("RsDevice1") == RES_STRING;
}

bool uiwin_netplay_command(int window, int id)
{
    // False means the command was not handled here, either because it is another one or because
    // its resource is absent.
    if (!uiwin_netplay_command_built(id)) {
        return false;
    }
    // Only 180 and 283 get past the test above, so the other branch can only be 283.
    if ((id & ~HOSTUI_ACCEL_FLAG) == 180) {
        uiwin_netplay_dialog(window);
    } else {
        uiwin_rs232_dialog(window);
    }
    return true;
}

} // namespace ktr
