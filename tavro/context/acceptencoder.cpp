/*
 * Chooses a response compression from an Accept-Encoding header and compresses bodies with zlib.
 * InitGzip overwrites one static Settings object that the other functions read; ParseEncoding
 * checks the request method against it and parseEncoding picks a Content-Encoding name, which
 * WriteBody and WriteFile look up again in kEncoders. Compressors come from DeflaterPool: for
 * levels 1 and 9 a Lease returns them to a per-format, per-level free list when destroyed, and
 * others are freed.
 */
#include "tavro/context/acceptencoder.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>

namespace tavro::context {

namespace {

enum class Format { None, Gzip, Zlib };

struct Encoder {
  std::string_view token;
  std::string_view name;  // written to Content-Encoding; empty means no compression
  Format format;
};

// Keyed by the token of the Accept-Encoding header.
constexpr std::array<Encoder, 4> kEncoders = {{
    {"gzip", "gzip", Format::Gzip},
    {"deflate", "deflate", Format::Zlib},
    {"*", "gzip", Format::Gzip},
    {"identity", "", Format::None},
}};

const Encoder* findEncoder(std::string_view token) {
  for (const auto& e : kEncoders) {
    if (e.token == token) return &e;
  }
  return nullptr;
}

struct Settings {
  // Until InitGzip runs, bodies under 20 bytes stay uncompressed, level 1 is used and only GET
  // qualifies.
  std::size_t minLength = 20;
  int level = 1;
  bool getOnly = true;
  std::set<std::string, std::less<>> methods;
};

Settings& settings() {
  static Settings s;
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII only; stored methods are uppercased, but the method given to ParseEncoding is compared
    // as is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// One zlib compressor for a format and level; reset between uses.
class Deflater {
 public:
  Deflater(Format format, int level) {
    // Adding 16 makes zlib write a gzip header and trailer; plain 15 gives the zlib wrapper used
    // for "deflate".
    int windowBits = format == Format::Gzip ? 15 + 16 : 15;
    // A failed start is recorded rather than thrown; callers check ok() before use.
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }
  void reset() { deflateReset(&z_); }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Compressors of the two common levels are kept and reused; others are made per use.
class DeflaterPool {
 public:
  struct Lease {
    std::unique_ptr<Deflater> d;
    DeflaterPool* home;  // null when the compressor is not pooled
    Lease(std::unique_ptr<Deflater> dd, DeflaterPool* h) : d(std::move(dd)), home(h) {}
    Lease(Lease&&) = default;
    // A moved-from Lease holds a null compressor, so only one Lease returns it.
    ~Lease() {
      if (home && d) home->give(std::move(d));
    }
  };

  static Lease take(Format format, int level) {
    DeflaterPool* pool = find(format, level);
    if (pool) {
      std::lock_guard lock(pool->mu_);
      if (!pool->free_.empty()) {
        auto d = std::move(pool->free_.back());
        pool->free_.pop_back();
        return {std::move(d), pool};
      }
    }
    // When the free list is empty a new compressor is made after the pool lock is released; it
    // still goes to the pool later.
    return {std::make_unique<Deflater>(format, level), pool};
  }

 private:
  static DeflaterPool* find(Format format, int level) {
    static std::array<DeflaterPool, 4> pools;  // gzip 1, gzip 9, zlib 1, zlib 9
    if (level != 1 && level != 9) return nullptr;
    // Gzip 1 is slot 0, gzip 9 slot 1, zlib 1 slot 2, zlib 9 slot 3.
    return &pools[(format == Format::Gzip ? 0 : 2) + (level == 9 ? 1 : 0)];
  }

  void give(std::unique_ptr<Deflater> d) {
    // Compressors that failed to start are dropped; others are reset so the next user begins a
    // fresh stream.
    if (!d->ok()) return;
    d->reset();
    std::lock_guard lock(mu_);
    free_.push_back(std::move(d));
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Deflater>> free_;
};

// Feeds `in` to the compressor, appending output to `out`; `finish` ends the stream.
Error feed(z_stream& z, std::string_view in, bool finish, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  for (;;) {
    std::size_t have = out.size();
    // Room is sized by deflateBound for the remaining input, at least 256 bytes, and unused space
    // is trimmed after each call.
    std::size_t room = std::max<std::size_t>(deflateBound(&z, z.avail_in), 256);
    out.resize(have + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&z, flush);
    out.resize(have + room - z.avail_out);
    if (rc == Z_STREAM_END) return {};
    // Z_BUF_ERROR only means no progress this round, so the loop continues; when finishing it runs
    // until Z_STREAM_END.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Error(z.msg ? z.msg : "compression failed");
    if (!finish && z.avail_in == 0) return {};
  }
}

Error compress(Format format, int level, std::string_view content, std::string& out) {
  auto lease = DeflaterPool::take(format, level);
  // On this failure out keeps its earlier contents.
  if (!lease.d->ok()) return Error("compression could not start");
  out.clear();
  return feed(lease.d->stream(), content, true, out);
}

bool parseQ(std::string_view s, double& q) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), q);
  // The whole text must be a number: "+0.5" passes, "0.5x" and "" fail.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

void InitGzip(int minLength, int compressLevel, const std::vector<std::string>& methods) {
  Settings s;
  if (minLength >= 0) s.minLength = static_cast<std::size_t>(minLength);
  // Out-of-range levels fall back to 1, e.g. 12 gives 1; a negative minLength keeps 20.
  s.level = compressLevel < 0 || compressLevel > 9 ? 1 : compressLevel;
  // With no methods or only "get" in any case, exactly "GET" qualifies.
  s.getOnly = methods.empty() || (methods.size() == 1 && upper(methods[0]) == "GET");
  for (const auto& m : methods) s.methods.insert(upper(m));
  settings() = std::move(s);
}

std::string_view ParseEncoding(std::string_view method, std::string_view acceptEncoding) {
  const Settings& s = settings();
  if (s.getOnly ? method != "GET" : !s.methods.contains(method)) return {};
  return parseEncoding(acceptEncoding);
}

std::string_view parseEncoding(std::string_view acceptEncoding) {
  std::string_view best;
  double bestQ = 0;
  while (true) {
    std::size_t comma = acceptEncoding.find(',');
    std::string_view piece = trimSpace(acceptEncoding.substr(0, comma));
    if (!piece.empty()) {
      std::size_t semi = piece.find(';');
      const Encoder* enc = findEncoder(piece.substr(0, semi));
      // A token without parameters wins at once, so "deflate;q=0.5, gzip" gives "gzip"; unknown
      // tokens such as "br" are skipped, and matching is case-sensitive.
      if (enc && semi == std::string_view::npos) return enc->name;
      if (enc) {
        std::string_view param = piece.substr(semi + 1);
        // A piece with more than one parameter is ignored.
        if (param.find(';') == std::string_view::npos) {
          // "q=" is removed wherever it occurs; what is left must be a number.
          std::string value;
          for (std::size_t i = 0; i < param.size();) {
            // "q=0.8" leaves "0.8", and so does "q=q=0.8".
            if (param.substr(i, 2) == "q=") {
              i += 2;
            } else {
              value.push_back(param[i++]);
            }
          }
          double q = 0;
          if (!parseQ(value, q)) q = 0;
          // A q of 0 or unparsable never wins and ties keep the earlier token: "gzip;q=0.5,
          // deflate;q=0.8" gives "deflate".
          if (q != 0 && q > bestQ) {
            bestQ = q;
            best = enc->name;
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    acceptEncoding.remove_prefix(comma + 1);
  }
  return best;
}

WriteResult WriteBody(std::string_view encoding, std::string& out, std::string_view content) {
  const Settings& s = settings();
  const Encoder* enc = encoding.empty() ? nullptr : findEncoder(encoding);
  // Unknown or identity encodings and content shorter than minLength are copied, returning a
  // default WriteResult.
  if (!enc || enc->name.empty() || content.size() < s.minLength) {
    out.assign(content);
    return {};
  }
  // The result carries true and the encoding name before compressing, so both are returned even
  // when compression fails.
  WriteResult r{true, enc->name, {}};
  r.error = compress(enc->format, s.level, content, out);
  return r;
}

WriteResult WriteFile(std::string_view encoding, std::string& out, std::istream& file) {
  const Encoder* enc = encoding.empty() ? nullptr : findEncoder(encoding);
  out.clear();
  std::array<char, 64 * 1024> chunk;
  if (!enc || enc->name.empty()) {
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) out.append(chunk.data(), file.gcount());
    return {};
  }
  WriteResult r{true, enc->name, {}};
  // Files are always compressed at level 9, with no minimum length.
  auto lease = DeflaterPool::take(enc->format, 9);
  if (!lease.d->ok()) {
    r.error = Error("compression could not start");
    return r;
  }
  while (!r.error) {
    file.read(chunk.data(), chunk.size());
    std::streamsize n = file.gcount();
    // A short read ends the stream; a file of exactly 64 KiB multiples ends with an empty read
    // that still finishes it.
    bool last = !file;
    r.error = feed(lease.d->stream(), std::string_view(chunk.data(), static_cast<std::size_t>(n)), last, out);
    if (last) break;
  }
  return r;
}

}  // namespace tavro::context
