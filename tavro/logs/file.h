#pragma once
// The file output: appends one line per message ("<time header><msg>\n", no colours) to a file,
// optionally starting a new file each day.
#include <mutex>
#include <string>

#include "tavro/logs/level.h"
#include "tavro/logs/logger.h"

namespace tavro::logs {

class FileWriter final : public Logger {
 public:
  ~FileWriter() override;

  // Config: {"filename": "app.log" (required), "daily": false, "level": 7, "perm": "0660"}.
  // With "daily" on, the first line of a new local day moves the file aside as
  // "<stem>.<YYYY-MM-DD>.<NNN><ext>" (the day its lines belong to) and starts a fresh one.
  tavro::Error Init(std::string_view config) override;
  tavro::Error WriteMsg(std::chrono::system_clock::time_point when, std::string_view msg,
                        int level) override;
  // Closes the file.
  void Destroy() override;
  // Forces the written lines to the disk.
  void Flush() override;

  const std::string& Filename() const { return filename_; }

 private:
  tavro::Error openFile();
  tavro::Error rotate();

  std::mutex mu_;  // one line at a time; guards everything below
  std::string filename_;
  bool daily_ = false;
  int level_ = LevelDebug;
  unsigned perm_ = 0660;
  int fd_ = -1;
  int openDay_ = 0;  // yyyymmdd of the lines in the open file; 0 until known
};

}  // namespace tavro::logs
