// The replicas of the blog's database, from the db_replica* settings.
#include "g/replicas.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "g/g.h"
#include "tavro/logs/log.h"
#include "tavro/orm/orm.h"

namespace g {

namespace {

// Used when db_replica_max_lag is empty.
constexpr int64_t kDefaultMaxLag = 5;

bool ValidPort(std::string_view port) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // Parsing into unsigned rejects a sign, the end check rejects "3306x", and the range rejects "0"
  // and "70000".
  return !port.empty() && ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != ':') return false;
  return true;
}

}  // namespace

tavro::Result<std::vector<ReplicaAddress>> ParseReplicaList(std::string_view list, std::string_view defaultPort) {
  std::vector<ReplicaAddress> out;
  size_t i = 0;
  while (i < list.size()) {
    // Runs of commas and blanks all separate entries, so no entry is ever empty and
    // `entry.front()` is safe.
    if (list[i] == ',' || std::isspace(static_cast<unsigned char>(list[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < list.size() && list[end] != ',' && !std::isspace(static_cast<unsigned char>(list[end]))) ++end;
    std::string_view entry = list.substr(i, end - i);
    i = end;
    ReplicaAddress a;
    std::string_view port;
    if (entry.front() == '[') {
      size_t close = entry.find(']');
      if (close == std::string_view::npos) return tavro::Error(fmt::format("`{}` has no closing bracket", entry));
      a.host = std::string(entry.substr(1, close - 1));
      std::string_view rest = entry.substr(close + 1);
      if (!rest.empty() && rest.front() != ':') return tavro::Error(fmt::format("`{}` is no host[:port]", entry));
      // "[::1]:3307" gives host "::1" and port "3307", while "[::1]" takes the default port.
      // "[::1]:" leaves an empty port that ValidPort rejects.
      port = rest.empty() ? defaultPort : rest.substr(1);
    } else {
      size_t colon = entry.find(':');
      // Two or more colons outside brackets are refused, so an unbracketed IPv6 address never
      // splits wrongly.
      if (colon != entry.rfind(':'))
        return tavro::Error(fmt::format("`{}`: write an IPv6 address in brackets, [address]:port", entry));
      a.host = std::string(entry.substr(0, colon));
      // "db" has no colon: substr(0, npos) takes the whole entry and the default port applies.
      port = colon == std::string_view::npos ? defaultPort : entry.substr(colon + 1);
    }
    // Catches "[]" and ":3307", whose host is empty.
    if (!ValidHost(a.host)) return tavro::Error(fmt::format("`{}` names no host", entry));
    if (!ValidPort(port)) return tavro::Error(fmt::format("`{}` has no port from 1 to 65535", entry));
    a.port = std::string(port);
    out.push_back(std::move(a));
  }
  return out;
}

tavro::Error RegisterReplicaDatabases(const PrimaryKeys& primary) {
  auto list = ParseReplicaList(Cfg->String("db_replicas"), primary.port);
  if (!list) return tavro::Error(fmt::format("db_replicas: {}", list.error().message()));
  if (list->empty()) return {};
  std::string user = Cfg->String("db_replica_user"), pass = Cfg->String("db_replica_pass"),
              name = Cfg->String("db_replica_name");
  // A user given without a password has none of its own: the primary's is not sent to it.
  if (user.empty()) {
    user = primary.user;
    if (pass.empty()) pass = primary.pass;
  }
  // The database name falls back on its own, independently of the user.
  if (name.empty()) name = primary.name;
  const std::string lagText = Cfg->String("db_replica_max_lag");
  int64_t maxLag = kDefaultMaxLag;
  if (!lagText.empty()) {
    auto [end, ec] = std::from_chars(lagText.data(), lagText.data() + lagText.size(), maxLag);
    // "5s" fails the end check and "-1" the sign check; 0 is accepted.
    if (ec != std::errc() || end != lagText.data() + lagText.size() || maxLag < 0)
      return tavro::Error(fmt::format("db_replica_max_lag is `{}`: give whole seconds, 0 or more", lagText));
  }
  std::vector<tavro::orm::ReplicaSource> sources;
  std::vector<std::string> labels;
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& a = (*list)[i];
    tavro::orm::ReplicaSource s;
    // Aliases are numbered from 1 in the order of the list.
    s.alias = fmt::format("replica{}", i + 1);
    // A replica that is gone should cost a read seconds at most before it is skipped.
    s.dataSource = DataSourceName(user, pass, a.host, a.port, name) + "&timeout=2s";
    // Every replica's pool gets the primary's idle and open limits.
    s.params = {static_cast<int>(primary.maxIdle), static_cast<int>(primary.maxOpen)};
    // Only a bracketed entry can leave a colon in the host, so the label puts the brackets back.
    s.label = a.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", a.host, a.port)
                                                    : fmt::format("{}:{}", a.host, a.port);
    labels.push_back(s.label);
    sources.push_back(std::move(s));
  }
  if (tavro::Error err = tavro::orm::RegisterReplicas("default", sources, std::chrono::seconds(maxLag)))
    return tavro::Error(fmt::format("db_replicas: {}", err.message()));
  tavro::logs::Info("public pages read from %d replica(s): %s (skipped when more than %d s behind)",
                    static_cast<int>(labels.size()), fmt::format("{}", fmt::join(labels, ", ")), maxLag);
  return {};
}

}  // namespace g
