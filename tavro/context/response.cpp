/*
 * Forwards every write to the server's writer while recording in the wrapper that output started
 * and which status went out first.
 */
#include "tavro/context/response.h"

namespace tavro::context {

Error Response::Write(std::string_view data) {
  Started = true;
  return Writer->Write(data);
}

Error Response::WriteOwned(std::string&& data) {
  Started = true;
  return Writer->WriteOwned(std::move(data));
}

void Response::WriteHeader(int code) {
  if (Status > 0) return;
  Status = code;
  Started = true;
  Writer->WriteHeader(code);
}

}  // namespace tavro::context
