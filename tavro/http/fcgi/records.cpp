/*
 * Encodes and decodes FastCGI version 1 records. ParseHead reads the fixed 8-byte head, while
 * AppendRecords, AppendEndRequest and AppendPair append heads, bodies and length-prefixed
 * name-value pairs to a caller's string. Records written here never carry padding.
 */
#include "tavro/http/fcgi/records.h"

#include <algorithm>

namespace tavro::http::fcgi {

namespace {

// The content length is a 16-bit field, so longer content is cut into records of at most 65535
// bytes.
constexpr size_t kLargestContent = 0xFFFF;

// Layout: version 1, type, request id big-endian, content length big-endian, padding length 0 and
// a reserved zero. Only the low 16 bits of length are stored, so callers keep it within
// kLargestContent.
void AppendHead(std::string& out, uint8_t type, uint16_t id, size_t length) {
  const char head[kHeadBytes] = {1,
                                 static_cast<char>(type),
                                 static_cast<char>(id >> 8),
                                 static_cast<char>(id & 0xFF),
                                 static_cast<char>((length >> 8) & 0xFF),
                                 static_cast<char>(length & 0xFF),
                                 0,
                                 0};
  out.append(head, kHeadBytes);
}

// Lengths under 128 take one byte. Longer ones take four big-endian bytes with the top bit set, so
// 300 becomes 80 00 01 2C.
void AppendLength(std::string& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  out.push_back(static_cast<char>(0x80 | ((n >> 24) & 0x7F)));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

}  // namespace

Head ParseHead(const unsigned char* p) {
  Head h;
  h.version = p[0];
  h.type = p[1];
  h.requestId = static_cast<uint16_t>((p[2] << 8) | p[3]);
  h.contentLength = static_cast<uint16_t>((p[4] << 8) | p[5]);
  h.paddingLength = p[6];
  return h;
}

// The do-while means empty content still writes one head with length 0, which is the stream
// terminator. 70000 bytes give records of 65535 and 4465.
void AppendRecords(std::string& out, uint8_t type, uint16_t id, std::string_view content) {
  do {
    const size_t n = std::min(content.size(), kLargestContent);
    AppendHead(out, type, id, n);
    out.append(content.substr(0, n));
    content.remove_prefix(n);
  } while (!content.empty());
}

// The body is the application status big-endian, then the protocol status and three reserved
// zeros.
void AppendEndRequest(std::string& out, uint16_t id, uint32_t appStatus, EndStatus status) {
  AppendHead(out, kEndRequest, id, 8);
  const char body[8] = {static_cast<char>(appStatus >> 24), static_cast<char>((appStatus >> 16) & 0xFF),
                        static_cast<char>((appStatus >> 8) & 0xFF), static_cast<char>(appStatus & 0xFF),
                        static_cast<char>(status), 0, 0, 0};
  out.append(body, 8);
}

void AppendPair(std::string& out, std::string_view name, std::string_view value) {
  AppendLength(out, name.size());
  AppendLength(out, value.size());
  out.append(name);
  out.append(value);
}

}  // namespace tavro::http::fcgi
