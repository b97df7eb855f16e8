#pragma once

// The emulated Windows machine's state on disk: the facts that Linux has no equivalent for (the
// computer names, the operating system, registry values, disks and volumes, local accounts, logon
// sessions, file encryption, certificates, the update history) kept as JSON documents under the
// machine root. emulated/machine_init.h fills in a new machine.
//
// Layout of Windows/System32/config/ under the machine root:
//   <concern>.json  one JSON document per concern, read and replaced whole:
//     computer.json  {"netbios_name": "WEB-01", "dns_hostname": "web-01"}: the computer names
//                    (see computer_name.h); a missing file or key means "seeded from the host".
//     os.json        {"caption": ..., "version": ..., "windows_directory": "C:\\Windows"}: the
//                    operating system (see os_state.h); a missing key means its default.
//     registry.json  {"HKEY_LOCAL_MACHINE": {"<key path>": {"<value name>": {"type": "REG_SZ",
//                    "data": ...}}}}: the stored registry values (see registry_state.h).
//     storage.json   {"volume_encryption": true, "disks": [...], "volumes": [...]}: the disks, the
//                    volumes in enumeration order with their names, mount points, backing host
//                    folder, disk extents and protection status (see storage_state.h).
//     firmware.json  {"origin": "synthesised" | "host"}: where the firmware table
//                    Windows/System32/firmware/RSMB.bin came from (see firmware_state.h).
//     update_history.json  {"history": [{"title": ..., "result_code": 1}, ...]}: the Windows Update
//                    history, in the order recorded (see update_history.cc).
//     accounts.json  {"machine_sid": ..., "next_rid": 1000, "accounts": [...],
//                    "groups": [...]}: the local accounts and groups (see accounts_state.h).
//     sessions.json  {"next_id": 2, "sessions": [{"id": 1, "station": ..., "state": ..., "user":
//                    ...}]}: the logon sessions besides session 0 (see sessions.cc).
//     efs.json       {"paths": {...}, "user_certs": {...}}: the encrypted files and folders with
//                    their encryption users, and the users' certificates (see file_encryption.cc).
//     certificates.json  {"<store name>": ["<hex DER>", ...]}: the certificate stores, such as
//                    TrustedPeople (see file_encryption.cc).
//   .state.lock     the lock file that serialises changes to every state file, across threads and
//                   processes (the agent, corvqxia-machine, corvqxia-provision).
//
// A state file is only ever replaced by an atomic rename, so a reader needs no lock: it sees the
// document before or after a change, never a mix. Changes read, modify and replace a document
// under the state lock, so concurrent changes never lose one another.

#include <boost/json/value.hpp>
#include <functional>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::platform::emulated {

// Windows/System32/config under the machine root (MachineRoot()).
std::string StateFolder();

// The document held in the state file `name` (such as "computer.json"); null when the file does not
// exist. An error with the code kErrorFileCorrupt when it cannot be read or is not JSON.
Result<boost::json::value> ReadState(const std::string& name);

// Changes the document of the state file `name` under the state lock: reads it (null when missing),
// lets `change` modify it and replaces the file with the result. An error from `change` leaves the
// file untouched and is returned. Creates the state folder when missing.
Error UpdateState(const std::string& name,
                  const std::function<Error(boost::json::value& document)>& change);

}  // namespace corvqxia::platform::emulated
