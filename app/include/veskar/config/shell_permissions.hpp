// The window "main"'s shell permission set: which of the shell's built-in
// operations ("plugin:{group}|{operation}" calls) its page may make, and the
// URL scopes of the HTTP client and the opener. It is compiled-in data,
// consulted on every built-in call; the program's own commands are not in it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// The build settings the shell's network and update operations rest on.
// kWebDomain: the only host the interface's HTTP client may reach (over
// HTTPS on the default port). kReleaseHost: where the release manifest lives.
// kUpdatePublicKey: the update-signing minisign public key (the text of its
// .pub file) in Base64; only its public half is ever part of the build.
extern const std::string_view kWebDomain;
extern const std::string_view kReleaseHost;
extern const std::string_view kUpdatePublicKey;

enum class PermissionScope { None, WebDomainHttps, OpenerUrl };

struct ShellPermission {
  std::string_view group;      // as the permission table groups it, e.g. "HTTP client"
  std::string_view operation;  // the call's name, e.g. "plugin:http|fetch"
  std::string_view window;     // the window pattern: always "main"
  PermissionScope scope;
};

// shell_permission_set returns the 109 granted operations, grouped.
std::span<const ShellPermission> shell_permission_set();

// find_shell_permission returns the entry granting |operation| to the
// window |window|, or null.
const ShellPermission* find_shell_permission(std::string_view window, std::string_view operation);

// check_shell_call accepts |operation| for |window| when the set grants it;
// otherwise "{operation} not allowed".
Status check_shell_call(std::string_view window, std::string_view operation);

// check_web_domain_url accepts |url| only when its parsed form has the
// scheme https, exactly the host |domain| (letter case aside), no user
// name or password and the default port (none, or 443); any path, query or
// fragment. A prefix match is never enough: "https://{domain}.evil.test/"
// and "https://{domain}@evil.test/" are other hosts. Refusal:
// "url not allowed on the configured scope: {url}".
Status check_web_domain_url(std::string_view url, std::string_view domain);

// check_opener_url accepts |url| when it begins with "mailto:", "tel:",
// "http://" or "https://" (in these letter cases); anything else, the empty
// URL and "file:" included, is refused with "Not allowed to open url {url}".
Status check_opener_url(std::string_view url);

}  // namespace veskar
