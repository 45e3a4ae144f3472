// HTTP servers on 127.0.0.1 for tests, each on a free port and served from a
// thread of the test process:
//  - TestHttpServer: an ordinary server with handlers the test registers, that
//    remembers the requests it received;
//  - RawHttpServer: writes whatever bytes the test scripts, for what an
//    ordinary server will not do (exact header spellings, a body cut short,
//    silence after accepting, a body trickled slowly);
//  - ClosedPort: a port on which every connection is refused at once.
#ifndef SOURCES_UPDATER_TESTING_TEST_HTTP_SERVER_H_
#define SOURCES_UPDATER_TESTING_TEST_HTTP_SERVER_H_

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

// "http://127.0.0.1:<port>" followed by `path`.
std::string loopbackUrl(int port, const std::string& path);

class TestHttpServer {
 public:
  TestHttpServer();
  // Stops serving and waits for the server thread.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Register handlers here before start(). A GET handler also answers HEAD.
  httplib::Server& server() { return _server; }

  // Answers GET and HEAD of `path` with `status` and `body`.
  void serve(const std::string& path, const std::string& body, int status = 200);

  // Binds a free port on 127.0.0.1 and serves from a thread; connections are
  // accepted as soon as this returns.
  void start();
  void stop();

  int port() const { return _port; }
  std::string url(const std::string& path = "") const { return loopbackUrl(_port, path); }

  // "METHOD path" of every request answered so far, in order.
  std::vector<std::string> requests() const;

 private:
  httplib::Server _server;
  std::thread _thread;
  std::atomic<bool> _listenReturned{false};
  int _port = -1;
  mutable std::mutex _mutex;
  std::vector<std::string> _requests;
};

// One accepted connection of a RawHttpServer.
class RawConnection {
 public:
  // The request head as received, up to and including the blank line.
  const std::string& request() const { return _request; }
  // The request line's path ("/x" of "GET /x HTTP/1.1").
  std::string path() const;
  // The request line's method.
  std::string method() const;
  // Sends all of `bytes`; false when the peer is gone or the server stops.
  bool send(const std::string& bytes);
  // Waits, up to `seconds`, until the peer closes the connection or the
  // server stops; true when the peer closed it.
  bool waitForPeerClose(double seconds);
  // True once the server is stopping; long scripts should check it.
  bool stopping() const;

 private:
  friend class RawHttpServer;
  RawConnection(int fd, const std::atomic<bool>& stop) : _fd(fd), _stop(stop) {}

  int _fd;
  const std::atomic<bool>& _stop;
  std::string _request;
};

class RawHttpServer {
 public:
  // Runs once for each connection whose request head has arrived; the
  // connection is closed when it returns. Connections are served one at a
  // time, in the order they arrive.
  using Script = std::function<void(RawConnection&)>;

  // Listens on a free port of 127.0.0.1 at once.
  explicit RawHttpServer(Script script);
  // Stops: wakes a script waiting on its connection and joins the thread.
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return _port; }
  std::string url(const std::string& path = "") const { return loopbackUrl(_port, path); }
  // Number of connections accepted so far.
  int connections() const { return _connections.load(); }

 private:
  void serve();

  Script _script;
  int _listenFd = -1;
  int _port = -1;
  std::atomic<bool> _stop{false};
  std::atomic<int> _connections{0};
  std::thread _thread;
};

// A port of 127.0.0.1 that is bound but not listening, so a connection to it
// is refused at once (no wait for a time-out). Held until destroyed.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return _port; }
  std::string url(const std::string& path = "") const { return loopbackUrl(_port, path); }

 private:
  int _fd = -1;
  int _port = -1;
};

}  // namespace kxtest

#endif  // SOURCES_UPDATER_TESTING_TEST_HTTP_SERVER_H_
