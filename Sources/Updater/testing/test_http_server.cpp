/*
 * Provides loopback HTTP servers for tests: TestHttpServer runs an httplib server on its own
 * thread and notes each request's method and path under a mutex; RawHttpServer accepts connections
 * one at a time, reads the request head and hands a RawConnection to a test script that writes raw
 * bytes; ClosedPort holds a bound port on which nothing listens. Blocking waits poll in short
 * slices and watch a shared stop flag, which lets the destructors join their threads.
 */
#include "Sources/Updater/testing/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kxtest {

namespace {

// How often blocked server loops look at the stop flag.
constexpr int kPollMillis = 50;

// A socket bound to 127.0.0.1 on a port the kernel picks; throws on failure.
int bindLoopback(int* port) {
  // SOCK_CLOEXEC keeps the socket out of processes the tests start.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the chosen port back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before close, which may change it.
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Waits for `events` on `fd` in short slices until they come (true), the
// deadline passes or `stop` is set (false).
bool waitFor(int fd, short events, const std::atomic<bool>& stop, double seconds = -1) {
  // A negative timeout means an hour, which in practice leaves the stop flag as the only end of
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds < 0 ? 3600.0 : seconds));
  while (!stop.load()) {
    pollfd entry{fd, events, 0};
    // The short poll bounds how late a set stop flag is noticed, about kPollMillis.
    const int ready = poll(&entry, 1, kPollMillis);
    if (ready > 0) {
      return true;
    }
    // EINTR retries; any other poll error ends the wait as a failure.
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
  return false;
}

}  // namespace

std::string loopbackUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

TestHttpServer::TestHttpServer() {
  // Noted before the request is answered, so that a client that has its
  // answer always finds its request in the list.
  _server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(request.method + " " + request.path);
    // Unhandled passes the request on to normal routing once it is noted.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

TestHttpServer::~TestHttpServer() {
  stop();
}

void TestHttpServer::serve(const std::string& path, const std::string& body, int status) {
  // body and status are captured by value, so the caller's strings need not outlive the route.
  _server.Get(path, [body, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/octet-stream");
  });
}

void TestHttpServer::start() {
  // Binding in the caller's thread makes the port known as soon as start returns, before the
  // listener runs.
  _port = _server.bind_to_any_port("127.0.0.1");
  if (_port < 0) {
    throw std::runtime_error("cannot bind a test server on 127.0.0.1");
  }
  _thread = std::thread([this] {
    _server.listen_after_bind();
    // Lets stop see that listening already ended, so it does not wait for an accept loop that will
    // never run.
    _listenReturned.store(true);
  });
}

void TestHttpServer::stop() {
  if (_thread.joinable()) {
    // stop() only takes effect once the accept loop runs; until then keep
    // asking.
    while (!_server.is_running() && !_listenReturned.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    _server.stop();
    _thread.join();
  }
}

std::vector<std::string> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _requests;
}

// The method is the text before the first blank; with no blank it is the whole stored request.
std::string RawConnection::method() const {
  return _request.substr(0, _request.find(' '));
}

std::string RawConnection::path() const {
  const size_t start = _request.find(' ');
  if (start == std::string::npos) {
    return std::string();
  }
  const size_t end = _request.find(' ', start + 1);
  // With no second blank the path runs to the end of the stored request.
  return _request.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!waitFor(_fd, POLLOUT, _stop)) {
      return false;
    }
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads and discards until recv returns 0 or fails, both counted as closed; false on timeout or
// stop.
bool RawConnection::waitForPeerClose(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char discard[4096];
  for (;;) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !waitFor(_fd, POLLIN, _stop, left)) {
      return false;
    }
    const ssize_t n = recv(_fd, discard, sizeof discard, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      return true;
    }
  }
}

bool RawConnection::stopping() const {
  return _stop.load();
}

RawHttpServer::RawHttpServer(Script script) : _script(std::move(script)) {
  _listenFd = bindLoopback(&_port);
  if (listen(_listenFd, 16) != 0) {
    close(_listenFd);
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  _thread = std::thread([this] { serve(); });
}

// Setting the flag ends every waitFor within one poll slice, so join returns even while a script
// waits.
RawHttpServer::~RawHttpServer() {
  _stop.store(true);
  _thread.join();
  close(_listenFd);
}

// Connections are served one after another on this single thread; a script that blocks delays the
// next accept.
void RawHttpServer::serve() {
  while (waitFor(_listenFd, POLLIN, _stop)) {
    const int fd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Counts every accepted connection, including those whose head never completes.
    ++_connections;
    RawConnection connection(fd, _stop);
    // Read the request head; a body, if any, is left unread.
    char buffer[4096];
    bool complete = false;
    while (!complete && waitFor(fd, POLLIN, _stop)) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      connection._request.append(buffer, static_cast<size_t>(n));
      // The head ends at the first empty line; the script sees the connection only once that has
      // arrived.
      complete = connection._request.find("\r\n\r\n") != std::string::npos;
    }
    if (complete) {
      _script(connection);
    }
    // Each connection is closed after the script returns.
    close(fd);
  }
}

// Bound but never listening, the port stays reserved for the object's lifetime.
ClosedPort::ClosedPort() {
  _fd = bindLoopback(&_port);
}

ClosedPort::~ClosedPort() {
  close(_fd);
}

}  // namespace kxtest
