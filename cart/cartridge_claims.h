// The expansion-port line claims of the cartridge types (owner name, ROML, ROMH).
#pragma once

#include "cart/expport.h"

namespace ktr {

// The Ultimax record's ROML flag is set by the CRT reader when the file carries a $8000 chip.
extern expport_claim_record cartridge_claim_ultimax;

// The type's record, null for a type without one.
const expport_claim_record *cartridge_claim_record(int type);
// Claims the type's lines; -1 (after the registry's message) when another device holds them.
int cartridge_claim(int type);
void cartridge_release_claim(int type);

} // namespace ktr
