// A small HTTP/1.1 server on 127.0.0.1 (port 0, so any free port) for tests of the HTTP client, with an
// HTTPS port whose self-signed certificate is made when it is first asked for. One connection per
// request ("Connection: close").
//
// Routes:
//   /fixed    200 "hello loopback", with "X-Route: fixed"
//   /echo...  200, the method and path as they arrived, the request's header lines, a blank line, then
//             its body (any path that starts so)
//   /dup      200 with "X-Dup: first" and then "X-Dup: second"
//   /empty    200 with an empty body
//   /slow     200, chunked: four chunks of kSlowChunk bytes; before each chunk after the first it waits
//             for a release (or sleeps the chunk delay when one is set)
//   /held     waits for a release, then 200 "held"
//   /big      200 with kBigBody bytes of 'a' to 'z' repeated
//   /hostile  announces a body of 99,999,999,999 bytes, sends a few and closes
//   /cut      announces kCutBody * 2 bytes, sends the first kCutBody of BigBody and closes
//   /stall    the same, but then waits for a release instead of closing
//   /ftp      302 to an ftp:// URL
//   /to/<port>  302 to /fixed on that port of 127.0.0.1
//   /drip     200 "drip", announced, one byte at a time with the drip delay between them
//   /cookie   200 with "Set-Cookie: qv_session=s42; Path=/"
//   /files/<name>  200 with the bytes given to Put for that name
//   anything else: 404 "missing"
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
public:
    static constexpr int kSlowChunk = 1000;
    static constexpr int kBigBody = 300000;
    static constexpr int kCutBody = 500;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    // Starts the HTTPS listener on first use.
    std::string TlsUrl(const std::string& path);

    // Lets n waits of /held and /slow go on.
    void Release(int n = 1);
    // Connections waiting for a release right now.
    int Waiting();
    // True once at least n connections wait (false after a few seconds).
    bool WaitForWaiting(int n);
    // /slow sleeps this long between chunks instead of waiting for releases (0: wait).
    void SetChunkDelayMs(int ms) { m_chunkDelayMs = ms; }
    // The wait between the bytes of /drip.
    void SetDripDelayMs(int ms) { m_dripDelayMs = ms; }
    // Serves body at /files/<name> from now on.
    void Put(const std::string& name, std::string body);
    // Requests answered so far.
    int Served() const { return m_served.load(); }
    // The protocols the last TLS client offered (ALPN), comma-separated.
    std::string OfferedAlpn();

    static std::string BigBody();

    struct Connection;

private:
    void Accept();
    void Serve(std::unique_ptr<Connection> c);
    void Respond(Connection& c, const std::string& method, const std::string& path, const std::string& headers,
                 const std::string& body);
    bool WaitForRelease();
    bool Lookup(const std::string& name, std::string* body);
    void StartTls();

    int m_listen = -1;
    int m_port = 0;
    int m_tlsListen = -1;
    int m_tlsPort = 0;
    void* m_tlsContext = nullptr; // SSL_CTX
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_served{0};
    std::atomic<int> m_chunkDelayMs{0};
    std::atomic<int> m_dripDelayMs{1000};
    std::thread m_acceptor;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_releases = 0;
    int m_waiting = 0;
    std::set<int> m_open; // connection sockets, shut down on stop
    std::map<std::string, std::string> m_files;
    std::string m_offeredAlpn;
    std::vector<std::thread> m_workers;
};
