/*
 * Serves canned HTTP answers on a loopback port for update-feed tests. FeedServer's thread accepts
 * one client at a time and wraps it in a Connection, either plain or whatever the wrapper makes.
 * It reads and records the request headers, then hands the connection to a handler on that same
 * thread. The handlers that the static makers build write a response and use waitWhileConnected to
 * pause while noticing the client leaving or the server stopping. UnansweredPort instead makes a
 * listening port whose queue is full, so that further connection attempts go unanswered.
 */
#include "tests/update/FeedServer.h"

#include "tests/support/TestEnvironment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace feedtest
{
    namespace
    {
        juce::String statusText (int status)
        {
            // Reason phrases for the statuses the handlers send; any other code gets the generic
            // word "Status".
            switch (status)
            {
                case 200: return "OK";
                case 302: return "Found";
                case 404: return "Not Found";
                case 500: return "Internal Server Error";
                default:  return "Status";
            }
        }

        class PlainConnection : public Connection
        {
        public:
            explicit PlainConnection (juce::StreamingSocket& s) : socket (s) {}

            // false makes read return what has already arrived rather than block until size bytes
            // are in.
            int read (void* buffer, int size) override           { return socket.read (buffer, size, false); }
            int write (const void* data, int size) override      { return socket.write (data, size); }
            // waitUntilReady gives 1 when the socket is readable, 0 on a timeout and -1 on an
            // error; only 1 counts.
            bool waitForData (int ms) override                   { return socket.waitUntilReady (true, ms) == 1; }

        private:
            juce::StreamingSocket& socket;
        };

        // Reads up to the blank line that ends the request headers (or gives up after a while).
        juce::String readRequest (Connection& client)
        {
            juce::MemoryBlock received;
            // Five seconds in all, in waits of 50 ms; when it runs out, whatever has arrived so
            // far is returned.
            const auto giveUp = juce::Time::getMillisecondCounter() + 5000;

            while (juce::Time::getMillisecondCounter() < giveUp)
            {
                if (! client.waitForData (50))
                    continue;

                char buffer[1024];
                const auto n = client.read (buffer, (int) sizeof (buffer));

                // A closed or failed connection ends the read with what has arrived.
                if (n <= 0)
                    break;

                received.append (buffer, (size_t) n);

                // A request that does not begin like HTTP (a TLS handshake, say) has no blank line to wait for.
                if (! juce::CharacterFunctions::isLetter ((juce::juce_wchar) static_cast<const unsigned char*> (received.getData())[0])
                    || received.toString().contains ("\r\n\r\n"))
                    break;
            }

            return received.toString();
        }
    }

    bool sendBytes (Connection& connection, const void* data, size_t size)
    {
        size_t done = 0;

        // Writes may be partial, so it repeats from the first unsent byte; a result of 0 or less
        // means the connection failed.
        while (done < size)
        {
            const auto n = connection.write (static_cast<const char*> (data) + done, (int) (size - done));

            if (n <= 0)
                return false;

            done += (size_t) n;
        }

        return true;
    }

    bool send (Connection& connection, const juce::String& text)
    {
        // toStdString gives UTF-8, so the bytes sent match the UTF-8 length that answer declares
        // as Content-Length.
        const auto utf8 = text.toStdString();
        return sendBytes (connection, utf8.data(), utf8.size());
    }

    bool waitWhileConnected (Connection& connection, int ms, const std::function<bool()>& stop)
    {
        // Returns true when the handler should end (stop was asked for, or the client closed) and
        // false when the time passed with the client still connected; bytes the client sends in
        // the meantime are read one at a time and dropped.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
        {
            if (stop())
                return true;

            if (connection.waitForData (20))
            {
                char c;
                // Readable, yet nothing read, means the peer closed.
                if (connection.read (&c, 1) <= 0)
                    return true;
            }
        }

        return false;
    }

    FeedServer::FeedServer (Handler handlerToUse, Wrapper wrapperToUse)
        : juce::Thread ("feed test server"), handler (std::move (handlerToUse)), wrapper (std::move (wrapperToUse))
    {
        // Port 0 lets the system pick a free port, on loopback only; the listener is made before
        // the thread that uses it starts.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    FeedServer::~FeedServer()
    {
        // run checks threadShouldExit every 20 ms, and handlers get it as stop, so they end within
        // this wait.
        stopThread (10000);
    }

    juce::String FeedServer::address (const juce::String& path, const juce::String& scheme) const
    {
        return scheme + "://127.0.0.1:" + juce::String (port()) + path;
    }

    juce::String FeedServer::lastRequest() const
    {
        // request is written on the server thread, so both sides take the lock.
        const juce::ScopedLock sl (lock);
        return request;
    }

    void FeedServer::run()
    {
        const std::function<bool()> stop = [this] { return threadShouldExit(); };

        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            // client owns the socket and is declared before connection, which refers to it, so
            // connection is destroyed first and the socket closes after the handler returns.
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client == nullptr)
                continue;

            // Counted before wrapping, so a connection that the wrapper refuses adds to
            // connections but not to requests.
            ++connections;
            const auto connection = wrapper != nullptr ? wrapper (*client) : std::make_unique<PlainConnection> (*client);

            if (connection == nullptr)
                continue;

            const auto text = readRequest (*connection);

            {
                const juce::ScopedLock sl (lock);
                request = text;
            }

            ++requests;
            // The handler runs on this thread, so the next connection waits until it returns.
            handler (*connection, text, stop);
        }
    }

    FeedServer::Handler FeedServer::answer (int status, const juce::String& contentType,
                                            const juce::String& body, int delayMs)
    {
        return [=] (Connection& client, const juce::String&, const std::function<bool()>& stop)
        {
            // A client that leaves during the delay, or a server that stops, gets no answer at
            // all.
            if (delayMs > 0 && waitWhileConnected (client, delayMs, stop))
                return;

            // Connection: close tells the client that the body ends where the connection does.
            send (client, "HTTP/1.1 " + juce::String (status) + " " + statusText (status) + "\r\n"
                          "Content-Type: " + contentType + "\r\n"
                          "Content-Length: " + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\n"
                          "Connection: close\r\n\r\n" + body);
        };
    }

    FeedServer::Handler FeedServer::feed (const juce::String& json, int delayMs)
    {
        return answer (200, "application/json", json, delayMs);
    }

    FeedServer::Handler FeedServer::raw (const juce::String& headers, const std::string& body, bool holdOpen)
    {
        // headers come without the blank line that ends them; the body goes out as raw bytes, so
        // it may hold any bytes. With holdOpen the connection stays open, checked in 1 s waits,
        // until the client leaves or the server stops.
        return [=] (Connection& client, const juce::String&, const std::function<bool()>& stop)
        {
            if (send (client, headers + "\r\n\r\n") && sendBytes (client, body.data(), body.size()) && holdOpen)
                while (! waitWhileConnected (client, 1000, stop)) {}
        };
    }

    FeedServer::Handler FeedServer::inTwoParts (const juce::String& headers, const std::string& body, int pauseMs)
    {
        return [=] (Connection& client, const juce::String&, const std::function<bool()>& stop)
        {
            // The first half is the smaller one: an 11-byte body goes out as 5 bytes and then 6.
            const auto half = body.size() / 2;

            // The second half is sent only if the client is still there after the pause.
            if (send (client, headers + "\r\n\r\n") && sendBytes (client, body.data(), half)
                && ! waitWhileConnected (client, pauseMs, stop))
                sendBytes (client, body.data() + half, body.size() - half);
        };
    }

    FeedServer::Handler FeedServer::endless (const juce::String& headers, int bytes, int intervalMs)
    {
        return [=] (Connection& client, const juce::String&, const std::function<bool()>& stop)
        {
            // Opens a JSON object and a string that is never closed, so the body never parses as
            // complete.
            if (! send (client, headers + "\r\n\r\n{\"notes\":\""))
                return;

            const std::string chunk ((size_t) bytes, '~');

            // With an interval, a chunk follows each quiet wait; with none, chunks go out as fast
            // as the writes take them, with only stop checked in between.
            while (! (intervalMs > 0 ? waitWhileConnected (client, intervalMs, stop) : stop()))
                if (! sendBytes (client, chunk.data(), chunk.size()))
                    return;
        };
    }

    FeedServer::Handler FeedServer::silent()
    {
        return [] (Connection& client, const juce::String&, const std::function<bool()>& stop)
        {
            // Never answers; run has already read the request.
            while (! waitWhileConnected (client, 1000, stop)) {}
        };
    }

    FeedServer::Handler FeedServer::endlessTrickle()
    {
        // 64 bytes every 100 ms is well above any stall threshold a client applies; no length is
        // declared, so only the client's own bounds end it.
        return endless ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close", 64, 100);
    }

    FeedServer::Handler FeedServer::redirectsThen (int count, Handler then, const juce::String& location, int status)
    {
        // The count is shared by every copy of the handler and kept across connections; only the
        // server thread touches it.
        auto served = std::make_shared<int> (0);

        return [=] (Connection& client, const juce::String& request, const std::function<bool()>& stop)
        {
            // With a count of 2, the first two requests get redirects, and the third and later
            // ones go to then.
            if ((*served)++ < count)
                send (client, "HTTP/1.1 " + juce::String (status) + " Redirect\r\nContent-Length: 0\r\n"
                              "Location: " + location + "\r\nConnection: close\r\n\r\n");
            else
                then (client, request, stop);
        };
    }

    UnansweredPort::UnansweredPort()
    {
        // A plain socket, so its TCP state can be read with getsockopt.
        listener = ::socket (AF_INET, SOCK_STREAM, 0);

        sockaddr_in local {};
        local.sin_family = AF_INET;
        // sin_port stays 0, so bind picks a free port, which getsockname then reads back.
        local.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        socklen_t length = sizeof (local);

        // On any failure the constructor returns early, and no fillers are made.
        if (::bind (listener, (sockaddr*) &local, sizeof (local)) != 0
            || ::listen (listener, 0) != 0
            || ::getsockname (listener, (sockaddr*) &local, &length) != 0)
            return;

        port = ntohs (local.sin_port);

        // A backlog of 0 still queues one connection; a few more attempts that are never accepted
        // leave no room, and the kernel then drops further connection requests.
        for (int i = 0; i < 4; ++i)
        {
            // Nonblocking, so connect returns at once while the kernel completes the handshake.
            const auto filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect (filler, (sockaddr*) &local, sizeof (local));
            fillers.push_back (filler);
        }

        // The handshakes complete in the kernel; the queue is full once it holds more than its
        // backlog, which a listening socket reports in its TCP information.
        const auto queueIsFull = [this]
        {
            tcp_info info {};
            socklen_t size = sizeof (info);
            // On Linux a listening socket reports its accept-queue length in tcpi_unacked and its
            // backlog in tcpi_sacked.
            return ::getsockopt (listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked > info.tcpi_sacked;
        };

        // Polls every 5 ms for up to 5 s; the result is checked only by jassert, in debug builds.
        const auto full = testsupport::pollUntil (queueIsFull, 5000, 5);
        jassert (full);
        juce::ignoreUnused (full);
    }

    UnansweredPort::~UnansweredPort()
    {
        // The fillers are closed first, then the listener if it was created.
        for (auto filler : fillers)
            ::close (filler);

        if (listener >= 0)
            ::close (listener);
    }

    juce::String UnansweredPort::address() const
    {
        return "http://127.0.0.1:" + juce::String (port) + "/updates/brinefall.json";
    }
}
