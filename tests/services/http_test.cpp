// The HTTP built-ins against the loopback server: result maps, headers, bodies both ways, failures that
// must come back as status -1, the worker limit, progress events, and downloads into files and buffers.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "async_fixture.h"
#include "data/ds_map.h"
#include "foundation/file_write.h"
#include "foundation/memory.h"
#include "platform/http.h"
#include "platform/net.h"
#include "script/ascii_text.h"
#include "services/http_client.h"
#include "support/http_server.h"

namespace {

class Http : public AsyncBuiltinFixture {
protected:
    void TearDown() override {
        HTTP_FailThreadStarts(false);
        Http_SetTimeouts(0, 0);
        AsyncBuiltinFixture::TearDown();
    }

    double Call(const char* name, std::vector<Arg> args) {
        VMValue r = CallBuiltin(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        return r.val;
    }
    // Pumps until n HTTP results (status other than 1) arrived; what the pump printed is kept.
    std::vector<DeliveredEvent> Results(size_t n) {
        std::vector<DeliveredEvent> done;
        printed += CaptureStdout([&] {
            PumpUntil([&] {
                done.clear();
                for (auto& e : events)
                    if (e.json.find("\"status\": 1.0,") == std::string::npos &&
                        e.json.find("\"status\": 1.0 }") == std::string::npos)
                        done.push_back(e);
                return done.size() >= n;
            });
        });
        return done;
    }
    static std::string Field(const std::string& json, const std::string& key) {
        std::string tag = "\"" + key + "\": ";
        size_t at = json.find(tag);
        if (at == std::string::npos) return "<none>";
        at += tag.size();
        size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
        std::string value = json.substr(at, end - at);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // Whole numbers as scripts see them ("3", not the text's "3.0").
        if (value.size() > 2 && value.compare(value.size() - 2, 2, ".0") == 0 && value[0] != '"')
            value.resize(value.size() - 2);
        return value;
    }
    static std::string Unslashed(std::string text) {
        for (size_t at; (at = text.find("\\/")) != std::string::npos;) text.erase(at, 1);
        return text;
    }

    LoopbackHttpServer server;
    std::string printed;
};

TEST_F(Http, GetDeliversTheResultMapWithTheResponseHeaders) {
    double first = Call("http_get", {server.Url("/fixed")});
    double second = Call("http_get", {server.Url("/dup")});
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Call("http_get", {"ftp://127.0.0.1/file"}), -1);
    EXPECT_EQ(Call("http_get", {"HTTP://127.0.0.1/file"}), -1);
    EXPECT_EQ(AsyncRequests_NextId(), second + 1); // refused URLs take no id

    // The header maps by request id, read while their events run; progress events carry none.
    std::map<std::string, std::string> headerMaps;
    onEvent = [&](const DeliveredEvent& e) {
        std::string handle = Field(e.json, "response_headers");
        if (handle == "<none>") return;
        DsMapToJsonText(std::stoi(handle), &headerMaps[Field(e.json, "id")]);
    };
    auto done = Results(2);
    ASSERT_EQ(done.size(), 2u);
    const DeliveredEvent& fixed = Field(done[0].json, "id") == std::to_string(int(first)) ? done[0] : done[1];
    const std::string& fixedHeaders = headerMaps[std::to_string(int(first))];
    const std::string& dupHeaders = headerMaps[std::to_string(int(second))];

    EXPECT_EQ(Field(fixed.json, "result"), "\"hello loopback\"");
    EXPECT_EQ(Unslashed(Field(fixed.json, "url")), "\"" + server.Url("/fixed") + "\"");
    EXPECT_EQ(Field(fixed.json, "http_status"), "200");
    EXPECT_EQ(Field(fixed.json, "status"), "0");
    EXPECT_NE(Field(fixed.json, "response_headers"), "-1");
    EXPECT_EQ(Field(fixedHeaders, "X-Route"), "\"fixed\"");
    EXPECT_EQ(fixedHeaders.find("HTTP/1.1"), std::string::npos); // the status line is no entry
    EXPECT_EQ(Field(dupHeaders, "X-Dup"), "\"first\"");
    // The header map belongs to the request and goes with it.
    EXPECT_EQ(g_DsMapPool.Get(std::stoi(Field(fixed.json, "response_headers"))), nullptr);
    EXPECT_EQ(printed.find("HttpError"), std::string::npos);
}

TEST_F(Http, PostSendsTheWholeFormBodyAndEmptyBodiesFail) {
    std::string body(300000, 'x');
    body.replace(0, 4, "a=1&");
    body.replace(body.size() - 3, 3, "end");
    Call("http_post_string", {server.Url("/echo"), body});
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    std::string echoed = Field(done[0].json, "result");
    EXPECT_NE(echoed.find("Content-Type: application\\/x-www-form-urlencoded"), std::string::npos);
    EXPECT_NE(echoed.find("Content-Length: 300000"), std::string::npos);
    EXPECT_NE(echoed.find("\\r\\n\\r\\na=1&xxx"), std::string::npos);
    EXPECT_EQ(echoed.substr(echoed.size() - 4), "end\"");

    events.clear();
    Call("http_get", {server.Url("/empty")});
    done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "status"), "-1");
    EXPECT_EQ(Field(done[0].json, "http_status"), "200");
    EXPECT_EQ(Field(done[0].json, "result"), "\"\"");
}

// Servers that cannot be reached, cannot be trusted or lie must come back as status -1 with an
// "HttpError:" line, without the game allocating what a server announces.
TEST_F(Http, FailuresPrintAnHttpErrorAndDeliverStatusMinusOne) {
    struct Case {
        std::string url;
        std::string error;
        const char* httpStatus; // 0 when no server answered
        bool post = false;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1/", "HttpError:InternetConnect: ", "0"},
        {"http://127.0.0.1:1/", "HttpError:InternetConnect: ", "0", true},
        {server.TlsUrl("/fixed"), "HttpError:HttpSendRequest: ", "0"},
        {server.Url("/hostile"), "HttpError:InternetReadFile: the announced body of 99999999999 bytes", "200"},
        {server.Url("/ftp"), "HttpError:HttpSendRequest: ", "302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        events.clear();
        printed.clear();
        if (c.post)
            Call("http_post_string", {c.url, "score=1"});
        else
            Call("http_get", {c.url});
        auto done = Results(1);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(Field(done[0].json, "status"), "-1");
        EXPECT_EQ(Field(done[0].json, "http_status"), c.httpStatus);
        EXPECT_EQ(Field(done[0].json, "result"), "\"\"");
        EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
    }
}

TEST_F(Http, ANinthRequestWaitsForAWorker) {
    std::vector<int> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(static_cast<int>(Call("http_get", {server.Url("/held")})));
    EXPECT_EQ(HTTP_RunningWorkers(), kHttpMaxWorkers);
    EXPECT_EQ(AsyncRequests_Head()->m_id, ids[8]);
    EXPECT_EQ(AsyncRequests_Head()->m_state.load(), eRequest_Waiting);
    ASSERT_TRUE(server.WaitForWaiting(8));
    Run_AsyncEvents();
    EXPECT_EQ(AsyncRequests_Head()->m_state.load(), eRequest_Waiting);

    server.Release(1);
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "result"), "\"held\"");
    // The ninth took the freed worker and waits at the server with the other seven.
    ASSERT_TRUE(server.WaitForWaiting(8));
    server.Release(8);
    done = Results(9);
    EXPECT_EQ(done.size(), 9u);
    EXPECT_EQ(HTTP_RunningWorkers(), 0);
}

TEST_F(Http, SlowBodiesRaiseProgressEventsUntilTheResult) {
    Call("http_get", {server.Url("/slow")});
    std::vector<std::string> sizes;
    for (int chunk = 1; chunk <= 3; ++chunk) {
        ASSERT_TRUE(server.WaitForWaiting(1));
        ASSERT_TRUE(PumpUntil([&] {
            return !events.empty() &&
                   Field(events.back().json, "sizeDownloaded") == std::to_string(chunk * LoopbackHttpServer::kSlowChunk);
        }));
        EXPECT_EQ(Field(events.back().json, "status"), "1");
        EXPECT_EQ(Field(events.back().json, "contentLength"), "-1");
        sizes.push_back(Field(events.back().json, "sizeDownloaded"));
        server.Release(1);
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"1000", "2000", "3000"}));
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "result").size(), 4000u + 2);
}

TEST_F(Http, GetFileWritesTheSaveAreaFileAndOnlyOnSuccess) {
    Call("http_get_file", {server.Url("/big"), "downloads/big.bin"});
    Call("http_get_file", {server.Url("/empty"), "empty.txt"});
    Call("http_get_file", {"http://127.0.0.1:1/", "refused.txt"});
    auto done = Results(3);
    ASSERT_EQ(done.size(), 3u);
    std::map<std::string, std::string> status;
    for (auto& e : done) status[Unslashed(Field(e.json, "result"))] = Field(e.json, "status");
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"\"" + area.save() + "downloads/big.bin\"", "0"},
                                                          {"\"" + area.save() + "empty.txt\"", "0"},
                                                          {"\"" + area.save() + "refused.txt\"", "-1"}}));
    EXPECT_EQ(ReadFileText(area.save() + "downloads/big.bin"), LoopbackHttpServer::BigBody());
    EXPECT_TRUE(LoadSave_FileExists((area.save() + "empty.txt").c_str()));
    EXPECT_EQ(ReadFileText(area.save() + "empty.txt"), "");
    EXPECT_FALSE(LoadSave_FileExists((area.save() + "refused.txt").c_str()));
}

// The partial files of a folder (the temporary files whole files are written into).
std::vector<std::string> PartialFiles(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (File_IsPartialName(entry.path().filename().c_str())) found.push_back(entry.path().string());
    return found;
}

// http_get_file writes its file while the body arrives, off the game's thread: with a body still
// coming, what came is already in a temporary file beside the target, which appears, whole, only once
// the body has come whole.
TEST_F(Http, GetFileWritesTheBodyWhileItArrives) {
    Call("http_get_file", {server.Url("/slow"), "slow/part.bin"});
    const std::string folder = area.save() + "slow/";
    ASSERT_TRUE(server.WaitForWaiting(1)); // the first chunk went; the rest wait for releases
    std::vector<std::string> partial;
    for (int i = 0; i < 2000; ++i) {
        partial = PartialFiles(folder);
        std::error_code error;
        if (partial.size() == 1 && std::filesystem::file_size(partial[0], error) == LoopbackHttpServer::kSlowChunk) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(ReadFileText(partial[0]), std::string(LoopbackHttpServer::kSlowChunk, '0'));
    EXPECT_FALSE(LoadSave_FileExists((folder + "part.bin").c_str()));
    server.Release(3);
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "status"), "0");
    std::string whole;
    for (char c : {'0', '1', '2', '3'}) whole += std::string(LoopbackHttpServer::kSlowChunk, c);
    EXPECT_EQ(ReadFileText(folder + "part.bin"), whole);
    EXPECT_TRUE(PartialFiles(folder).empty());
}

// A download still coming when the services shut down (the game ends) keeps the file it would have
// replaced: a cut body never passes for the download.
TEST_F(Http, GetFileCutByTheEndKeepsTheOldFile) {
    const std::string folder = area.save() + "cut/";
    std::filesystem::create_directories(folder);
    WriteFileText(folder + "part.bin", "old");
    Call("http_get_file", {server.Url("/slow"), "cut/part.bin"});
    ASSERT_TRUE(server.WaitForWaiting(1));
    for (int i = 0; i < 2000 && PartialFiles(folder).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    HTTP_Shutdown();
    server.Release(3);
    EXPECT_EQ(ReadFileText(folder + "part.bin"), "old");
    EXPECT_TRUE(PartialFiles(folder).empty());
}

// A buffer http_request takes the block the body arrived in as its data, with no copy of the body on
// the game's thread, where the body goes at the buffer's start, the block meets the buffer's alignment
// and that moves fewer of the buffer's own bytes than copying the body in would; either way the buffer ends
// as copying the body in at its position leaves it (the model: that copy, made into a twin of the buffer).
TEST_F(Http, ABufferRequestTakesTheBodysBlockAndEndsAsACopyWould) {
    constexpr int kBody = LoopbackHttpServer::kBigBody;
    struct Row {
        const char* name;
        int kind, alignment, size;
        int movedTo; // the position the game moves the buffer to while the request runs
        bool inUse;
        // 1 the block is the buffer's data when it meets the buffer's alignment, 0 the buffer keeps its
        // own, -1 either (it may move)
        int taken;
    };
    const Row rows[] = {
        {"a small grow buffer", eBuffer_Grow, 1, 4, 0, false, true},
        {"a small fixed buffer", eBuffer_Fixed, 1, 4, 0, false, true},
        {"a wrap buffer", eBuffer_Wrap, 1, 4, 0, false, true},
        {"an aligned buffer", eBuffer_Grow, 16, 4, 0, false, true},
        {"bytes past the body, which the block grows for", eBuffer_Grow, 1, kBody + 3000, 0, false, -1},
        {"as many bytes past the body as it has", eBuffer_Grow, 1, 2 * kBody, 0, false, false},
        {"a 64-byte alignment, which the block may lack", eBuffer_Grow, 64, 4, 0, false, true},
        {"a buffer a sound plays", eBuffer_Grow, 1, 4, 0, true, false},
        {"the position moved meanwhile", eBuffer_Grow, 1, 64, 40, false, false},
    };
    const std::string body = LoopbackHttpServer::BigBody();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        const int sink = CreateBuffer(row.size, row.kind, row.alignment);
        const int twin = CreateBuffer(row.size, row.kind, row.alignment);
        for (IBuffer* b : {Buffer_Get(sink), Buffer_Get(twin)}) {
            for (int i = 0; i < row.size; ++i) b->m_pData[i] = static_cast<uint8_t>(i * 7 + 1);
            b->m_InUse = row.inUse;
        }
        Call("http_request", {server.Url("/big"), "GET", -1, sink});
        Buffer_Get(sink)->m_Position = Buffer_Get(twin)->m_Position = row.movedTo;
        auto* r = static_cast<HttpRequest*>(AsyncRequests_Head());
        // Where the body lies once it has all come, before the step that hands it over.
        for (int i = 0; i < 30000 && r->m_received.load() < kBody; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint8_t* block = r->m_result.data();
        auto done = Results(1);
        ASSERT_EQ(done.size(), 1u);
        IBuffer* got = Buffer_Get(sink);
        IBuffer* want = Buffer_Get(twin);
        want->m_Position = IBuffer::CopyData(want, body.data(), kBody, 0, -1, want->m_Position, true, false, false);
        EXPECT_EQ(Field(done[0].json, "result"), std::to_string(want->m_Position));
        EXPECT_EQ(Field(done[0].json, "status"), "0");
        EXPECT_EQ(got->m_Position, want->m_Position);
        EXPECT_EQ(got->m_Size, want->m_Size);
        EXPECT_EQ(got->m_UsedSize, want->m_UsedSize);
        EXPECT_TRUE(std::memcmp(got->m_pData, want->m_pData, static_cast<size_t>(want->m_Size)) == 0);
        if (row.taken >= 0) {
            // Where the allocator put the block decides whether it meets the alignment.
            const bool aligned =
                reinterpret_cast<uintptr_t>(block) % static_cast<uintptr_t>(row.alignment) == 0;
            EXPECT_EQ(got->m_pData == block, row.taken == 1 && aligned)
                << "the block is aligned: " << aligned;
        }
        got->m_InUse = want->m_InUse = 0;
        Buffer_Delete(sink);
        Buffer_Delete(twin);
    }
}

// A body's block handed over for a buffer starts at the buffer's alignment, or is refused with the body
// kept whole, over sizes that grow the block where it lies and ones that move it (where the block the
// body arrived in was aligned, the moved one need not be).
TEST(HttpBody, ATakenBlockIsAlignedOrTheBodyIsKept) {
    for (const size_t size : {size_t{1}, size_t{100}, size_t{4096}, size_t{300000}}) {
        for (const size_t length : {size, size + 1, 2 * size - 1, 8 * size + 4096}) {
            for (size_t alignment = 1; alignment <= 256; alignment *= 2) {
                SCOPED_TRACE(std::to_string(size) + " bytes into " + std::to_string(length) + ", aligned to " +
                             std::to_string(alignment));
                std::string bytes(size, '\0');
                for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
                HttpBody body;
                ASSERT_TRUE(body.Append(bytes.data(), size));
                if (uint8_t* block = body.TakeBlock(length, alignment)) {
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
                    EXPECT_EQ(static_cast<size_t>(MemoryManager::GetSize(block)), length);
                    EXPECT_EQ(std::memcmp(block, bytes.data(), size), 0);
                    EXPECT_TRUE(body.empty());
                    MemoryManager::Free(block);
                } else {
                    ASSERT_EQ(body.size(), size);
                    EXPECT_EQ(std::memcmp(body.data(), bytes.data(), size), 0);
                }
            }
        }
    }
}

TEST_F(Http, RequestSendsMethodHeadersAndBuffersBothWays) {
    int headers = CreateDsMap({{"X-Token", 0, "abc"}, {"X-Count", 3, nullptr}});
    int body = CreateBuffer(16, eBuffer_Grow, 1);
    for (char ch : std::string("k=v")) Buffer_Get(body)->Write(eBuffer_U8, MakeReal(ch));
    int sink = CreateBuffer(4, eBuffer_Grow, 1);

    Call("http_request", {server.Url("/echo"), "PUT", headers, "text body"});
    Call("http_request", {server.Url("/echo"), "POST", headers, body});
    Call("http_request", {server.Url("/big"), "GET", -1, sink});
    EXPECT_EQ(Call("http_request", {server.Url("/echo"), 5, headers, ""}), -1);
    auto done = Results(3);
    ASSERT_EQ(done.size(), 3u);
    for (auto& e : done) {
        std::string result = Field(e.json, "result");
        if (result.find("text body") != std::string::npos) {
            EXPECT_NE(result.find("X-Token: abc"), std::string::npos);
            EXPECT_NE(result.find("X-Count: 3"), std::string::npos);
        } else if (result.front() == '"') {
            EXPECT_NE(result.find("\\r\\n\\r\\nk=v\""), std::string::npos) << result;
        } else {
            // Into the buffer at its position, which moves past the data.
            EXPECT_EQ(result, std::to_string(LoopbackHttpServer::kBigBody));
            EXPECT_EQ(Field(e.json, "sizeDownloaded"), std::to_string(LoopbackHttpServer::kBigBody));
            EXPECT_EQ(Field(e.json, "status"), "0");
            IBuffer* b = Buffer_Get(sink);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), LoopbackHttpServer::kBigBody),
                      LoopbackHttpServer::BigBody());
        }
    }
}

TEST_F(Http, OutgoingUrlsAreCanonical) {
    struct Case {
        const char* url;
        const char* out; // "" when refused
    } cases[] = {
        {"http://127.0.0.1:8080/a b/c?q=x y", "http://127.0.0.1:8080/a%20b/c?q=x%20y"},
        {"http://example.com/caf\xC3\xA9/<\"x\">{|}", "http://example.com/caf%C3%A9/%3C%22x%22%3E%7B%7C%7D"},
        {"  http://example.com/p%20q\t", "http://example.com/p%20q"},
        {"http://user:secret@example.com/x", "http://user:secret@example.com/x"},
        {"http://example.com:443/x", "https://example.com:443/x"},
        {"https://example.com:443/x", "https://example.com:443/x"},
        {"http://", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Http_OutgoingUrl(c.url, &error), c.out) << c.url;
        EXPECT_EQ(error.empty(), *c.out != 0) << c.url << error;
        if (!*c.out) {
            EXPECT_EQ(error.rfind("InternetCanonicalizeUrl: ", 0), 0u) << error;
        }
    }
}

// What goes out on the wire: the URL encoded, credentials from the URL, the cookies of earlier answers,
// and HTTP/1.1 only (over HTTP/2 every header name would arrive in lower case).
TEST_F(Http, RequestsCarryEncodedUrlsCredentialsAndCookies) {
    Call("http_get", {server.Url("/cookie")});
    ASSERT_EQ(Results(1).size(), 1u);
    events.clear();
    std::string withUser = server.Url("/echo/x");
    withUser.insert(7, "user:secret@");
    Call("http_get", {withUser});
    Call("http_get", {server.Url("/echo/a b/caf\xC3\xA9?q=1 2")});
    auto done = Results(2);
    ASSERT_EQ(done.size(), 2u);
    for (auto& e : done) {
        std::string result = Unslashed(Field(e.json, "result"));
        EXPECT_EQ(Field(e.json, "status"), "0") << result;
        EXPECT_NE(result.find("Cookie: qv_session=s42"), std::string::npos) << result;
        if (result.find("GET /echo/x\\r\\n") == 1)
            EXPECT_NE(result.find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << result;
        else
            EXPECT_EQ(result.find("GET /echo/a%20b/caf%C3%A9?q=1%202\\r\\n"), 1u) << result;
    }

    events.clear();
    Call("http_get", {server.TlsUrl("/fixed")}); // refused (the certificate is not trusted), after the hello
    ASSERT_EQ(Results(1).size(), 1u);
    EXPECT_EQ(server.OfferedAlpn(), "http/1.1");
    EXPECT_EQ(printed.find("InternetCanonicalizeUrl"), std::string::npos);
}

// A server that accepts and never answers ends its request at the receive time-out; others go on.
TEST_F(Http, ASilentServerTimesOutAsAFailure) {
    Http_SetTimeouts(0, 1000);
    double silent = Call("http_get", {server.Url("/held")});
    Call("http_get", {server.Url("/fixed")});
    auto done = Results(2);
    ASSERT_EQ(done.size(), 2u);
    for (auto& e : done) {
        bool isSilent = Field(e.json, "id") == std::to_string(int(silent));
        EXPECT_EQ(Field(e.json, "status"), isSilent ? "-1" : "0") << e.json;
        EXPECT_EQ(Field(e.json, "http_status"), isSilent ? "0" : "200") << e.json;
    }
    EXPECT_NE(printed.find("HttpError:HttpSendRequest: "), std::string::npos) << printed;
    EXPECT_EQ(HTTP_RunningWorkers(), 0);
}

// The connect time bounds the making of every connection, the one after a redirect too: to a host whose
// connects are never answered (a listener whose queue is full), an exchange sent there by a redirect
// ends once the connect time has passed, as one sent there straight does, not at the shorter receive
// time.
TEST_F(Http, ARedirectToAHostThatNeverAnswersEndsAtTheConnectTime) {
    constexpr int kConnectMs = 2000;
    const NetHandle listener = Net_Open(NetKind::Tcp);
    ASSERT_EQ(Net_Bind(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 0), 0);
    const std::string port = std::to_string(Net_LocalPort(listener));
    uint32_t loopback = 0;
    int error = 0;
    ASSERT_TRUE(Net_Resolve("127.0.0.1", &loopback, &error));
    const NetHandle filler = Net_Open(NetKind::Tcp); // takes the queue's one place
    ASSERT_EQ(Net_Connect(filler, loopback, Net_LocalPort(listener)), 0);
    Http_SetTimeouts(kConnectMs, 500);
    const auto start = std::chrono::steady_clock::now();
    const int straight = static_cast<int>(Call("http_get", {"http://127.0.0.1:" + port + "/fixed"}));
    const int redirected = static_cast<int>(Call("http_get", {server.Url("/to/" + port)}));
    std::map<int, std::chrono::steady_clock::duration> took;
    printed += CaptureStdout([&] {
        PumpUntil([&] {
            for (const DeliveredEvent& e : events)
                if (Field(e.json, "status") == "-1")
                    took.try_emplace(std::stoi(Field(e.json, "id")),
                                     std::chrono::steady_clock::now() - start);
            return took.size() >= 2;
        });
    });
    for (const int id : {straight, redirected}) {
        SCOPED_TRACE(id == straight ? "straight" : "redirected");
        ASSERT_EQ(took.count(id), 1u);
        EXPECT_GE(took[id], std::chrono::milliseconds(kConnectMs));
    }
    EXPECT_NE(printed.find("Timeout was reached"), std::string::npos) << printed;
    Net_Close(filler);
    Net_Close(listener);
}

// A body that ends before its announced length, whether the server closes or falls silent until the
// receive time-out, is a failure: status -1 with the bytes that came and the HTTP status that arrived,
// for the text, the buffer and the file results alike (the file is not written).
TEST_F(Http, ABodyCutShortOrEndedByTheTimeOutIsAFailure) {
    Http_SetTimeouts(0, 1000);
    const std::string came = LoopbackHttpServer::BigBody().substr(0, LoopbackHttpServer::kCutBody);
    for (const char* path : {"/cut", "/stall"}) {
        SCOPED_TRACE(path);
        events.clear();
        printed.clear();
        int sink = CreateBuffer(4, eBuffer_Grow, 1);
        int text = static_cast<int>(Call("http_get", {server.Url(path)}));
        int file = static_cast<int>(Call("http_get_file", {server.Url(path), "cut.bin"}));
        int buffer = static_cast<int>(Call("http_request", {server.Url(path), "GET", -1, sink}));
        auto done = Results(3);
        ASSERT_EQ(done.size(), 3u);
        for (auto& e : done) {
            int id = std::stoi(Field(e.json, "id"));
            SCOPED_TRACE(id == text ? "text" : id == file ? "file" : "buffer");
            EXPECT_EQ(Field(e.json, "status"), "-1");
            EXPECT_EQ(Field(e.json, "http_status"), "200");
            if (id == text) {
                EXPECT_EQ(Field(e.json, "result"), "\"" + came + "\"");
            }
            if (id == buffer) {
                EXPECT_EQ(Field(e.json, "sizeDownloaded"), std::to_string(came.size()));
                EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(sink)->m_pData), came.size()), came);
            }
        }
        EXPECT_FALSE(LoadSave_FileExists((area.save() + "cut.bin").c_str()));
        EXPECT_NE(printed.find("HttpError:InternetReadFile: "), std::string::npos) << printed;
    }
}

// Only silence ends an exchange: a body whose bytes keep coming, each within the receive time-out of
// the one before (here a byte every half of it), is read whole, however low its average speed.
TEST_F(Http, ABodyThatKeepsComingSlowlyIsReadWhole) {
    Http_SetTimeouts(0, 3000);
    server.SetDripDelayMs(1500);
    Call("http_get", {server.Url("/drip")});
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "result"), "\"drip\"");
    EXPECT_EQ(Field(done[0].json, "status"), "0");
    EXPECT_EQ(printed.find("HttpError"), std::string::npos) << printed;
}

// The body reaches the game as text up to its first zero byte, whole however large, wherever the zero
// byte falls among the pieces the body arrived in.
TEST_F(Http, TextResultsAreTheBodyUpToAZeroByte) {
    std::string late = LoopbackHttpServer::BigBody();
    late[200000] = 0;
    late[250000] = 0;
    server.Put("late", late);
    server.Put("zeroed", std::string("before\0after", 12));
    server.Put("leading", std::string("\0rest", 5));
    const std::map<std::string, std::string> expected = {
        {"/big", "\"" + LoopbackHttpServer::BigBody() + "\""},
        {"/files/late", "\"" + late.substr(0, 200000) + "\""},
        {"/files/zeroed", "\"before\""},
        {"/files/leading", "\"\""},
    };
    std::map<int, std::string> paths;
    for (auto& [path, text] : expected) paths[static_cast<int>(Call("http_get", {server.Url(path)}))] = path;
    auto done = Results(expected.size());
    ASSERT_EQ(done.size(), expected.size());
    for (auto& e : done) {
        const std::string& path = paths[std::stoi(Field(e.json, "id"))];
        EXPECT_EQ(Field(e.json, "result"), expected.at(path)) << path;
        EXPECT_EQ(Field(e.json, "status"), "0") << path; // bytes came, even when the text is empty
    }
}

// A text result is handed over known for what it is: a body of plain ASCII arrives marked so, and the
// game's first read of it takes no walk over it for its length; a body with other bytes does not.
TEST_F(Http, AnAsciiTextResultArrivesKnownAsSuch) {
    server.Put("utf8", "caf\xC3\xA9 au lait");
    std::map<std::string, int> known;
    onEvent = [&](const DeliveredEvent& e) {
        CDS_Map* map = g_DsMapPool.Get(e.map);
        VMValue key = MakeString("result");
        DsMapEntry* entry = map ? map->FindValue(&key) : nullptr;
        FreeValue(&key);
        if (entry && VMValue_Kind(entry->value) == VALUE_STRING)
            known[Field(e.json, "id")] = String_KnownAsciiLength(entry->value.str);
    };
    const int ascii = static_cast<int>(Call("http_get", {server.Url("/big")}));
    const int other = static_cast<int>(Call("http_get", {server.Url("/files/utf8")}));
    ASSERT_EQ(Results(2).size(), 2u);
    EXPECT_EQ(known[std::to_string(ascii)], LoopbackHttpServer::kBigBody);
    EXPECT_EQ(known[std::to_string(other)], -1);
}

// Requests that found every worker busy go out later as they were made.
TEST_F(Http, WaitingRequestsKeepMethodHeadersAndBody) {
    for (int i = 0; i < kHttpMaxWorkers; ++i) Call("http_get", {server.Url("/held")});
    int headers = CreateDsMap({{"X-Kept", 0, "yes"}});
    Call("http_post_string", {server.Url("/echo/post"), "a=1&b=2"});
    EXPECT_EQ(AsyncRequests_Head()->m_state.load(), eRequest_WaitingPost);
    Call("http_request", {server.Url("/echo/put"), "PUT", headers, "put body"});
    EXPECT_EQ(AsyncRequests_Head()->m_state.load(), eRequest_Waiting);
    ASSERT_TRUE(server.WaitForWaiting(kHttpMaxWorkers));
    server.Release(kHttpMaxWorkers);
    auto done = Results(kHttpMaxWorkers + 2);
    ASSERT_EQ(done.size(), size_t(kHttpMaxWorkers + 2));
    std::string post, put;
    for (auto& e : done) {
        std::string result = Unslashed(Field(e.json, "result"));
        if (result.find("/echo/post") != std::string::npos) post = result;
        if (result.find("/echo/put") != std::string::npos) put = result;
    }
    EXPECT_EQ(post.find("POST /echo/post"), 1u) << post;
    EXPECT_NE(post.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos) << post;
    EXPECT_NE(post.find("\\r\\n\\r\\na=1&b=2\""), std::string::npos) << post;
    EXPECT_EQ(put.find("PUT /echo/put"), 1u) << put;
    EXPECT_NE(put.find("X-Kept: yes"), std::string::npos) << put;
    EXPECT_NE(put.find("\\r\\n\\r\\nput body\""), std::string::npos) << put;
}

// A worker that cannot start still answers an id, and that id comes back as a failure.
TEST_F(Http, AWorkerThatCannotStartStillDeliversItsId) {
    HTTP_FailThreadStarts(true);
    double id = CallBuiltin("http_get", {server.Url("/fixed")}, nullptr, nullptr, &printed).val;
    EXPECT_NE(printed.find("Create Http Thread: "), std::string::npos);
    auto done = Results(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Field(done[0].json, "id"), std::to_string(int(id)));
    EXPECT_EQ(Field(done[0].json, "status"), "-1");
    EXPECT_EQ(Field(done[0].json, "http_status"), "0");
    EXPECT_EQ(server.Served(), 0);
}

} // namespace
