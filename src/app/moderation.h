// Address ban requests: the text a user gives to "ban add -a" turned into the pattern the server
// matches against client addresses.
#pragma once

#include <string>

namespace orvane {

class OrvaneCmd;

// Accepted forms, with or without a leading "::ffff:":
//   an IPv6 address           type "address", the address itself
//   an IPv4 address           type "pattern", "(::ffff:)?" and the address
//   a.b or a.b.c              the subnets a.b.0.0/16 and a.b.c.0/24
//   a.b.c.d/16, a.b.c.d/24    type "subnet pattern", "(::ffff:)?", the kept groups and one
//                             "\..*" per dropped group
//   user/16, user/24          the subnet of a user's IPv4 address (user named as for umsg);
//                             type "user <request> subnet pattern"
// Anything else leaves `pattern` empty. The server reads the pattern as a regular expression;
// the optional group also matches addresses in IPv4-mapped IPv6 form.
struct BanRequest {
    // May ask the user to pick a user; fails with CommandError when the user has no address.
    BanRequest(OrvaneCmd& app, const std::string& request);

    std::string pattern;  // empty: not a valid request
    std::string type;
};

}  // namespace orvane
