/*
 * Builds prefix, text and any missing line break into one string so the line reaches the ZelLogger
 * in one write.
 */
#include "tavro/logs/line_logger.h"

namespace tavro::logs {

void LineLogger::Output(std::string_view text, const std::source_location& where) {
  std::string line;
  line.reserve(prefix_.size() + text.size() + 1);
  line += prefix_;
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  out_.Write(line, where);
}

}  // namespace tavro::logs
