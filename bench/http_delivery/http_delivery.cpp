// What a large HTTP body costs the game's steps and the memory: a loopback server answers a request with
// a body of the given size, and the game's asynchronous pump runs as a game's steps do, about 60 times
// a second, until the request's event 62 has come. Each step is timed: the longest one while the body
// arrives, and the one that hands the result over. The process's peak resident memory over the request
// is read too (reset at its start through /proc/self/clear_refs).
//
// Modes: "text" (http_get: the body as async_load's "result"), "file" (http_get_file into the save
// area), "buffer" (http_request into a grow buffer at position 0). "serve SIZE PORT" only answers one
// request on that port, for a game run against it (bench/http_delivery/run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "platform/os_process.h"
#include "runtime/run_state.h"
#include "script/builtins.h"
#include "services/async_pump.h"
#include "services/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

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

int Listen(int port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0) return -1;
    return listener;
}

int PortOf(int listener) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

double g_resultStatus = 1; // of the last event 62
size_t g_deliveredText = 0;

double MapReal(CDS_Map* map, const char* name) {
    VMValue key = MakeString(name);
    DsMapEntry* entry = map ? map->FindValue(&key) : nullptr;
    FreeValue(&key);
    return entry ? ValueAsReal(entry->value) : -999;
}

void Raised(int number) {
    if (number != 62) return;
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    g_resultStatus = MapReal(map, "status");
    VMValue key = MakeString("result");
    DsMapEntry* entry = map ? map->FindValue(&key) : nullptr;
    FreeValue(&key);
    if (entry && entry->value.kind == VALUE_STRING && entry->value.str)
        g_deliveredText = static_cast<size_t>(MemoryManager::GetSize(entry->value.str) - 1);
}

int Builtin(const char* name) {
    int id = -1;
    if (!FindFunction(name, &id)) {
        std::fprintf(stderr, "no built-in %s\n", name);
        std::exit(1);
    }
    return id;
}

VMValue Call(const char* name, std::vector<VMValue> args) {
    VMValue result = MakeReal(0);
    Builtin_Row(Builtin(name))->fn(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (VMValue& v : args) FreeValue(&v);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "text";
    if (mode == "serve") {
        const size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : size_t{50} << 20;
        const int listener = Listen(argc > 3 ? std::atoi(argv[3]) : 0);
        if (listener < 0) return 1;
        Serve(listener, size);
        close(listener);
        return 0;
    }
    if (mode != "text" && mode != "file" && mode != "buffer") {
        std::fprintf(stderr, "usage: http_delivery text|file|buffer [SIZE] | serve SIZE PORT\n");
        return 2;
    }
    const size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : size_t{50} << 20;
    const double mb = 1024.0 * 1024.0;
    const int listener = Listen(0);
    if (listener < 0) return 1;
    std::thread server(Serve, listener, size);

    // The registration's lines on standard output would bury the figures.
    std::fflush(stdout);
    int out = dup(1), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    InitQVLFunctions();
    Process_SetProjectName("http_delivery");
    std::fflush(stdout);
    dup2(out, 1);
    close(quiet);
    close(out);
    AsyncPumpHooks hooks;
    hooks.raise = Raised;
    AsyncPump_SetHooks(hooks);
    const std::string url = "http://127.0.0.1:" + std::to_string(PortOf(listener)) + "/big";
    int buffer = -1;
    const long long before = StatusBytes("VmRSS:");
    ResetPeak();
    VMValue request = MakeReal(0);
    if (mode == "text") {
        request = Call("http_get", {MakeString(url.c_str())});
    } else if (mode == "file") {
        request = Call("http_get_file", {MakeString(url.c_str()), MakeString("downloads/big.bin")});
    } else {
        buffer = CreateBuffer(1, eBuffer_Grow, 1);
        request = Call("http_request", {MakeString(url.c_str()), MakeString("GET"), MakeReal(-1), MakeReal(buffer)});
    }
    FreeValue(&request);

    // The steps of a game at 60 steps a second, until the result came.
    double longestMs = 0, deliveringMs = 0;
    int steps = 0;
    for (auto next = Clock::now(); g_resultStatus == 1 && steps < 60 * 600; ++steps) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        const auto t0 = Clock::now();
        Run_AsyncEvents();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (g_resultStatus != 1)
            deliveringMs = ms;
        else
            longestMs = std::max(longestMs, ms);
    }
    const long long peak = StatusBytes("VmHWM:");
    server.join();
    close(listener);

    size_t delivered = 0;
    if (mode == "text") {
        delivered = g_deliveredText;
    } else if (mode == "file") {
        struct stat st {};
        const std::string path = std::string(GetSaveFolder() ? GetSaveFolder() : "") + "downloads/big.bin";
        if (stat(path.c_str(), &st) == 0) delivered = static_cast<size_t>(st.st_size);
        unlink(path.c_str());
    } else if (IBuffer* b = Buffer_Get(buffer)) {
        delivered = static_cast<size_t>(b->m_Size);
    }
    if (g_resultStatus != 0 || delivered != size) {
        std::fprintf(stderr, "%s: status %.0f, delivered %zu bytes of %zu\n", mode.c_str(), g_resultStatus, delivered,
                     size);
        return 1;
    }
    std::printf("%-6s body %.1f MB: the delivering step took %.1f ms, the longest step before it %.1f ms (%d steps); "
                "the process peaked at %.2f times the body above the start\n",
                mode.c_str(), size / mb, deliveringMs, longestMs, steps, (peak - before) / double(size));
    return 0;
}
