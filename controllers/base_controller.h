#pragma once
// The blog's controller base: common page data (blog settings, the notice file, the
// administrator flag) for every request, and the small helpers the blog's controllers share.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "tavro/controller.h"
#include "util/paginator.h"

namespace controllers {

// Implemented by controllers that require a login; Prepare runs CheckLogin on them.
class Checker {
 public:
  virtual ~Checker() = default;
  virtual void CheckLogin() = 0;
};

class BaseController : public tavro::Controller {
 public:
  // True when the request carries a valid administrator login.
  bool IsAdmin = false;

  // Blog settings and the notice text into the data, the administrator flag from the cookies,
  // then the login check of a Checker.
  void Prepare() override;
  // Sets IsAdmin, and the "IsAdmin" data key when both login cookies are present.
  void AssignIsAdmin();
  // The parameter as a decimal integer; defaultVal when it is empty or not one.
  int64_t GetIntWithDefault(std::string_view paramKey, int64_t defaultVal) const;
  // A paginator over `nums` items, `per` a page, for this request, stored under "paginator".
  std::shared_ptr<util::paginator::Paginator> SetPaginator(int64_t per, int64_t nums);
  // Sets the "JsStorage" cookie to "<action>:::<key>[:::<values[0]>]", telling page scripts what
  // to do with their browser storage.
  void JsStorage(std::string_view action, std::string_view key, const std::vector<std::string>& values = {});

 protected:
  // Writes a plain-text reply (status 200 unless one is pending).
  void Reply(std::string_view text);
  // Whether the browser marks the request as sent by a page of another site (Sec-Fetch-Site,
  // else Origin against blog_url or the Host header; util::site::IsCrossSite), logging the
  // refusal. Actions that change data refuse such requests.
  bool FromAnotherSite() const;

  BOOST_DESCRIBE_CLASS(BaseController, (), (), (), ())
};

// Exact comparison of two secrets in time independent of where they differ.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace controllers

namespace controllers {

// Whether text fits a varchar(255) column of the blog's utf8 tables: at most 255 characters and
// none outside the Basic Multilingual Plane (which those tables cannot hold).
bool FitsTextColumn(std::string_view text);

}  // namespace controllers
