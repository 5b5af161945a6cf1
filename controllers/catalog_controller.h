#pragma once
// Catalog administration: create, change and delete catalogs, each with an optional image.
#include <boost/describe/class.hpp>

#include "controllers/admin_controller.h"
#include "models/models.h"
#include "tavro/base/error.h"

namespace controllers {

class CatalogController : public AdminController {
 public:
  // GET /me/catalog/add: the empty catalog form.
  void Add();
  // POST /me/catalog/add: creates a catalog; the image part "img" is required.
  void DoAdd();
  // GET /me/catalog/edit?id=N: the form for a catalog.
  void Edit();
  // POST /me/catalog/edit: changes catalog "catalog_id"; without a new image the old one stays.
  void DoEdit();
  // GET /me/catalog/del?id=N: deletes a catalog (its articles and image stay).
  void Del();

 private:
  // A catalog from the form fields, with the uploaded image saved under
  // static/uploads/usercontents/catalogs. With imgMust a missing or unsaved image is an error.
  tavro::Result<models::Catalog> extractCatalog(bool imgMust);

  BOOST_DESCRIBE_CLASS(CatalogController, (AdminController), (Add, DoAdd, Edit, DoEdit, Del), (), ())
};

}  // namespace controllers
