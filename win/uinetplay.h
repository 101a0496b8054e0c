// The netplay dialog (start a server, connect, disconnect, who controls what) and the RS232 device
// names dialog.
#pragma once

namespace ktr {

// Controls of the netplay dialog.
enum : int {
    NETPLAY_PORT = 672,
    NETPLAY_START = 673,
    NETPLAY_CONNECT = 674,
    NETPLAY_SERVER = 675,
    NETPLAY_DISCONNECT = 676,
    NETPLAY_MODE = 677,
    NETPLAY_BIND = 688,
};
struct netplay_control_box {
    const char *row;
    int server_box;
    unsigned server_bit;
    int client_box;
    unsigned client_bit;
};
const netplay_control_box *uiwin_netplay_boxes(int *count);

void uiwin_netplay_dialog(int owner);
void uiwin_rs232_dialog(int owner);

// 180 and 283; false for other ids and when the program lacks the service.
bool uiwin_netplay_command(int window, int id);
bool uiwin_netplay_command_built(int id);

} // namespace ktr
