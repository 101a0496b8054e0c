// Ethernet cartridge: the CS8900a in the $DE00 expansion area (in RR-Net mode behind the Retro Replay's network
// port or the MMC64's clock port), its settings and options, and the host adapter it exchanges frames with.
#pragma once

#include <cstdint>

namespace ktr {

int tfe_register_resources();
int tfe_register_options();
// Opens the log and the host packet layer, then starts a chip that was switched on before.
void tfe_module_init();
// Off: machine init leaves the packet library unloaded until the cartridge starts (libpcap and what it
// pulls in cost most of a short headless run's start-up).
void tfe_want_library_at_init(bool wanted);
void tfe_free_at_exit();

// The cartridge is plugged in (the chip is present).
bool tfe_enabled();
// Plugged in and in RR-Net mode.
bool tfe_as_rr_net();

// Whether a read or a store of the expansion-area address reaches the chip.
bool tfe_reads_at(std::uint16_t addr);
bool tfe_stores_at(std::uint16_t addr);
// Offset 0-15 (the address AND 15).
std::uint8_t tfe_read_io(std::uint16_t offset);
void tfe_write_io(std::uint16_t offset, std::uint8_t byte);

// The host's adapters for the settings dialog; names and descriptions are heap copies the caller releases.
int tfe_open_adapter_list();
int tfe_next_adapter(char **name, char **description);
int tfe_close_adapter_list();

} // namespace ktr
