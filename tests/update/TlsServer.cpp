/*
 * Builds once per run an EC test authority, a server certificate it signs and a self-signed
 * stranger certificate, and keeps one OpenSSL server context for each identity. tls() returns a
 * FeedServer wrapper that runs the server side of a TLS handshake on each accepted socket with the
 * chosen context and hands back a TlsConnection. The authority's PEM path is published through
 * authorityFile. The curl_multi_add_handle wrapper at the end sets that path as CURLOPT_CAINFO on
 * each handle before passing it to libcurl.
 */
#include "tests/update/TlsServer.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>

namespace feedtest
{
    // Set once the authority exists; read by every request's thread.
    std::atomic<const char*> authorityFile { nullptr };

    namespace
    {
        // Each call makes a fresh P-256 key, and every certificate here uses one.
        EVP_PKEY* newKey() { return EVP_PKEY_Q_keygen (nullptr, nullptr, "EC", "P-256"); }

        // The context names issuer and subject so that extensions referring to the issuer can be
        // built. An extension that fails to parse is not added.
        void addExtension (X509* cert, X509* issuer, int nid, const char* value)
        {
            X509V3_CTX context;
            X509V3_set_ctx_nodb (&context);
            X509V3_set_ctx (&context, issuer, cert, nullptr, nullptr, 0);

            if (auto* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value))
            {
                X509_add_ext (cert, extension, -1);
                X509_EXTENSION_free (extension);
            }
        }

        // A certificate for key, named name, signed by issuerKey (issuer null: by itself).
        X509* newCertificate (EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool authority)
        {
            // The serial goes up with each certificate made, so the authority, server and stranger
            // certificates get 1, 2 and 3 in the order Authority's constructor makes them.
            static long serial = 1;
            auto* cert = X509_new();
            // The value 2 means X.509 version 3, which the extensions below need.
            X509_set_version (cert, 2);
            ASN1_INTEGER_set (X509_get_serialNumber (cert), serial++);
            // Valid from an hour before now to a day after, so a small clock difference does not
            // make the certificate not yet valid.
            X509_gmtime_adj (X509_getm_notBefore (cert), -3600);
            X509_gmtime_adj (X509_getm_notAfter (cert), 24 * 3600);
            X509_set_pubkey (cert, key);

            auto* subject = X509_get_subject_name (cert);
            X509_NAME_add_entry_by_txt (subject, "CN", MBSTRING_ASC, (const unsigned char*) name, -1, -1, 0);
            // With no issuer, the issuer name is the certificate's own subject, which makes it
            // self-signed. The same test picks the signer below and the signing key.
            X509_set_issuer_name (cert, issuer != nullptr ? X509_get_subject_name (issuer) : subject);

            auto* signer = issuer != nullptr ? issuer : cert;

            if (authority)
            {
                addExtension (cert, signer, NID_basic_constraints, "critical,CA:TRUE");
                addExtension (cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
            }
            else
            {
                addExtension (cert, signer, NID_basic_constraints, "critical,CA:FALSE");
                addExtension (cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
                addExtension (cert, signer, NID_ext_key_usage, "serverAuth");
            }

            X509_sign (cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
            return cert;
        }

        SSL_CTX* serverContext (X509* cert, EVP_PKEY* key)
        {
            auto* context = SSL_CTX_new (TLS_server_method());
            SSL_CTX_use_certificate (context, cert);
            SSL_CTX_use_PrivateKey (context, key);
            return context;
        }

        // Made once per test run; the authority's certificate is written to the temporary home.
        struct Authority
        {
            Authority()
            {
                auto* caKey = newKey();
                auto* ca = newCertificate (caKey, "Brinefall test authority", nullptr, nullptr, true);

                auto* serverKey = newKey();
                auto* server = newCertificate (serverKey, "127.0.0.1", ca, caKey, false);
                // trusted serves the chain from the authority. untrusted serves a certificate with
                // the same name but signed by itself, so checking the chain fails.
                trusted = serverContext (server, serverKey);

                auto* strangerKey = newKey();
                auto* stranger = newCertificate (strangerKey, "127.0.0.1", nullptr, nullptr, false);
                untrusted = serverContext (stranger, strangerKey);

                // The file holds only the authority's certificate, which is all a client needs to
                // verify the trusted server.
                file = juce::File::createTempFile (".pem");
                if (auto* out = BIO_new_file (file.getFullPathName().toRawUTF8(), "w"))
                {
                    PEM_write_bio_X509 (out, ca);
                    BIO_free (out);
                }

                // authorityFile points into path's buffer, which lives as long as the static
                // Authority. It is set only after the file has been written.
                path = file.getFullPathName().toStdString();
                authorityFile = path.c_str();

                // The contexts hold their own references to the server certificates and keys, so
                // freeing these leaves the contexts usable.
                for (auto* c : { ca, server, stranger })
                    X509_free (c);

                for (auto* k : { caKey, serverKey, strangerKey })
                    EVP_PKEY_free (k);
            }

            SSL_CTX* trusted = nullptr;
            SSL_CTX* untrusted = nullptr;
            juce::File file;
            std::string path;
        };

        Authority& authority()
        {
            // A function-local static: made on the first tls() call, and under C++11 rules only
            // once even if two threads call it.
            static Authority a;
            return a;
        }


        class TlsConnection : public Connection
        {
        public:
            TlsConnection (SSL* s, int f) : ssl (s), fd (f) {}
            ~TlsConnection() override { SSL_shutdown (ssl); SSL_free (ssl); }

            int read (void* buffer, int size) override       { return SSL_read (ssl, buffer, size); }
            int write (const void* data, int size) override  { return SSL_write (ssl, data, size); }

            // Bytes OpenSSL has already decrypted and buffered do not show on the socket, so
            // SSL_pending comes before poll. poll also reports readable when the peer closes.
            bool waitForData (int ms) override
            {
                if (SSL_pending (ssl) > 0)
                    return true;

                pollfd p { fd, POLLIN, 0 };
                return ::poll (&p, 1, ms) > 0;
            }

        private:
            SSL* ssl;
            int fd;
        };
    }

    FeedServer::Wrapper tls (Identity identity)
    {
        auto& a = authority();

        // A client that leaves in the middle of an endless body must not end this program.
        std::signal (SIGPIPE, SIG_IGN);
        auto* context = identity == Identity::trusted ? a.trusted : a.untrusted;

        return [context] (juce::StreamingSocket& socket) -> std::unique_ptr<Connection>
        {
            const auto fd = socket.getRawSocketHandle();

            // A client that never finishes the handshake must not hold the server's thread.
            timeval limit { 5, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));

            auto* ssl = SSL_new (context);
            SSL_set_fd (ssl, fd);

            // A failed handshake frees the SSL object without a shutdown and clears OpenSSL's
            // error queue, so no stale error reaches a later call on this thread. Null is the
            // Wrapper's answer for a failed handshake.
            if (SSL_accept (ssl) != 1)
            {
                SSL_free (ssl);
                ERR_clear_error();
                return nullptr;
            }

            // From here the TlsConnection owns ssl and shuts it down and frees it when destroyed.
            // The socket stays with the caller.
            return std::make_unique<TlsConnection> (ssl, fd);
        };
    }
}

// Every request the framework's HTTP client makes in this program trusts the test's authority too.
// The client's handle is not reachable from outside, so the call that registers it is wrapped.
extern "C" CURLMcode curl_multi_add_handle (CURLM* multi, CURL* easy)
{
    using Function = CURLMcode (*) (CURLM*, CURL*);
    // RTLD_NEXT finds the libcurl function this definition hides. It is looked up once.
    static const auto real = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, "curl_multi_add_handle"));

    // Before the authority exists, a handle passes through unchanged.
    if (const auto* file = feedtest::authorityFile.load())
        curl_easy_setopt (easy, CURLOPT_CAINFO, file);

    return real (multi, easy);
}
