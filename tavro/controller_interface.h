#pragma once
// The operations the dispatch drives on every controller; the controller base implements all
// fifteen and application controllers replace the ones they need.
#include <string>

#include "tavro/base/error.h"

namespace tavro {
namespace context {
class Context;
}

class ControllerInterface {
 public:
  virtual ~ControllerInterface() = default;
  // True when the XSRF check passes (a failure may also stop the handler).
  virtual bool CheckXSRFCookie() = 0;
  virtual void Delete() = 0;
  // Runs last for every request that reached the controller.
  virtual void Finish() = 0;
  virtual void Get() = 0;
  // Runs the function stored for `fnname` by Mapping; false when there is none.
  virtual bool HandlerFunc(const std::string& fnname) = 0;
  virtual void Head() = 0;
  // Binds the request context, the controller type's name, the action name and the
  // application's own controller object.
  virtual void Init(context::Context* ctx, const std::string& controllerName,
                    const std::string& actionName, ControllerInterface* app) = 0;
  virtual void Options() = 0;
  virtual void Patch() = 0;
  virtual void Post() = 0;
  // Runs before the action.
  virtual void Prepare() = 0;
  virtual void Put() = 0;
  // Renders the controller's template into the response; an error leaves it unwritten.
  virtual Error Render() = 0;
  virtual void URLMapping() = 0;
  // The XSRF token of the request, computed once.
  virtual std::string XSRFToken() = 0;
};

}  // namespace tavro
