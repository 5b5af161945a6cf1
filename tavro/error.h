#pragma once
// Error responses: the table of error pages keyed by code text, the answer through it
// (exception), and the recovery step that turns a stopped or crashed handler into a response.
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/context/context.h"
#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"

namespace tavro {

// The type of the stop value ErrAbort.
class AbortStop final : public std::exception {
 public:
  const char* what() const noexcept override { return "User stop run"; }
};

// The stop value: raised (`throw ErrAbort;`) after a handler has written its own response. The
// recovery step ignores it, so whatever was written stands.
inline const AbortStop ErrAbort{};

// Writes an error page for the request; the status has been sent already.
using ErrorHandlerFunc = std::function<void(http::ResponseWriter&, http::Request&)>;

struct errorInfo {
  ErrorHandlerFunc handler;
  std::string method;  // the code text it was entered under
};

// Code text ("404") to error page. Filled at start-up, read-only while serving.
extern std::map<std::string, errorInfo, std::less<>> ErrorMaps;

// The version text shown on error pages.
inline constexpr std::string_view kTavroVersion = "1.9.2";

// Enters (or replaces) the page for a code text. Start-up only.
void ErrorHandler(std::string code, ErrorHandlerFunc handler);

// Start-up step: enters the twelve built-in pages (401, 402, 403, 404, 405, 417, 422, 500, 501,
// 502, 503, 504) for the codes that have no page yet.
Error registerDefaultErrorHandler();

// Answers with the page of errCode, else of "503", else of "500", sending that code as status.
void exception(std::string_view errCode, context::Context& ctx);
// Sends `code` through the context's response wrapper, then runs the page's handler.
void executeError(const errorInfo& err, context::Context& ctx, int code);
// Writes the styled error page: the reason phrase of errCode as title, errContent as HTML.
// Sends no status of its own.
void responseError(http::ResponseWriter& rw, http::Request& r, int errCode, std::string_view errContent);

// The recovery step; call it from inside a catch block of the dispatch (it inspects the failure
// being handled, and does nothing when there is none). ErrAbort is ignored; with RecoverPanic
// off the failure is raised again; a failure whose text is an error-table key answers with that
// page when EnableErrorsShow is on; anything else is a crash: critical log lines with the call
// stack, then the development page in run mode "dev" (with EnableErrorsRender on), else status
// 500 with an empty body.
void recoverPanic(context::Context& ctx);

// Writes the development page for a crash: the pending status (500 when none), then the page.
void showErr(std::string_view err, context::Context& ctx, std::string_view stack);

}  // namespace tavro
