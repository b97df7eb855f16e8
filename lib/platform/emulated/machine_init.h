#pragma once

// Making a complete emulated Windows machine under the machine root.

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// The model of the disk that InitMachine adds.
inline constexpr char kInitialDiskModel[] = "Emulated Disk";

// Fills in what the machine root lacks, seeding from the host where it has the fact and making it
// up otherwise, and leaves every fact already there alone, so a second call changes nothing:
//  - the folders ProgramData/ and Windows/System32/config/;
//  - the computer names (computer.json), from the host name;
//  - the operating system (os.json): the default caption, version and Windows folder;
//  - the registry (registry.json): a random SOFTWARE\Microsoft\Cryptography "MachineGuid";
//  - the storage (storage.json): disk 0, with the serial number of the host disk holding the
//  machine
//    root or a random one, and the system volume on it, mounted at the system drive's root, named
//    after the host file system's UUID or a random GUID, backed by the machine root's file system,
//    volume encryption present and protection off;
//  - the firmware: when neither RSMB.bin nor readable host tables exist, a synthesised SMBIOS table
//    whose system information holds a random UUID and a random serial number;
//  - the account database (accounts.json): see InitAccounts in accounts_state.h.
Error InitMachine();

}  // namespace corvqxia::platform::emulated
