#!/usr/bin/env python3
"""The soak game's loopback peers: peer.py <ports file>. An HTTP server answering every GET with a small
body, a TCP echo and a UDP echo, each on a free port; the ports are written to the file as
"http tcp udp". Runs until killed (SIGTERM or SIGINT), then prints what it served."""
import http.server
import os
import signal
import socket
import socketserver
import sys
import threading

served = {"http": 0, "tcp": 0, "udp": 0}
lock = threading.Lock()


def count(kind):
    with lock:
        served[kind] += 1


class Http(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"soak reply " + self.path.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        count("http")

    def log_message(self, *args):
        pass


class TcpEcho(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(4096)
            if not data:
                return
            self.request.sendall(data)
            count("tcp")


class Threaded(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def udp_echo(sock):
    while True:
        data, peer = sock.recvfrom(65536)
        sock.sendto(data, peer)
        count("udp")


def main():
    http_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Http)
    http_server.daemon_threads = True
    tcp_server = Threaded(("127.0.0.1", 0), TcpEcho)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    for target in (http_server.serve_forever, tcp_server.serve_forever):
        threading.Thread(target=target, daemon=True).start()
    threading.Thread(target=udp_echo, args=(udp,), daemon=True).start()
    with open(sys.argv[1] + ".part", "w") as f:
        f.write("%d %d %d\n" % (http_server.server_address[1], tcp_server.server_address[1], udp.getsockname()[1]))
    os.replace(sys.argv[1] + ".part", sys.argv[1])
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    while not stop.wait(1):
        pass
    with lock:
        print("peer: served %d HTTP requests, %d TCP and %d UDP echoes" % (served["http"], served["tcp"], served["udp"]))


if __name__ == "__main__":
    main()
