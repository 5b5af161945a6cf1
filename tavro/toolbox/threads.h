#pragma once
// What the process can tell about its own threads: stacks, and the kernel's per-thread figures.
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::toolbox {

struct ThreadFigures {
  int Tid = 0;
  std::string Name;   // /proc/self/task/<tid>/comm
  char State = '?';   // R, S, D, ...
  uint64_t VoluntarySwitches = 0;     // times it blocked and gave up the CPU
  uint64_t NonvoluntarySwitches = 0;  // times it was preempted
};

// The threads of the process from /proc/self/task, by thread id.
std::vector<ThreadFigures> ListThreads();

// A readable dump of the stacks of every thread of the process: a header line per thread
// ("thread <tid> [<name>] state <S>:") followed by one line per frame.
std::string DumpThreadStacks();

// Symbolises one return address: "function+0x12 (file:line)" as far as the binary tells.
std::string DescribeAddress(const void* address);

}  // namespace tavro::toolbox
