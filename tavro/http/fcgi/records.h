#pragma once
// Inside tavro only: the FastCGI record layer (version 1) a responder needs: record heads, the
// name-value pairs of parameters, and the records of an answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::http::fcgi {

enum RecordType : uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

// Protocol statuses of an end-request record.
enum EndStatus : uint8_t { kRequestComplete = 0, kCantMultiplex = 1, kOverloaded = 2, kUnknownRole = 3 };

inline constexpr size_t kHeadBytes = 8;
inline constexpr uint16_t kResponder = 1;
inline constexpr uint8_t kKeepConnection = 1;

struct Head {
  uint8_t version = 0;
  uint8_t type = 0;
  uint16_t requestId = 0;
  uint16_t contentLength = 0;
  uint8_t paddingLength = 0;
};

// The head in the first kHeadBytes of p.
Head ParseHead(const unsigned char* p);

// Calls fn(name, value) for each pair of a parameters or get-values stream; false when the
// stream is malformed (a length running past its end).
template <class Fn>
bool ForEachPair(std::string_view data, Fn&& fn);

// Appends records of `type` for request `id` carrying `content`, cut at the record's largest
// size; one empty record for empty content (which ends a stream).
void AppendRecords(std::string& out, uint8_t type, uint16_t id, std::string_view content);
// Appends an end-request record.
void AppendEndRequest(std::string& out, uint16_t id, uint32_t appStatus, EndStatus status);
// Appends one name-value pair.
void AppendPair(std::string& out, std::string_view name, std::string_view value);

// ---- implementation of the template

namespace detail {
// The length at data[at], one byte or four with the top bit set; false when cut short.
inline bool ReadLength(std::string_view data, size_t& at, size_t& length) {
  if (at >= data.size()) return false;
  auto b0 = static_cast<unsigned char>(data[at]);
  if ((b0 & 0x80) == 0) {
    length = b0;
    at += 1;
    return true;
  }
  if (data.size() - at < 4) return false;
  length = (size_t(b0 & 0x7F) << 24) | (size_t(static_cast<unsigned char>(data[at + 1])) << 16) |
           (size_t(static_cast<unsigned char>(data[at + 2])) << 8) | size_t(static_cast<unsigned char>(data[at + 3]));
  at += 4;
  return true;
}
}  // namespace detail

template <class Fn>
bool ForEachPair(std::string_view data, Fn&& fn) {
  size_t at = 0;
  while (at < data.size()) {
    size_t nameLength = 0, valueLength = 0;
    if (!detail::ReadLength(data, at, nameLength) || !detail::ReadLength(data, at, valueLength)) return false;
    if (data.size() - at < nameLength || data.size() - at - nameLength < valueLength) return false;
    fn(data.substr(at, nameLength), data.substr(at + nameLength, valueLength));
    at += nameLength + valueLength;
  }
  return true;
}

}  // namespace tavro::http::fcgi
