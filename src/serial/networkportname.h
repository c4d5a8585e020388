#pragma once

#include <string>

// A port reached over the network instead of a local device: "rfc2217://HOST:PORT" speaks the
// Telnet COM-PORT option (the line settings travel to the server), "tcp://HOST:PORT" is a plain
// byte stream whose line is set up at the far end. HOST may be a name, an IPv4 address or an
// IPv6 address in brackets ("rfc2217://[::1]:2000").
struct NetworkPortName {
    enum class Kind { NONE, RFC2217, TCP };
    Kind kind = Kind::NONE;
    std::string host; // without the brackets of an IPv6 address
    std::string service; // the port number, as text
    // Why a name that starts with a network scheme cannot be used; empty when it can.
    std::string problem;

    // Kind::NONE for anything without one of the two schemes (a local device).
    static NetworkPortName Parse(const std::string& name);
    // "HOST:PORT" as a user reads it, the IPv6 brackets back in place.
    std::string Endpoint() const;
};

// Whether `name` names a network port (it has one of the schemes, even if the rest is wrong).
bool IsNetworkPortName(const std::string& name);
