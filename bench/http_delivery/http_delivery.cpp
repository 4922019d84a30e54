// What delivering a large HTTP body costs the step and the memory: a loopback server answers
// http_get with a body of the given size (50 MB by default); once the worker holds all of it, the one
// step that hands it to the game (the event 62 map with the body as "result") is timed, and the
// process's peak resident memory is read around it (reset just before the step through
// /proc/self/clear_refs) and over the whole request. bench/http_delivery/run runs it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bindings/registry.h"
#include "data/async_requests.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/memory.h"
#include "runtime/run_state.h"
#include "script/builtins.h"
#include "services/async_pump.h"
#include "services/http_client.h"

namespace {

// VmRSS or VmHWM of this process, in bytes.
long long StatusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Answers one request with the body, then closes.
void Serve(int listener, size_t size) {
    int c = accept(listener, nullptr, nullptr);
    char request[4096];
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, request, sizeof request);
        if (n <= 0) break;
        seen.append(request, static_cast<size_t>(n));
    }
    // Written a piece at a time: the server's own copy would count in the process's peak.
    std::string piece = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    for (size_t sent = 0, at = 0; sent < size || at < piece.size();) {
        if (at == piece.size()) {
            piece.resize(std::min<size_t>(65536, size - sent));
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (sent + i) % 26);
            sent += piece.size();
            at = 0;
        }
        ssize_t n = write(c, piece.data() + at, piece.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(c);
}

size_t g_delivered = 0;

void Raised(int number) {
    if (number != 62) return;
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    VMValue key = MakeString("result");
    DsMapEntry* entry = map ? map->FindValue(&key) : nullptr;
    FreeValue(&key);
    if (entry && entry->value.kind == VALUE_STRING && entry->value.str)
        g_delivered = static_cast<size_t>(MemoryManager::GetSize(entry->value.str) - 1);
}

} // namespace

int main(int argc, char** argv) {
    size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : size_t{50} << 20;
    const double mb = 1024.0 * 1024.0;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return 1;
    std::thread server(Serve, listener, size);

    // The registration's lines on standard output would bury the figures.
    std::fflush(stdout);
    int out = dup(1), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    InitQVLFunctions();
    std::fflush(stdout);
    dup2(out, 1);
    close(quiet);
    close(out);
    AsyncPumpHooks hooks;
    hooks.raise = Raised;
    AsyncPump_SetHooks(hooks);
    int id = -1;
    if (!FindFunction("http_get", &id)) return 1;
    VMValue url = MakeString(("http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/big").c_str());
    VMValue result = MakeReal(0);
    long long before = StatusBytes("VmRSS:");
    ResetPeak();
    Builtin_Row(id)->fn(result, nullptr, nullptr, 1, &url);
    FreeValue(&url);

    // The whole body with the worker, and the worker done with it, before the step that delivers.
    HTTP_REQ_CONTEXT* request = AsyncRequests_Head();
    while (!request || request->m_received.load() < static_cast<int64_t>(size)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        request = AsyncRequests_Head();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long receivedPeak = StatusBytes("VmHWM:");
    long long stepBase = StatusBytes("VmRSS:");
    ResetPeak();
    auto t0 = std::chrono::steady_clock::now();
    Run_AsyncEvents();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    long long stepPeak = StatusBytes("VmHWM:");
    server.join();
    close(listener);
    if (g_delivered != size) {
        std::fprintf(stderr, "delivered %zu bytes of %zu\n", g_delivered, size);
        return 1;
    }
    long long peak = std::max(receivedPeak, stepPeak);
    std::printf("body %.1f MB: the delivering step took %.1f ms and %.2f times the body above what the process "
                "held before it; the whole request peaked at %.2f times the body above the start\n",
                size / mb, ms, std::max(0LL, stepPeak - stepBase) / double(size), (peak - before) / double(size));
    return 0;
}
