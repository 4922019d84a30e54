/*
 * Answers HTTP and HTTPS requests on two loopback sockets with canned routes, some of them slow,
 * cut short or untruthful on purpose. The constructor opens both sockets, makes the TLS context
 * and starts the Accept thread, which gives each connection a worker running Serve; that reads one
 * request, hands it to Respond and closes. m_mutex guards the release and waiting counts, the open
 * sockets, the stored files and the ALPN note, while m_changed wakes threads when the counts or
 * m_stopping change. Routes that wait take releases one by one through WaitForRelease, so a test
 * decides when they go on. Destruction has to wake blocked workers before it joins them.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// One accepted socket, with or without TLS on top. Its destructor closes the socket, so the worker
// that owns it must take the descriptor out of m_open first.
struct LoopbackHttpServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close(fd);
    }
    long Read(char* out, size_t n) { return ssl ? SSL_read(ssl, out, static_cast<int>(n)) : recv(fd, out, n, 0); }
    // Loops because one send may take only part of the data. False means the peer is gone or the
    // write failed, and routes with more to send stop there.
    bool Write(const std::string& data) {
        size_t at = 0;
        while (at < data.size()) {
            long n = ssl ? SSL_write(ssl, data.data() + at, static_cast<int>(data.size() - at))
                         : send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
};

namespace {

// Port 0 lets the kernel choose a free port, which getsockname then reads back. On failure it
// returns -1 and leaves *port as it was.
int Listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// A fresh key and a self-signed certificate for 127.0.0.1: no client that verifies trusts it.
SSL_CTX* SelfSignedContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to an hour ahead, so a small clock difference does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject makes it self-signed. Signing comes last because the signature
    // covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to the certificate and the key, so these are dropped
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// The first line whose name matches in any letter case wins, and an absent header gives an empty
// string. In "content-length: 5" the name takes 14 characters, the colon is at 14 and the value
// starts at 16.
std::string HeaderValue(const std::string& headers, const char* name) {
    size_t at = 0;
    size_t n = std::strlen(name);
    while (at < headers.size()) {
        size_t end = headers.find("\r\n", at);
        if (end == std::string::npos) end = headers.size();
        // A match proves that n characters are there, so at + n is at most the string's size,
        // where reading gives the terminating null.
        if (strncasecmp(headers.c_str() + at, name, n) == 0 && headers[at + n] == ':') {
            size_t v = at + n + 1;
            while (v < end && headers[v] == ' ') ++v;
            return headers.substr(v, end - v);
        }
        at = end + 2;
    }
    return "";
}

// Each line in extraHeaders must bring its own CRLF, as the blank line that ends the headers is
// added right after them.
std::string Response(const std::string& status, const std::string& extraHeaders, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    m_listen = Listen(&m_port);
    m_tlsListen = Listen(&m_tlsPort);
    m_tlsContext = SelfSignedContext();
    // Notes what the client offers and picks nothing: the handshake goes on without ALPN.
    SSL_CTX_set_alpn_select_cb(
        static_cast<SSL_CTX*>(m_tlsContext),
        [](SSL*, const unsigned char**, unsigned char*, const unsigned char* in, unsigned int inLength, void* self) {
            std::string offered;
            // Each protocol is a length byte followed by its name: 2 "h2" 8 "http/1.1" puts at on
            // 0, 3 and 12 and gives "h2,http/1.1".
            for (unsigned int at = 0; at < inLength; at += 1 + in[at]) {
                if (!offered.empty()) offered += ',';
                offered.append(reinterpret_cast<const char*>(in + at + 1), std::min<unsigned>(in[at], inLength - at - 1));
            }
            auto* server = static_cast<LoopbackHttpServer*>(self);
            std::lock_guard<std::mutex> lock(server->m_mutex);
            // Runs only when a client sends the ALPN extension, so a later client without it
            // leaves the earlier note in place.
            server->m_offeredAlpn = offered;
            return SSL_TLSEXT_ERR_NOACK;
        },
        this);
    m_acceptor = std::thread([this] { Accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_stopping = true;
    {
        // Taking the mutex after m_stopping is set means a worker in WaitForRelease either sees
        // the flag or is already asleep when notify_all comes. The shutdown ends reads and writes
        // that are blocked on a socket.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_open) shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // The acceptor goes first: it adds to m_workers, so only after this join can the vector be
    // walked without the mutex.
    m_acceptor.join();
    for (std::thread& t : m_workers) t.join();
    close(m_listen);
    close(m_tlsListen);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_tlsContext));
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string LoopbackHttpServer::TlsUrl(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(m_tlsPort) + path;
}

std::string LoopbackHttpServer::BigBody() {
    std::string body(kBigBody, 'a');
    for (int i = 0; i < kBigBody; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// Releases are counted, so one given before anybody waits is kept for the next waiter. All threads
// are woken, since WaitForWaiting sleeps on the same condition, but only n waiters get through.
void LoopbackHttpServer::Release(int n) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releases += n;
    }
    m_changed.notify_all();
}

int LoopbackHttpServer::Waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

bool LoopbackHttpServer::WaitForWaiting(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting >= n; });
}

// Takes one release, waiting for it if there is none. False means the server is stopping, and the
// caller should send nothing more.
bool LoopbackHttpServer::WaitForRelease() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_releases > 0 || m_stopping; });
    --m_waiting;
    if (m_stopping) return false;
    --m_releases;
    return true;
}

void LoopbackHttpServer::Accept() {
    while (!m_stopping) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_tlsListen, POLLIN, 0}};
        // The 20 ms limit lets the loop notice m_stopping when no client connects.
        if (poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // A client that stays silent for 10 seconds makes the read fail, which ends the
            // worker's wait.
            timeval timeout{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            if (i == 1) {
                c->ssl = SSL_new(static_cast<SSL_CTX*>(m_tlsContext));
                SSL_set_fd(c->ssl, fd);
            }
            // Held until the thread is stored, so the worker cannot erase its descriptor from
            // m_open before it has been inserted.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.insert(fd);
            m_workers.emplace_back([this, conn = c.release()] { Serve(std::unique_ptr<Connection>(conn)); });
        }
    }
}

void LoopbackHttpServer::Serve(std::unique_ptr<Connection> c) {
    // A client that hangs up makes writes fail with EPIPE, not end the test process (TLS writes go
    // without MSG_NOSIGNAL). The thread ends with the connection, so the mask needs no restoring.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    bool ready = !c->ssl || SSL_accept(c->ssl) == 1;
    std::string data;
    char chunk[65536];
    size_t headerEnd = std::string::npos;
    while (ready && headerEnd == std::string::npos) {
        long n = c->Read(chunk, sizeof chunk);
        if (n <= 0) break;
        data.append(chunk, static_cast<size_t>(n));
        headerEnd = data.find("\r\n\r\n");
    }
    if (headerEnd != std::string::npos) {
        size_t lineEnd = data.find("\r\n");
        std::string requestLine = data.substr(0, lineEnd);
        // Keeps the CRLF of the last header line but not the blank line; a request without headers
        // gives an empty string.
        std::string headers = data.substr(lineEnd + 2, headerEnd + 2 - (lineEnd + 2));
        // The reads above may already have brought in part of the body; the loop below fetches the
        // rest. Without a Content-Length, want is 0 and nothing more is read.
        std::string body = data.substr(headerEnd + 4);
        size_t want = std::strtoul(HeaderValue(headers, "Content-Length").c_str(), nullptr, 10);
        while (body.size() < want) {
            long n = c->Read(chunk, sizeof chunk);
            if (n <= 0) break;
            body.append(chunk, static_cast<size_t>(n));
        }
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the path
        // "/a".
        size_t space1 = requestLine.find(' '), space2 = requestLine.find(' ', space1 + 1);
        Respond(*c, requestLine.substr(0, space1), requestLine.substr(space1 + 1, space2 - space1 - 1), headers, body);
        // Counted after Respond returns, so a client may hold its whole answer a moment before
        // Served shows it.
        ++m_served;
    }
    if (c->ssl) SSL_shutdown(c->ssl);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erased before the connection closes, so the destructor cannot shut down a descriptor number
    // that has since been reused.
    m_open.erase(c->fd);
}

void LoopbackHttpServer::Respond(Connection& c, const std::string& method, const std::string& path,
                                 const std::string& headers, const std::string& body) {
    if (path == "/fixed") {
        c.Write(Response("200 OK", "X-Route: fixed\r\n", "hello loopback"));
    } else if (path.rfind("/echo", 0) == 0) {
        c.Write(Response("200 OK", "", method + " " + path + "\r\n" + headers + "\r\n" + body));
    } else if (path == "/dup") {
        c.Write(Response("200 OK", "X-Dup: first\r\nX-Dup: second\r\n", "dup"));
    } else if (path == "/empty") {
        c.Write(Response("200 OK", "", ""));
    } else if (path == "/held") {
        if (WaitForRelease()) c.Write(Response("200 OK", "", "held"));
    } else if (path == "/big") {
        c.Write(Response("200 OK", "", BigBody()));
    } else if (path == "/hostile") {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\nConnection: close\r\n\r\nsome bytes");
    } else if (path == "/cut" || path == "/stall") {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * kCutBody) +
                           "\r\nConnection: close\r\n\r\n";
        // Sends 500 of the 1000 bytes announced. Returning closes the connection, which is what
        // /stall puts off until a release.
        if (c.Write(head + BigBody().substr(0, kCutBody)) && path == "/stall") WaitForRelease();
    } else if (path == "/drip") {
        const std::string body = "drip";
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        // The headers travel with the first byte, and m_stopping is checked before each byte so
        // that shutdown waits for one delay at most.
        for (size_t i = 0; i < body.size() && !m_stopping; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_dripDelayMs.load()));
            if (!c.Write((i == 0 ? head : "") + body.substr(i, 1))) return;
        }
    } else if (path == "/cookie") {
        c.Write(Response("200 OK", "Set-Cookie: qv_session=s42; Path=/\r\n", "cookie"));
    } else if (path.rfind("/to/", 0) == 0) {
        c.Write(Response("302 Found", "Location: http://127.0.0.1:" + path.substr(4) + "/fixed\r\n", ""));
    } else if (path == "/ftp") {
        c.Write(Response("302 Found", "Location: ftp://127.0.0.1:" + std::to_string(m_port) + "/file\r\n", ""));
    } else if (path == "/slow") {
        if (!c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
        char size[16];
        // Chunk sizes are in hexadecimal: 1000 becomes "3e8".
        std::snprintf(size, sizeof size, "%x\r\n", kSlowChunk);
        // The first chunk goes at once, so a full answer takes three releases or three delays.
        // Chunk i is filled with the digit i, which shows a lost or swapped chunk.
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                if (int ms = m_chunkDelayMs.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                else if (!WaitForRelease())
                    return;
            }
            if (!c.Write(size + std::string(kSlowChunk, static_cast<char>('0' + i)) + "\r\n")) return;
        }
        c.Write("0\r\n\r\n");
    } else if (std::string file; path.rfind("/files/", 0) == 0 && Lookup(path.substr(7), &file)) {
        c.Write(Response("200 OK", "", file));
    } else {
        c.Write(Response("404 Not Found", "", "missing"));
    }
}

std::string LoopbackHttpServer::OfferedAlpn() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offeredAlpn;
}

void LoopbackHttpServer::Put(const std::string& name, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[name] = std::move(body);
}

// Copies the file under the mutex, so the reply is written without holding it and a Put meanwhile
// does not disturb it.
bool LoopbackHttpServer::Lookup(const std::string& name, std::string* body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(name);
    if (it == m_files.end()) return false;
    *body = it->second;
    return true;
}
