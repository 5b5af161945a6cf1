#pragma once
// Stopping a handler: a raised failure carrying a text, which the dispatch's recovery step turns
// into a response (an error page when the text names one, else the crash path).
#include <stdexcept>
#include <string>

#include <boost/stacktrace/stacktrace.hpp>

namespace tavro::context {

// A handler stopped with a text value. The call stack at the raise is kept for crash reports,
// since by the time the recovery step runs the raising frames are gone.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& value) : std::runtime_error(value), stack_(1, 64) {}
  // The stack captured where the failure was raised (innermost frame first).
  const boost::stacktrace::stacktrace& Stack() const { return stack_; }

 private:
  boost::stacktrace::stacktrace stack_;
};

}  // namespace tavro::context
