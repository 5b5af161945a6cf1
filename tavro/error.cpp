/*
 * Builds and serves error responses. ErrorMaps maps a code text to a page writer, and
 * registerDefaultErrorHandler fills the built-in codes that are still empty. exception looks a
 * code up, falling back to 503 and then 500, and sends its status before the page. recoverPanic is
 * called from the dispatch's catch blocks. It classifies the failure in flight and lets the stop
 * value pass. A failure whose text is a table key gets that page. Anything else is a crash: it is
 * logged with a stack, then shown through showErr or answered with a bare 500.
 */
#include "tavro/error.h"

#include <boost/stacktrace.hpp>

#include <charconv>
#include <string>
#include <vector>

#include "tavro/base/sprintf.h"
#include "tavro/config.h"
#include "tavro/http/responses.h"
#include "tavro/http/status.h"
#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"

namespace tavro {

// std::less<> makes lookups transparent, so exception and recoverPanic search with a string_view
// or plain text without building a std::string.
std::map<std::string, errorInfo, std::less<>> ErrorMaps;

namespace {

// responseError joins these fragments in this order: head, title, style, the title again as the
// heading, content, foot, version, end.
constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />
<title>)";

constexpr std::string_view kPageStyle = R"(</title>
<style type="text/css">
* { margin: 0; padding: 0; }
body { background-color: #EFEFEF; font: .9em "Lucida Sans Unicode", "Lucida Grande", sans-serif; }
#wrapper { width: 600px; margin: 40px auto 0; text-align: center; box-shadow: 5px 5px 10px rgba(0, 0, 0, 0.3); }
#wrapper h1 { color: #FFF; text-align: center; margin-bottom: 20px; }
#container { width: 600px; padding-bottom: 15px; background-color: #FFFFFF; }
.navtop { height: 40px; background-color: #24B2EB; padding: 13px; }
.content { padding: 10px 10px 25px; background: #FFFFFF; color: #333; }
a.button { color: white; padding: 15px 20px; text-shadow: 1px 1px 0 #00A5FF; font-weight: bold; text-align: center; border: 1px solid #24B2EB; margin: 0px 200px; clear: both; background-color: #24B2EB; border-radius: 100px; text-decoration: none; }
a.button:hover { text-decoration: none; background-color: #24B2EB; }
</style>
</head>
<body>
<div id="wrapper">
<div id="container">
<div class="navtop">
<h1>)";

constexpr std::string_view kPageContent = R"(</h1>
</div>
<div class="content">
)";

constexpr std::string_view kPageFoot = R"(
<a href="/" title="Home" class="button">Go Home</a><br />
<br>Powered by tavro )";

constexpr std::string_view kPageEnd = R"(
</div>
</div>
</div>
</body>
</html>
)";

// code stays text because it is the ErrorMaps key; content is inserted into the page as HTML,
// unescaped.
struct BuiltinPage {
  const char* code;
  const char* content;
};

// The built-in pages: code text and content (HTML); the title is the code's reason phrase.
constexpr BuiltinPage kBuiltinPages[] = {
    {"401",
     "<br>The page you have requested can't be authorized.<br>Perhaps you are here because:<br><br><ul><br>"
     "The credentials you supplied are incorrect<br>There are errors in the website address</ul>"},
    {"402",
     "<br>The page you have requested Payment Required.<br>Perhaps you are here because:<br><br><ul><br>"
     "The credentials you supplied are incorrect<br>There are errors in the website address</ul>"},
    {"403",
     "<br>The page you have requested is forbidden.<br>Perhaps you are here because:<br><br><ul><br>"
     "Your address may be blocked<br>The site may be disabled<br>You need to log in</ul>"},
    {"404",
     "<br>The page you have requested has flown the coop.<br>Perhaps you are here because:<br><br><ul><br>"
     "The page has moved<br>The page no longer exists<br>You were looking for your puppy and got lost<br>"
     "You like 404 pages</ul>"},
    {"405",
     "<br>The method you have requested Not Allowed.<br>Perhaps you are here because:<br><br><ul><br>"
     "The method specified in the Request-Line is not allowed for the resource identified by the "
     "Request-URI<br>The response MUST include an Allow header containing a list of valid methods for the "
     "requested resource.</ul>"},
    {"417",
     "<br>The page you have requested is forbidden.<br>Perhaps you are here because:<br><br><ul><br>"
     "expected XSRF not found</ul>"},
    {"422",
     "<br>The page you have requested is forbidden.<br>Perhaps you are here because:<br><br><ul><br>"
     "'_xsrf' argument missing from POST</ul>"},
    {"500",
     "<br>The page you have requested is down right now.<br><br><ul><br>Please try again later and report "
     "the error to the website administrator<br></ul>"},
    {"501",
     "<br>The page you have requested is Not Implemented.<br><br><ul><br>Please try again later and report "
     "the error to the website administrator<br></ul>"},
    {"502",
     "<br>The page you have requested is down right now.<br><br><ul><br>The server, while acting as a "
     "gateway or proxy, received an invalid response from the upstream server it accessed in attempting "
     "to fulfill the request.<br>Please try again later and report the error to the website "
     "administrator<br></ul>"},
    {"503",
     "<br>The page you have requested is unavailable.<br>Perhaps you are here because:<br><br><ul><br><br>"
     "The page is overloaded<br>Please try again later.</ul>"},
    {"504",
     "<br>The page you have requested is unavailable<br>Perhaps you are here because:<br><br><ul><br><br>"
     "The server, while acting as a gateway or proxy, did not receive a timely response from the upstream "
     "server specified by the URI.<br>Please try again later.</ul>"},
};

// The code text as a number; 200 when it is not one (as for Abort).
int codeNumber(std::string_view code) {
  // Example: "404" gives 404. "404x" stops before 'x', so p falls short of the end and 200 is
  // returned, as it is for a key such as "dberror".
  int n = 0;
  auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
  if (ec != std::errc() || p != code.data() + code.size()) return 200;
  return n;
}

// The printed text of the failure being handled, and whether it is the stop value.
struct Failure {
  bool stop = false;
  std::string text;
  const boost::stacktrace::stacktrace* raisedAt = nullptr;
};

// Rethrowing lets each catch clause sort the failure by its type. AbortStop must come before
// std::exception, which it derives from; otherwise the stop value would read as a crash with the
// text "User stop run".
Failure currentFailure(const std::exception_ptr& ep) {
  Failure f;
  try {
    std::rethrow_exception(ep);
  } catch (const AbortStop&) {
    f.stop = true;
  } catch (const context::Panic& p) {
    f.text = p.what();
    f.raisedAt = &p.Stack();  // the exception object lives as long as the caller's pointer
  } catch (const Error& e) {
    f.text = e.message();
  } catch (const std::exception& e) {
    f.text = e.what();
  } catch (const std::string& s) {
    f.text = s;
  } catch (const char* s) {
    // A thrown null char pointer gives empty text rather than a string built from null.
    f.text = s ? s : "";
  } catch (...) {
    f.text = "unknown failure";
  }
  return f;
}

// One "file:line" per frame; frames without source positions show their function or address.
std::vector<std::string> frameLines(const boost::stacktrace::stacktrace& st) {
  std::vector<std::string> lines;
  lines.reserve(st.size());
  for (const auto& frame : st) {
    std::string file = frame.source_file();
    if (!file.empty()) {
      lines.push_back(file + ":" + std::to_string(frame.source_line()));
    } else {
      std::string name = frame.name();
      lines.push_back(name.empty() ? Sprintf("0x%x", reinterpret_cast<std::uintptr_t>(frame.address())) : name);
    }
  }
  return lines;
}

}  // namespace

void ErrorHandler(std::string code, ErrorHandlerFunc handler) {
  std::string method = code;
  // insert_or_assign replaces an existing entry, so a later call for the same code wins, even over
  // a built-in page.
  ErrorMaps.insert_or_assign(std::move(code), errorInfo{std::move(handler), std::move(method)});
}

Error registerDefaultErrorHandler() {
  for (const BuiltinPage& page : kBuiltinPages) {
    // A page entered through ErrorHandler before this hook runs is kept, and only missing codes
    // get the built-in page.
    if (ErrorMaps.find(page.code) != ErrorMaps.end()) continue;
    int code = codeNumber(page.code);
    std::string_view content = page.content;
    // The lambda holds the number and a view of the page text, which is a string literal in the
    // static table, so the view stays valid. For "404" the page is titled StatusText(404).
    ErrorMaps.emplace(page.code, errorInfo{[code, content](http::ResponseWriter& rw, http::Request& r) {
                                             responseError(rw, r, code, content);
                                           },
                                           page.code});
  }
  return {};
}

void responseError(http::ResponseWriter& rw, http::Request&, int errCode, std::string_view errContent) {
  std::string_view title = http::StatusText(errCode);
  std::string page;
  // 2600 roughly covers the fixed fragments so the appends below need not reallocate; the figure
  // affects only capacity, not output.
  page.reserve(2600 + errContent.size());
  page += kPageHead;
  page += title;
  page += kPageStyle;
  page += title;
  page += kPageContent;
  page += errContent;
  page += kPageFoot;
  page += kTavroVersion;
  page += kPageEnd;
  // A page that cannot be written (the client is gone) is nothing more to worry about.
  (void)rw.Write(page);
}

void executeError(const errorInfo& err, context::Context& ctx, int code) {
  // The status goes first because ErrorHandlerFunc writers expect it to be sent already. With an
  // empty handler only the status goes out.
  ctx.ResponseWriter.WriteHeader(code);
  if (err.handler) err.handler(ctx.ResponseWriter, *ctx.Request);
}

void exception(std::string_view errCode, context::Context& ctx) {
  // Example: "418" with no page falls to "503" and is answered with status 503 and the 503 page.
  // The status always comes from the key found, via codeNumber, so a non-numeric key is sent with
  // 200.
  for (std::string_view candidate : {errCode, std::string_view("503"), std::string_view("500")}) {
    auto it = ErrorMaps.find(candidate);
    if (it != ErrorMaps.end()) {
      executeError(it->second, ctx, codeNumber(candidate));
      return;
    }
  }
  // Only reachable before the built-in pages were registered.
  ctx.ResponseWriter.WriteHeader(500);
}

void recoverPanic(context::Context& ctx) {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return;
  Failure failure = currentFailure(ep);
  if (failure.stop) return;
  // Rethrowing the same exception_ptr keeps the failure's original type for whatever catches
  // outside the dispatch.
  if (!BConfig.RecoverPanic) std::rethrow_exception(ep);
  // A handler that throws text equal to a key, such as std::string("404") or an Error whose
  // message is "404", gets that page. With EnableErrorsShow off, the same throw takes the crash
  // path.
  if (BConfig.EnableErrorsShow && ErrorMaps.find(failure.text) != ErrorMaps.end()) {
    exception(failure.text, ctx);
    return;
  }

  // A crash. Text failures raised through the framework carry the stack of their raise; for
  // others the frames from here outwards are all that is left.
  boost::stacktrace::stacktrace here(1, 64);
  // raisedAt points into the exception object, which ep keeps alive until this function returns.
  const boost::stacktrace::stacktrace& st = failure.raisedAt ? *failure.raisedAt : here;
  // Both may carry request data: escaped so they cannot drive the operator's terminal.
  logs::Critical("the request url is ", logs::EscapeControls(ctx.Request ? ctx.Input.URL() : std::string()));
  logs::Critical("Handler crashed with error", logs::EscapeControls(failure.text));
  std::string stack;
  // Each frame is logged as its own line and also joined with newlines into the text the
  // development page shows.
  for (const std::string& line : frameLines(st)) {
    logs::Critical(line);
    stack += line;
    stack += '\n';
  }
  // Both settings must hold; any other run mode gets the bare 500, even with EnableErrorsRender
  // on.
  if (BConfig.RunMode == "dev" && BConfig.EnableErrorsRender) {
    showErr(failure.text, ctx, stack);
    return;
  }
  // Outside development the client learns only that the request failed.
  ctx.ResponseWriter.WriteHeader(500);
}

void showErr(std::string_view err, context::Context& ctx, std::string_view stack) {
  // Keeps a status already set on the output, such as 403, and falls back to 500 only when it is
  // 0.
  int status = ctx.Output.Status != 0 ? ctx.Output.Status : 500;
  ctx.ResponseWriter.WriteHeader(status);
  std::string page;
  page.reserve(2048 + stack.size());
  page += R"(<!DOCTYPE html>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />
<title>tavro application error</title>
<style>
html, body, body * { padding: 0; margin: 0; }
#header { background: #ffd; border-bottom: 2px solid #A31515; padding: 20px 10px; }
#header h2 { }
#footer { border-top: 1px solid #aaa; font-size: 12px; color: green; padding: 5px 10px; }
table { margin: 10px 0; }
.label { text-align: right; color: #888; padding-right: 10px; }
#content { padding: 10px; }
#content h3 { font-weight: bold; color: red; font-size: 13px; }
pre { font-size: 12px; }
</style>
</head>
<body>
<div id="header">
<h2>)";
  // Everything taken from configuration, the failure or the request is HTML-escaped, since failure
  // text and URLs may carry request data into the page.
  page += http::HTMLEscape(BConfig.AppName);
  page += ":";
  page += http::HTMLEscape(err);
  page += R"(</h2>
</div>
<div id="content">
<table>
<tr><td class="label">Request Method: </td><td>)";
  // Without a request, the method, URL and address print empty.
  page += http::HTMLEscape(ctx.Request ? std::string_view(ctx.Request->Method) : std::string_view());
  page += R"(</td></tr>
<tr><td class="label">Request URL: </td><td>)";
  page += http::HTMLEscape(ctx.Request ? std::string_view(ctx.Request->RequestURI) : std::string_view());
  page += R"(</td></tr>
<tr><td class="label">RemoteAddr: </td><td>)";
  page += http::HTMLEscape(ctx.Request ? ctx.Input.IP() : std::string());
  page += R"(</td></tr>
</table>
<h3>Stack</h3>
<pre>)";
  page += http::HTMLEscape(stack);
  page += R"(</pre>
</div>
<div id="footer">
<p>tavro )";
  page += kTavroVersion;
  page += R"( (tavro framework)</p>
<p>built with )";
  // Shows the language standard value and the compiler version string the server was built with.
  page += http::HTMLEscape(Sprintf("C++ %d, compiler %s", static_cast<long>(__cplusplus), __VERSION__));
  page += R"(</p>
</div>
</body>
</html>
)";
  (void)ctx.ResponseWriter.Write(page);
}

}  // namespace tavro
