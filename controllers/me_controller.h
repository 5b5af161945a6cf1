#pragma once
// The start page of the administrator area.
#include <boost/describe/class.hpp>

#include "controllers/admin_controller.h"

namespace controllers {

class MeController : public AdminController {
 public:
  // GET /me.
  void Default();

  BOOST_DESCRIBE_CLASS(MeController, (AdminController), (Default), (), ())
};

}  // namespace controllers
