#pragma once
// Where the stores' reads go. A controller of public pages holds a PublicPage and enters it for
// its request; reads through PublicReads() then go to a replica of the database (one per
// request, in turn) until the request writes, and to the primary after that. Without it (the
// administrator's pages, the API) every read goes to the primary.
#include <optional>

#include "tavro/orm/orm.h"

namespace models {

// The mapper handle for a read of the stores.
inline tavro::orm::Ormer PublicReads() { return tavro::orm::ReadOrm(); }

// A controller's member: its reads may go to a replica from Enter() until the controller ends
// with its request.
class PublicPage {
 public:
  PublicPage() = default;
  // The router copies controllers from the registered one: a copy starts outside any request.
  PublicPage(const PublicPage&) {}
  PublicPage& operator=(const PublicPage&) { return *this; }

  void Enter() {
    if (!scope_) scope_.emplace();
  }

 private:
  std::optional<tavro::orm::ReplicaReads> scope_;
};

}  // namespace models
