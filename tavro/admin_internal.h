#pragma once
// Pieces the monitor's source files share; not part of the framework's interface.
#include <string>
#include <string_view>

#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"
#include "tavro/tmpl/value.h"

namespace tavro::admin {

// Whether the monitor serves the request: its Host must be a loopback name or address (any port),
// AdminAddr's host or a name of AdminHosts (else 421), and a browser must not mark it as coming
// from another site through Sec-Fetch-Site or Origin (else 403). A refusal is written to w.
bool Admitted(http::ResponseWriter& w, const http::Request& r);

// Renders a page: the common frame around the page's "content" and "scripts" parts (template
// texts in HTML mode, so every inserted value is escaped). `data` gets the menu entries.
void WritePage(http::ResponseWriter& w, std::string_view content, std::string_view scripts, tmpl::Value data);
// Writes a plain-text answer.
void WriteText(http::ResponseWriter& w, int status, std::string_view text);

// Serves a file of the monitor's own assets ("/assets/..."); false when the path is none of them.
bool ServeAsset(http::ResponseWriter& w, http::Request& r, std::string_view path);
// The directory the npm packages of the pages were installed to.
std::string AssetsDir();

// The pages.
void Index(http::ResponseWriter& w, http::Request& r);
void QPS(http::ResponseWriter& w, http::Request& r);
void Prof(http::ResponseWriter& w, http::Request& r);
void Healthcheck(http::ResponseWriter& w, http::Request& r);
void Task(http::ResponseWriter& w, http::Request& r);
void ListConf(http::ResponseWriter& w, http::Request& r);
// Request, database and process figures in the plain-text exposition format.
void Metrics(http::ResponseWriter& w, http::Request& r);

}  // namespace tavro::admin
