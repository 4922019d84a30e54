// libFuzzer entry for what an HTTP server answers: http_get, http_post_string or http_request to a
// loopback listener that answers the request with the input and closes (http_listener.h), then the
// asynchronous stage until the request is delivered (the status line, the header lines and their map,
// the body and its length).
#include <cstddef>
#include <cstdint>

#include "data/ds_pool.h"
#include "http_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Listener* listener = fuzz::HttpListener();
    if (!listener || size > (1u << 16)) return 0;
    // The three kinds of request read their answers alike; which one asks follows the input's length.
    double id = -1;
    switch (size % 3) {
    case 0: id = fuzz::Real("http_get", {fuzz::Str(listener->url)}); break;
    case 1: id = fuzz::Real("http_post_string", {fuzz::Str(listener->url), fuzz::Str("a=1&b=2")}); break;
    default: {
        const double headers = fuzz::Real("ds_map_create", {});
        fuzz::Real("ds_map_add", {fuzz::Num(headers), fuzz::Str("Accept"), fuzz::Str("*/*")});
        id = fuzz::Real("http_request", {fuzz::Str(listener->url), fuzz::Str("PUT"), fuzz::Num(headers), fuzz::Str("body")});
        fuzz::Real("ds_map_destroy", {fuzz::Num(headers)});
        break;
    }
    }
    if (id < 0) return 0;
    fuzz::AnswerHttp(*listener, data, size);
    DsPools_FreeAll();
    return 0;
}
