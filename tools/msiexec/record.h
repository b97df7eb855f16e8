#pragma once

// The stand-in msiexec's record: one line per call, appended to Windows/Logs/msiexec.log in the
// machine root, so that tests and the demo see what it was asked and how it ended:
//
//   2025-12-16T06:50:00Z result=installed command="/i /p/a.msi /qn" agent_pid=4242
//   2025-12-16T06:50:00Z result=refused command="/i /p/b.msi /qn" error="..."

#include <string>
#include <vector>

namespace corvqxia::tools::msiexec {

// The record file of the machine at `machine_root`.
std::string RecordPath(const std::string& machine_root);

// Appends a line with the time, `result`, the command line `arguments` and `detail` (key=value
// text) to the record at `path`, making its folder when missing. Failures are passed over: the
// stand-in has nowhere else to report.
void AppendRecord(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& result, const std::string& detail);

}  // namespace corvqxia::tools::msiexec
