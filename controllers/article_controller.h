#pragma once
// Article administration: write, change and delete articles, list the drafts.
#include <boost/describe/class.hpp>

#include "controllers/admin_controller.h"

namespace controllers {

class ArticleController : public AdminController {
 public:
  // GET /me/article/draft: the articles with status 0.
  void Draft();
  // GET /me/article/add: the empty article form.
  void Add();
  // POST /me/article/add: creates an article from the form.
  void DoAdd();
  // GET /me/article/edit?id=N: the form for an article.
  void Edit();
  // POST /me/article/edit: changes an article.
  void DoEdit();
  // GET /me/article/del?id=N: deletes an article.
  void Del();

  BOOST_DESCRIBE_CLASS(ArticleController, (AdminController), (Draft, Add, DoAdd, Edit, DoEdit, Del), (), ())
};

}  // namespace controllers
