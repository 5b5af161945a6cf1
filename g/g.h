#pragma once
// The blog's own settings: the configuration handle, the database the mapper uses, the
// administrator and what every page shows. BindConfig runs once the framework has loaded the
// configuration; InitEnv once after the records and routes are registered, before Run.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/config/config.h"

namespace g {

// The application configuration, looked up in the run mode's section first.
extern std::shared_ptr<tavro::config::Configer> Cfg;

extern std::string RunMode;     // "runmode" of the file; exactly "dev" switches the statement log on
extern std::string RootName;    // administrator's name ("root_name")
extern std::string RootEmail;   // administrator's e-mail address ("root_email")
extern std::string RootPass;    // lower-case hex SHA-384 of "root_pass" (96 characters); never the password
extern std::string BlogTitle;   // "blog_title"
extern std::string BlogResume;  // "blog_resume"
extern std::string BlogLogo;    // "blog_logo"
// "blog_url": the blog's public address (scheme and host, maybe a path) for feeds, sitemaps and
// link previews; empty means each request's own scheme and host.
extern std::string BlogUrl;
// "feed_id_authority": the host name in the feeds' entry ids (tag URIs); empty means blog_url's
// host. A blog that moves to another host keeps the old name here, so readers see no entry anew.
extern std::string FeedIdAuthority;
// "allow_embedding": whether other sites may show the public pages in a frame; off unless set to
// a true value. The administrator's pages are never framed.
extern bool AllowEmbedding;
// "trusted_proxies": addresses of the reverse proxies whose X-Forwarded-For names the client
// (canonical texts); empty, the default, means every request's client is its peer.
extern std::vector<std::string> TrustedProxies;

// Uploaded images: "photo_max_side", the longest side they are stored with (default 2560);
// "photo_max_pixels", above which they are refused (default 50 million, all frames of an
// animation together); "photo_widths", the widths of the variants stored beside them when
// narrower than the image (default 480, 960, 1600).
extern int PhotoMaxSide;
extern int64_t PhotoMaxPixels;
extern std::vector<int> PhotoWidths;

// Binds Cfg to the framework's application configuration (tavro::AppConfig).
void BindConfig();

// Registers the "mysql" driver and the "default" alias from the db_* keys, switches the
// statement log on for runmode "dev" and reads the administrator and blog values. Returns one
// line saying what is wrong and how to fix it when the database keys are missing, the database
// cannot be reached or lacks the blog's tables, or when "trusted_proxies" holds something other
// than IP addresses; the other values are read in any case.
tavro::Error InitEnv();

// Fails, naming the setting, when root_name or root_pass is empty: with an empty password the
// login digest would be the digest of nothing, a public constant that anyone could send.
tavro::Error CheckAdministrator();

// Reads root_name, root_email, root_pass (as its digest), blog_title, blog_resume, blog_logo,
// blog_url, allow_embedding and the photo_* keys (a photo key that is not a positive whole number,
// or list of them, keeps its default).
void initCfg();

// Fails, naming the key, when a photo_* key is set to something other than a positive whole number
// (photo_widths: such numbers separated by commas).
tavro::Error CheckPhotoSettings();

// "user:pass@tcp(host:port)/name?charset=utf8&loc=Asia%2FChongqing", the pieces unescaped.
std::string DataSourceName(std::string_view user, std::string_view pass, std::string_view host,
                           std::string_view port, std::string_view name);

// Lower-case hexadecimal SHA-384 digest of the bytes of `text`.
std::string Sha384Hex(std::string_view text);

// Checks that every registered table answers a read of its columns on the alias's pool; the
// error names the first table that does not.
tavro::Error CheckSchema(std::string_view aliasName);

}  // namespace g
