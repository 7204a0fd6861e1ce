#pragma once

#include "tests/update/FeedServer.h"

// TLS for the loopback feed servers. A certificate authority made for this test run signs the
// server certificate (for 127.0.0.1 and localhost); the framework's HTTP client in this test
// program trusts that authority besides the system's (TlsServer.cpp adds it to every request), so
// the checker speaks real TLS to a real server and checks its certificate as it would on the net.
namespace feedtest
{
    enum class Identity
    {
        trusted,     // signed by the test's authority
        untrusted    // signed by itself: every client refuses it
    };

    // The wrapper that makes a FeedServer an https server with the given certificate.
    FeedServer::Wrapper tls (Identity identity = Identity::trusted);
}
