/*
 * Splits a network port name into its kind, host and port. Parse matches the scheme regardless of
 * case, drops one trailing slash, then reads either a bracketed IPv6 host or everything before the
 * last colon, and checks the port with IsPortNumber. A bad name keeps its kind and gets a reason
 * in problem, so callers can tell a wrong network name from a local device. Endpoint rebuilds
 * HOST:PORT from the parsed fields.
 */
#include "networkportname.h"

#include <cctype>
#include <cstring>

namespace {

constexpr const char* RFC2217_SCHEME = "rfc2217://";
constexpr const char* TCP_SCHEME = "tcp://";

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

bool IsPortNumber(const std::string& text)
{
    // Five digits at most keeps stol in range; "99999" passes here and is refused by the range
    // test below.
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const long number = std::stol(text);
    return number >= 1 && number <= 65535;
}

} // namespace

bool IsNetworkPortName(const std::string& name)
{
    return StartsWithNoCase(name, RFC2217_SCHEME) || StartsWithNoCase(name, TCP_SCHEME);
}

NetworkPortName NetworkPortName::Parse(const std::string& name)
{
    NetworkPortName result;
    std::string rest;
    if (StartsWithNoCase(name, RFC2217_SCHEME)) {
        result.kind = Kind::RFC2217;
        rest = name.substr(std::strlen(RFC2217_SCHEME));
    } else if (StartsWithNoCase(name, TCP_SCHEME)) {
        result.kind = Kind::TCP;
        rest = name.substr(std::strlen(TCP_SCHEME));
    } else {
        return result;
    }
    // A trailing slash is what a copied URL often carries; nothing else may follow the port.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();

    size_t colon;
    // For "[::1]:2000", close is 4, the host is "::1", the colon is at 5 and the port is "2000".
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            result.problem = "the IPv6 address has no closing \"]\"";
            return result;
        }
        result.host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            result.problem = "the port number is missing (HOST:PORT)";
            return result;
        }
        colon = close + 1;
    } else {
        // The last colon splits, so an unbracketed "::1:2000" leaves colons in the host and is
        // refused below.
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            result.problem = "the port number is missing (HOST:PORT)";
            return result;
        }
        result.host = rest.substr(0, colon);
        if (result.host.find(':') != std::string::npos) {
            result.problem = "an IPv6 address goes in brackets ([::1]:PORT)";
            return result;
        }
    }
    result.service = rest.substr(colon + 1);
    if (result.host.empty())
        result.problem = "the host is missing (HOST:PORT)";
    else if (!IsPortNumber(result.service))
        result.problem = "the port must be a number from 1 to 65535";
    return result;
}

std::string NetworkPortName::Endpoint() const
{
    // After Parse, a colon in the host can only come from the bracketed form, so it marks an IPv6
    // address to bracket again.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + service;
}
