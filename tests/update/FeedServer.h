#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

namespace feedtest
{
    // A one-connection-at-a-time HTTP server on the loopback interface, run on its own thread, so
    // the checker's request travels through the real network stack and the framework's client.
    class FeedServer : private juce::Thread
    {
    public:
        // Answers one connection. The request (line and headers) has been read already; stop()
        // tells a handler that waits or trickles that the server is shutting down.
        using Handler = std::function<void (juce::StreamingSocket& client,
                                            const juce::String& request,
                                            const std::function<bool()>& stop)>;

        explicit FeedServer (Handler handlerToUse);
        ~FeedServer() override;

        int port() const { return listener.getBoundPort(); }

        // The plain-HTTP address of the given path on this server.
        juce::String address (const juce::String& path = "/updates/brinefall.json") const;

        int requestCount() const { return requests.load(); }
        juce::String lastRequest() const;

        // A complete answer, optionally after a delay (the delay ends early when the client leaves).
        static Handler answer (int status, const juce::String& contentType, const juce::String& body,
                               int delayMs = 0);

        // A JSON feed served with status 200.
        static Handler feed (const juce::String& json, int delayMs = 0);

        // Reads the request and never answers, holding the connection until the client leaves.
        static Handler silent();

        // Sends the headers of a body that never ends, then a few bytes at a time, fast enough that
        // the client never considers the transfer stalled.
        static Handler endlessTrickle();

        // Redirects the first count requests back to the feed's own path, then hands over.
        static Handler redirectsThen (int count, Handler then);

    private:
        void run() override;

        Handler handler;
        juce::StreamingSocket listener;
        std::atomic<int> requests { 0 };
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

    // Writes all of text to the socket; false when the peer has gone.
    bool send (juce::StreamingSocket& socket, const juce::String& text);

    // Waits for up to ms, returning early (true) when the peer has closed its end or stop() says so.
    bool waitWhileConnected (juce::StreamingSocket& socket, int ms, const std::function<bool()>& stop);
}
