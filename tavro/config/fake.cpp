// The stand-in configuration used when no configuration file exists.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "tavro/config/config.h"
#include "tavro/config/convert.h"

namespace tavro::config {
namespace {

// Keeps every value in one flat map keyed by the lower-cased key, so "A::B" and "a::b" are one
// entry and no section is resolved.
class FakeConfigContainer : public Configer {
 public:
  std::string String(std::string_view key) const override {
    std::shared_lock lock(mu_);
    auto it = data_.find(ToLower(key));
    return it == data_.end() ? std::string() : it->second;
  }
  // Splits without holding the lock, since String takes it itself; "a;;b;" gives "a", "", "b" and
  // "".
  std::vector<std::string> Strings(std::string_view key) const override {
    std::string v = String(key);
    std::vector<std::string> out;
    if (v.empty()) return out;
    size_t start = 0;
    while (true) {
      size_t sep = v.find(';', start);
      out.push_back(v.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    return out;
  }
  // The temporary returned by String lives until the end of the full expression, so the view
  // ParseBool receives stays valid; an absent key gives "" and fails.
  Result<bool> Bool(std::string_view key) const override { return ParseBool(std::string_view(String(key))); }
  // Int and Int64 differ only in the function name shown in the error.
  Result<int64_t> Int(std::string_view key) const override { return ParseInt(String(key), "strconv.Atoi"); }
  Result<int64_t> Int64(std::string_view key) const override { return ParseInt(String(key)); }
  Result<double> Float(std::string_view key) const override { return ParseFloat(String(key)); }
  // Returns the stored text as a JSON string; only an absent key fails.
  Result<nlohmann::json> DIY(std::string_view key) const override {
    std::shared_lock lock(mu_);
    auto it = data_.find(ToLower(key));
    if (it == data_.end()) return Error("key not find");
    return nlohmann::json(it->second);
  }
  Result<std::map<std::string, std::string>> GetSection(std::string_view) const override {
    return Error("not implement in the fakeConfigContainer");
  }
  Error SaveConfigFile(const std::string&) const override {
    return Error("not implement in the fakeConfigContainer");
  }
  // Takes mu_ exclusively, while the lookups share it.
  Error Set(std::string_view key, std::string_view value) override {
    std::unique_lock lock(mu_);
    data_[ToLower(key)] = std::string(value);
    return {};
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> data_;
};

}  // namespace

ConfigerPtr NewFakeConfig() { return std::make_shared<FakeConfigContainer>(); }

}  // namespace tavro::config
