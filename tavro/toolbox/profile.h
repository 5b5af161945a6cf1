#pragma once
// The monitor's profiling commands.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::toolbox {

// The commands, in menu order: "lookup threads", "lookup heap", "lookup threadcreate",
// "lookup block", "get cpuprof", "get memprof", "gc summary".
const std::vector<std::string>& ProfileCommands();

struct ProfileOptions {
  // Where "get cpuprof" and "get memprof" write their files; empty: the working directory.
  std::string Dir;
  std::chrono::milliseconds CPUDuration = std::chrono::seconds(30);
};

// Runs one command and appends its text to `out`; an unknown command appends nothing. A profile
// file that cannot be written is reported in `out`; the process goes on.
void ProcessInput(std::string_view command, std::string& out, const ProfileOptions& options = {});

// The one-line memory summary of "gc summary".
std::string GCSummary();

}  // namespace tavro::toolbox
