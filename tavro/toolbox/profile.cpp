/*
 * Carries out the monitor's profiling commands, each appending plain text to a string the caller
 * passes in. ProcessInput matches the command exactly and calls one helper. The lookup helpers
 * describe the heap, the threads or their context switches directly in the output. The get helpers
 * write a profile file named after the process id into the options' directory, then report its
 * name with a pprof command line. GCSummary turns the allocator's figures into one line, and
 * failures are written into the output rather than returned.
 */
#include "tavro/toolbox/profile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tavro/base/sprintf.h"
#include "tavro/toolbox/memory.h"
#include "tavro/toolbox/threads.h"
#include "tavro/toolbox/units.h"

namespace tavro::toolbox {

namespace {

// The executable's file name, used in the pprof hint; "program" when /proc/self/exe cannot be
// read.
std::string programName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("program") : exe.filename().string();
}

// An empty Dir leaves the bare name, which the file calls then resolve against the working
// directory.
std::string inDir(const ProfileOptions& o, const std::string& name) {
  return o.Dir.empty() ? name : (std::filesystem::path(o.Dir) / name).string();
}

// Selected lines of /proc/self/status (memory and thread figures).
std::string processFigures() {
  std::ifstream in("/proc/self/status");
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 only tests for a prefix, so this keeps the lines starting with Vm, Rss
    // or Threads:.
    if (line.rfind("Vm", 0) == 0 || line.rfind("Rss", 0) == 0 || line.rfind("Threads:", 0) == 0) out += line + "\n";
  }
  return out;
}

// The heap profile with each sampled stack written out as symbolised frames.
std::string readableHeapProfile(const std::string& profile) {
  std::istringstream in(profile);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // Everything from the MAPPED_LIBRARIES section onward is left out.
    if (line.rfind("MAPPED_LIBRARIES", 0) == 0) break;
    out += line + "\n";
    auto at = line.find(" @ ");
    // Only stack lines of the form "... @ addr addr ..." get frames. The header line naming
    // heap_v2 also contains " @ ", and it is passed through unchanged.
    if (at == std::string::npos || line.find("heap_v2") != std::string::npos) continue;
    std::istringstream addrs(line.substr(at + 3));
    for (std::string a; addrs >> a;) {
      // strtoull with base 16 accepts an optional 0x prefix; a word it cannot parse yields address
      // 0.
      auto address = reinterpret_cast<const void*>(std::strtoull(a.c_str(), nullptr, 16));
      out += "#\t" + DescribeAddress(address) + "\n";
    }
  }
  return out;
}

// Covers three cases: no gperftools, sampling off (allocator stats and a hint only), or a full
// profile. The process figures are appended in every case.
void lookupHeap(std::string& out) {
  if (!HeapProfilesAvailable()) {
    out += Sprintf("heap profile: %s\n", kNoGperftools);
  } else {
    out += AllocatorStats();
    out += "\n";
    if (!HeapSamplingOn()) {
      out += "heap profile: allocation sites are not sampled; start the process with "
             "TCMALLOC_SAMPLE_PARAMETER=524288 (or run it with HEAPPROFILE set) to record them\n";
    } else if (auto text = HeapProfileText()) {
      out += readableHeapProfile(*text);
    } else {
      out += Sprintf("heap profile: %s\n", text.error().message());
    }
  }
  out += "\n# process figures (/proc/self/status)\n" + processFigures();
}

void lookupThreadCreate(std::string& out) {
  // The thread list is read once, so the total matches the lines that follow.
  auto threads = ListThreads();
  out += Sprintf("threadcreate profile: total %d\n", threads.size());
  out += "# the places that created the threads are not recorded on this platform; the threads "
         "alive now (/proc/self/task):\n";
  for (const auto& t : threads) out += Sprintf("%d\t%c\t%s\n", t.Tid, t.State, t.Name);
}

void lookupBlock(std::string& out) {
  out += "block profile: not available on this platform (waits on locks and condition variables "
         "are not sampled)\n";
  out += "# per-thread context switches from /proc/self/task: tid, state, voluntary (the thread "
         "blocked), nonvoluntary (it was preempted), name\n";
  for (const auto& t : ListThreads()) {
    out += Sprintf("%d\t%c\t%d\t%d\t%s\n", t.Tid, t.State, t.VoluntarySwitches, t.NonvoluntarySwitches, t.Name);
  }
}

// The file name holds only the process id, so each recording in the same process overwrites the
// previous file. The reported name leaves out Dir.
void getCPUProfile(std::string& out, const ProfileOptions& o) {
  const std::string name = Sprintf("cpu-%d.pprof", ::getpid());
  const std::string file = inDir(o, name);
  // Any error, including another recording already running, ends the command with its message and
  // no pprof hint.
  if (Error err = RecordCPUProfile(file, o.CPUDuration)) {
    out += Sprintf("Could not enable CPU profiling: %s\n", err.message());
    return;
  }
  out += Sprintf("create cpu profile %s \n", name);
  out += Sprintf("Now you can use this to check it: google-pprof %s %s\n", programName(), name);
}

void getMemProfile(std::string& out, const ProfileOptions& o) {
  const std::string name = Sprintf("mem-%d.memprof", ::getpid());
  const std::string file = inDir(o, name);
  // The profile is read before the file is opened, so no empty file is left behind when there is
  // no profile.
  auto text = HeapProfileText();
  if (!text) {
    out += Sprintf("Could not write a heap profile: %s\n", text.error().message());
    return;
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) {
    out += Sprintf("create file %s error %s\n", name, std::strerror(errno));
    return;
  }
  f << *text;
  // Closing flushes the stream, so a write that fails only at flush is still caught by the check
  // below.
  f.close();
  if (!f) {
    out += Sprintf("create file %s error %s\n", name, std::strerror(errno));
    return;
  }
  out += Sprintf("create heap profile %s \n", name);
  out += Sprintf("Now you can use this to check it: google-pprof %s %s\n", programName(), name);
  // Without sampling the written profile may lack allocation sites, so a hint follows.
  if (!HeapSamplingOn()) {
    out += "(allocation sites are not sampled: start the process with TCMALLOC_SAMPLE_PARAMETER=524288 "
           "for a profile with content)\n";
  }
}

}  // namespace

// ProcessInput answers exactly these strings, in this order.
const std::vector<std::string>& ProfileCommands() {
  static const std::vector<std::string> commands{"lookup threads", "lookup heap", "lookup threadcreate",
                                                 "lookup block",   "get cpuprof", "get memprof",
                                                 "gc summary"};
  return commands;
}

// The rate is the bytes allocated since counting started divided by the seconds elapsed. For
// example, 1,000,000,000 bytes over 50 s give 20,000,000 per second before toH formats it.
std::string GCSummary() {
  MemoryFigures m = ReadMemoryFigures();
  std::string rate = "unknown";
  // When the allocator cannot count, there is no total and the rate stays "unknown".
  if (m.TotalAllocated) {
    double secs = std::chrono::duration<double>(m.SinceStart).count();
    // A zero elapsed time would mean dividing by zero, so the total itself is shown instead.
    rate = toH(secs > 0 ? static_cast<uint64_t>(static_cast<double>(*m.TotalAllocated) / secs) : *m.TotalAllocated);
  }
  return Sprintf("Alloc:%s Sys:%s Alloc(Rate):%s/s\n", toH(m.InUse), toH(m.FromSystem), rate);
}

// Commands are compared whole and case-sensitively. An unknown command, or one with extra spaces,
// falls through every branch and appends nothing.
void ProcessInput(std::string_view command, std::string& out, const ProfileOptions& options) {
  if (command == "lookup threads") {
    out += DumpThreadStacks();
  } else if (command == "lookup heap") {
    lookupHeap(out);
  } else if (command == "lookup threadcreate") {
    lookupThreadCreate(out);
  } else if (command == "lookup block") {
    lookupBlock(out);
  } else if (command == "get cpuprof") {
    getCPUProfile(out, options);
  } else if (command == "get memprof") {
    getMemProfile(out, options);
  } else if (command == "gc summary") {
    out += GCSummary();
  }
}

}  // namespace tavro::toolbox
