#pragma once
// The public search of the published articles.
#include <cstddef>

#include <boost/describe/class.hpp>

#include "controllers/base_controller.h"
#include "models/public_reads.h"

namespace controllers {

class SearchController : public BaseController {
 public:
  // GET /search?q=: the published articles matching every word of "q", most relevant first,
  // paged by "p"; each with its catalog, date and a snippet with the words marked. An empty
  // query shows the empty form; one longer than kMaxQueryChars answers 400 with the form.
  void Search();

  static constexpr std::size_t kMaxQueryChars = 100;

  // Visitors' searches read from a replica when there is one; the administrator's from the
  // primary, which has what they just saved.
  void Prepare() override;

 private:
  models::PublicPage publicPage_;

  BOOST_DESCRIBE_CLASS(SearchController, (BaseController), (Search), (), ())
};

}  // namespace controllers
