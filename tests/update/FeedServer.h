#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace feedtest
{
    // One accepted connection, plain or inside TLS.
    class Connection
    {
    public:
        virtual ~Connection() = default;

        // The bytes read (at most size), 0 when the peer has closed its end, negative on an error.
        virtual int read (void* buffer, int size) = 0;
        virtual int write (const void* data, int size) = 0;

        // True when something can be read (or the peer has closed) within ms.
        virtual bool waitForData (int ms) = 0;
    };

    // A one-connection-at-a-time HTTP server on the loopback interface, run on its own thread, so
    // the checker's request travels through the real network stack and the framework's client.
    class FeedServer : private juce::Thread
    {
    public:
        // Answers one connection. The request (line and headers) has been read already; stop()
        // tells a handler that waits or trickles that the server is shutting down.
        using Handler = std::function<void (Connection& client, const juce::String& request,
                                            const std::function<bool()>& stop)>;

        // Makes the connection a handler talks through out of an accepted socket: plain by
        // default, TLS for an https server (tests/update/TlsServer.h). Null when the handshake fails.
        using Wrapper = std::function<std::unique_ptr<Connection> (juce::StreamingSocket& socket)>;

        explicit FeedServer (Handler handlerToUse, Wrapper wrapperToUse = {});
        ~FeedServer() override;

        int port() const { return listener.getBoundPort(); }

        // The address of the given path on this server, plain HTTP unless scheme says otherwise.
        juce::String address (const juce::String& path = "/updates/brinefall.json",
                              const juce::String& scheme = "http") const;

        int connectionCount() const { return connections.load(); }
        int requestCount() const { return requests.load(); }
        juce::String lastRequest() const;

        // A complete answer, optionally after a delay (the delay ends early when the client leaves).
        static Handler answer (int status, const juce::String& contentType, const juce::String& body,
                               int delayMs = 0);

        // A JSON feed served with status 200.
        static Handler feed (const juce::String& json, int delayMs = 0);

        // Headers exactly as given (status line included, blank line added), then the body; with
        // holdOpen the connection then stays open until the client leaves, as when a declared
        // length is still to come.
        static Handler raw (const juce::String& headers, const std::string& body, bool holdOpen = false);

        // Headers as raw takes them, the first half of the body, a pause of pauseMs (shorter if
        // the client leaves), the second half, and then the connection closes: with a declared
        // length beyond the body, a transfer that breaks off while the client is reading it.
        static Handler inTwoParts (const juce::String& headers, const std::string& body, int pauseMs);

        // Reads the request and never answers, holding the connection until the client leaves.
        static Handler silent();

        // Sends the given headers and then a body that never ends, bytes at a time every
        // intervalMs, until the client leaves.
        static Handler endless (const juce::String& headers, int bytes, int intervalMs);

        // Sends the headers of a body that never ends, then a few bytes at a time, fast enough that
        // the client never considers the transfer stalled.
        static Handler endlessTrickle();

        // Redirects the first count requests to location (by default the feed's own path), then
        // hands over. Location is not the first header, as with the usual servers: the framework's
        // client on Linux loses the first header of every response.
        static Handler redirectsThen (int count, Handler then, const juce::String& location = "/updates/brinefall.json",
                                      int status = 302);

    private:
        void run() override;

        Handler handler;
        Wrapper wrapper;
        juce::StreamingSocket listener;
        std::atomic<int> connections { 0 }, requests { 0 };
        juce::CriticalSection lock;
        juce::String request;
    };

    // A loopback port whose listener never completes a connection: its queue is full, so the
    // client's connection attempt waits unanswered until the client gives up.
    class UnansweredPort
    {
    public:
        UnansweredPort();
        ~UnansweredPort();

        juce::String address() const;

    private:
        int listener = -1;
        int port = 0;
        std::vector<int> fillers;
    };

    // Writes all of text to the connection; false when the peer has gone.
    bool send (Connection& connection, const juce::String& text);
    bool sendBytes (Connection& connection, const void* data, size_t size);

    // Waits for up to ms, returning early (true) when the peer has closed its end or stop() says so.
    bool waitWhileConnected (Connection& connection, int ms, const std::function<bool()>& stop);
}
