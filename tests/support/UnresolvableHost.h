#pragma once
// A host name whose lookup fails without a query on the network: each label
// is valid, so Qt hands it to getaddrinfo as it is, but together they are
// longer than the 253 characters a domain name can have, which the resolver
// refuses before it asks a name server. A name that merely does not exist
// (*.invalid) would be sent to the machine's name server on every run.
#include <string>

namespace testsupport {

inline std::string UnresolvableHost()
{
    const std::string label(60, 'x');
    return label + "." + label + "." + label + "." + label + "." + label + ".invalid";
}

} // namespace testsupport
