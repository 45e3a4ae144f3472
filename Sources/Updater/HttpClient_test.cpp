/*
 * Checks HttpClient against a local httplib server whose routes are set up in the fixture, against
 * a raw server that sends hand-written bytes, and by calling requestResult and the static
 * callbacks directly. The fixtures fill the output arguments with stale content, so each request
 * must show that it empties them. Each test checks the log records through a capture and compares
 * them with the exact text and order that HttpClient writes. One client per fixture serves several
 * requests in a row, so handle reuse is tested too: HEAD after GET, requests after a download, and
 * requests after cleanup.
 */
#include "Sources/Updater/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "Sources/Updater/testing/test_http_server.h"
#include "Sources/Updater/utils.h"

namespace {

using Headers = std::map<std::string, std::string>;
using kxtest::HasNoRecord;
using kxtest::HasRecords;

// Deterministic body bytes, so a file can be checked against what was sent.
std::string pattern(size_t offset, size_t length) {
  // The string is sized first and then filled in place. Each byte depends only on its absolute
  // offset, so a piece made at offset o equals the same span of pattern(0, n); this lets segments,
  // chunks and raw pieces be checked against one whole.
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>(((offset + i) * 131 + 7) % 251);
  }
  return bytes;
}

// 4 << 20 is 4194304 bytes. That is about forty of the client's 100 KiB download blocks, so every
// tenth of progress falls inside the transfer.
constexpr size_t kBigSize = 4 << 20;

// The announced-size body is sent in ten segments, each ending half a percent
// past a tenth of the size, with a pause after each: every tenth is then
// crossed by a read that ends within the same percent, so each progress step
// is seen however the client's reads happen to be cut.
size_t nextSegmentEnd(size_t offset) {
  // Example: at offset 0 the first end is 419430 + 20971 = 440401. Once the offset passes the
  // ninth end (3774873 + 20971 = 3795844), the loop finds none and the last segment runs to
  // kBigSize.
  for (size_t tenth = 1; tenth < 10; ++tenth) {
    const size_t end = kBigSize * tenth / 10 + kBigSize / 200;
    if (end > offset) {
      return end;
    }
  }
  // The tenth segment ends exactly at the announced size, so no byte is sent past Content-Length.
  return kBigSize;
}

// A fresh fixture, with its own temporary directory, server and client, is built for each test.
// The first request of every test therefore makes a new handle with the default stall limit.
class HttpClientTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    httplib::Server& s = server_.server();
    // The test expecting 200 shows that routes registered through serve answer with Content-Type
    // application/octet-stream. /empty checks a zero Content-Length.
    server_.serve("/hello", "hello world");
    server_.serve("/empty", "");
    server_.serve("/failing", "server failed", 500);
    // A 404 with its own header and HTML body shows that a request with a non-200 result still
    // fills both response and headers.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("X-Page", "error");
      res.set_content("<h1>not here</h1>", "text/html");
    });
    // The status is taken from the path. A 204 gets no content because such a response carries no
    // body, which is why its case below expects no progress record.
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204) {
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
      }
    });
    // Extra headers on the redirect let the test see that the header map gathers lines from both
    // responses of a followed redirect.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/target", 301);
      res.set_header("X-From", "moved");
      res.set_header("X-Both", "moved");
    });
    s.Get("/target", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Both", "target");
      res.set_content("arrived", "text/plain");
    });
    // /r/N answers N redirects before the body. /r/50 needs exactly the client's limit of 50, and
    // /r/51 needs one more.
    s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left > 0) {
        res.set_redirect("/r/" + std::to_string(left - 1), 301);
      } else {
        res.set_content("end", "text/plain");
      }
    });
    // The size is announced through Content-Length, so progressCb gets a nonzero total. The
    // provider is called again at each offset it has not yet covered and writes up to the next
    // segment end.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBigSize, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 const size_t end = nextSegmentEnd(offset);
                                 const std::string bytes = pattern(offset, end - offset);
                                 sink.write(bytes.data(), bytes.size());
                                 if (end < kBigSize) {
                                   // The pause lets the client drain one segment before the next
                                   // arrives, so one read cannot span two tenths and skip a
                                   // record. No pause follows the last segment.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                 }
                                 return true;
                               });
    });
    // A chunked body has no Content-Length, so libcurl reports a total of 0 and progressCb returns
    // before logging. 64 pieces of 64 KiB end exactly at kBigSize, at which point sink.done closes
    // the body.
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= kBigSize) {
                                           sink.done();
                                           return true;
                                         }
                                         const std::string bytes = pattern(offset, 64 << 10);
                                         sink.write(bytes.data(), bytes.size());
                                         return true;
                                       });
    });
    // HEAD announces one length, GET sends another.
    s.Get("/length", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(req.method == "HEAD" ? 100 : 50, 'x'), "text/plain");
    });
    // The server starts only after every route is registered, so no request can reach a route that
    // is not there yet.
    server_.start();
  }

  // The name is resolved inside this test's temporary directory.
  std::string fileContent(const std::string& name) { return kxtest::readFile(path(name)); }

  kxtest::TestHttpServer server_;
  HttpClient client_;
  // Outputs start with stale content: a request must empty them.
  std::string response_ = "stale";
  Headers headers_{{"Stale", "yes"}};
};

// The loop reuses the fixture's outputs, so each case sets its stale values again; otherwise only
// the first case would show that they are emptied.
TEST_F(HttpClientTest, GetOfOkReturnsZeroWithBodyAndHeaders) {
  struct Case {
    const char* path;
    const char* body;
    const char* length;
  };
  for (const Case& c : {Case{"/hello", "hello world", "11"}, Case{"/empty", "", "0"}}) {
    SCOPED_TRACE(c.path);
    kxtest::LogCapture capture("ROOT:9;");
    response_ = "stale";
    headers_ = {{"Stale", "yes"}};
    EXPECT_EQ(client_.get(server_.url(c.path), response_, headers_), 0);
    EXPECT_EQ(response_, c.body);
    // The stale key is gone because prepare clears the map before the transfer, not because a
    // response replaced it.
    EXPECT_EQ(headers_.count("Stale"), 0u);
    EXPECT_EQ(headers_["Content-Length"], c.length);
    EXPECT_EQ(headers_["Content-Type"], "application/octet-stream");
    EXPECT_TRUE(HasNoRecord(capture));
  }
}

// A 404 is no failure of the transfer: the status itself is the result, and the error page stays
// in the response.
TEST_F(HttpClientTest, GetOfNotFoundReturnsStatusWithErrorPageAndItsHeaders) {
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = server_.url("/missing");
  EXPECT_EQ(client_.get(url, response_, headers_), 404);
  EXPECT_EQ(response_, "<h1>not here</h1>");
  EXPECT_EQ(headers_["X-Page"], "error");
  EXPECT_EQ(headers_["Content-Type"], "text/html");
  // The record names the URL exactly as it was passed.
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR Request " + url + " failed : [404]"}));
}

// Every final status but 200 is the result, in all three requests. A
// download of an announced body also reports its progress.
TEST_F(HttpClientTest, EveryFinalStatusOtherThan200IsTheResult) {
  struct Case {
    std::string path;
    int result;
    bool body;
  };
  // A status response with a body also announces its size. That body arrives in one read, so
  // progress goes from 0 straight to 100 and logs only "Loading 100%".
  const std::vector<Case> cases = {
      {"/status/200", 0, true},
      {"/status/201", 201, true},  // success to HTTP, not to the caller
      {"/status/204", 204, false},
      {"/status/206", 206, true},
      {"/status/302", 302, true},  // a redirect without a Location is final
      {"/status/403", 403, true},
      {"/failing", 500, true},
      {"/status/503", 503, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server_.url(c.path);
    std::vector<std::string> expected;
    if (c.result != 0) {
      expected.push_back("ROOT:ERR Request " + url + " failed : [" + std::to_string(c.result) +
                         "]");
    }
    {
      kxtest::LogCapture capture("ROOT:9;");
      EXPECT_EQ(client_.get(url, response_, headers_), c.result);
      EXPECT_TRUE(HasRecords(capture, expected));
    }
    {
      kxtest::LogCapture capture("ROOT:9;");
      EXPECT_EQ(client_.head(url, headers_), c.result);
      EXPECT_TRUE(HasRecords(capture, expected));
    }
    {
      kxtest::LogCapture capture("ROOT:9;");
      EXPECT_EQ(client_.download(url, path("out"), headers_), c.result);
      if (c.body) {
        // The progress record comes before the error because it is logged during the transfer,
        // while requestResult logs only after it ends.
        expected.insert(expected.begin(), "ROOT:NFY Loading 100%");
      }
      EXPECT_TRUE(HasRecords(capture, expected));
    }
  }
}

// The download keeps the 500's body in the file and does not remove it; the caller has to judge
// the result.
TEST_F(HttpClientTest, DownloadOfServerErrorKeepsItsBodyInTheFile) {
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = server_.url("/failing");
  EXPECT_EQ(client_.download(url, path("setup.pkg"), headers_), 500);
  EXPECT_EQ(fileContent("setup.pkg"), "server failed");
  EXPECT_TRUE(HasRecords(capture,
                         {"ROOT:NFY Loading 100%", "ROOT:ERR Request " + url + " failed : [500]"}));
}

// Headers of the redirect are stored first and those of the final response afterwards. A name in
// both ends with the final value, and a name only in the redirect survives.
TEST_F(HttpClientTest, RedirectIsFollowedAndHeadersOfBothResponsesMerge) {
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.get(server_.url("/moved"), response_, headers_), 0);
  EXPECT_EQ(response_, "arrived");
  EXPECT_EQ(headers_["X-From"], "moved");      // only in the redirect
  EXPECT_EQ(headers_["Location"], "/target");  // only in the redirect
  EXPECT_EQ(headers_["X-Both"], "target");     // the final response wins
  EXPECT_EQ(headers_["Content-Length"], "7");
  EXPECT_TRUE(HasNoRecord(capture));
}

// A single client makes all five requests. This also shows that a failed transfer leaves the
// handle fit for the next one.
TEST_F(HttpClientTest, FiftyRedirectsAreFollowedAndFiftyOneFail) {
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.get(server_.url("/r/50"), response_, headers_), 0);
  EXPECT_EQ(response_, "end");
  EXPECT_TRUE(HasNoRecord(capture));

  const std::string url = server_.url("/r/51");
  EXPECT_EQ(client_.get(url, response_, headers_), -1);
  EXPECT_EQ(client_.head(url, headers_), -1);
  EXPECT_EQ(client_.download(url, path("out"), headers_), -1);
  const std::string record =
      "ROOT:ERR Request " + url + " failed : [47] -> Number of redirects hit maximum amount";
  // Each of the three request kinds fails on the same libcurl code and writes the same record.
  EXPECT_TRUE(HasRecords(capture, {record, record, record}));
}

// The closed port makes the connection fail before any byte arrives. Both outputs stay as prepare
// and get emptied them.
TEST_F(HttpClientTest, RefusedConnectionFailsWithLibcurlError) {
  kxtest::ClosedPort closed;
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = closed.url("/version_long.txt");
  EXPECT_EQ(client_.get(url, response_, headers_), -1);
  EXPECT_EQ(response_, "");
  EXPECT_TRUE(headers_.empty());
  EXPECT_TRUE(HasRecords(
      capture, {"ROOT:ERR Request " + url + " failed : [7] -> Couldn't connect to server"}));
}

// server_.url("/") ends in a slash, so "hello" joins it as ".../hello". The records still show
// only the bare argument, while the server log shows the full paths.
TEST_F(HttpClientTest, PrefixFromSetConfigIsPrependedButRecordsNameTheArgument) {
  client_.setConfig(server_.url("/"));
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.get("hello", response_, headers_), 0);
  EXPECT_EQ(response_, "hello world");
  EXPECT_EQ(client_.head("missing", headers_), 404);
  EXPECT_EQ(client_.download("failing", path("out"), headers_), 500);
  EXPECT_TRUE(
      HasRecords(capture, {"ROOT:ERR Request missing failed : [404]", "ROOT:NFY Loading 100%",
                           "ROOT:ERR Request failing failed : [500]"}));
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"GET /hello", "HEAD /missing", "GET /failing"}));
}

// HEAD sets NOBODY on the shared handle, and prepare sets it back for the GET. Without that reset
// the GET would fetch no body and response would stay empty.
TEST_F(HttpClientTest, HeadGetsHeadersOnlyAndALaterGetGetsTheBody) {
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = server_.url("/length");
  EXPECT_EQ(client_.head(url, headers_), 0);
  EXPECT_EQ(headers_["Content-Length"], "100");
  // The same handle does a full GET right after the HEAD.
  EXPECT_EQ(client_.get(url, response_, headers_), 0);
  EXPECT_EQ(response_, std::string(50, 'x'));
  EXPECT_EQ(headers_["Content-Length"], "50");
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"HEAD /length", "GET /length"}));
  EXPECT_TRUE(HasNoRecord(capture));
}

// Ten records, one per tenth, follow from the segment layout above. Any missing or repeated
// percentage breaks the exact match.
TEST_F(HttpClientTest, DownloadOfAnnouncedSizeLogsEveryTenthOnce) {
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.download(server_.url("/big"), path("setup.dmg"), headers_), 0);
  EXPECT_EQ(headers_["Content-Length"], std::to_string(kBigSize));
  EXPECT_TRUE(fileContent("setup.dmg") == pattern(0, kBigSize));
  EXPECT_TRUE(
      HasRecords(capture, {"ROOT:NFY Loading 10%", "ROOT:NFY Loading 20%", "ROOT:NFY Loading 30%",
                           "ROOT:NFY Loading 40%", "ROOT:NFY Loading 50%", "ROOT:NFY Loading 60%",
                           "ROOT:NFY Loading 70%", "ROOT:NFY Loading 80%", "ROOT:NFY Loading 90%",
                           "ROOT:NFY Loading 100%"}));

  // Progress belongs to the download alone: the same handle's later
  // requests report none.
  capture.clear();
  EXPECT_EQ(client_.head(server_.url("/big"), headers_), 0);  // the file is closed by now
  EXPECT_EQ(headers_["Content-Length"], std::to_string(kBigSize));
  // The whole 4 MiB arrives, but without a record, because download turned progress off again
  // after finishing.
  EXPECT_EQ(client_.get(server_.url("/big"), response_, headers_), 0);
  EXPECT_EQ(response_.size(), kBigSize);
  EXPECT_TRUE(HasNoRecord(capture));
}

// The file still matches byte for byte, even though only its chunk ends mark where the body stops.
TEST_F(HttpClientTest, DownloadOfChunkedBodyLogsNoProgress) {
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.download(server_.url("/chunked"), path("setup.pkg"), headers_), 0);
  EXPECT_EQ(headers_["Transfer-Encoding"], "chunked");
  EXPECT_EQ(headers_.count("Content-Length"), 0u);
  EXPECT_TRUE(fileContent("setup.pkg") == pattern(0, kBigSize));
  EXPECT_TRUE(HasNoRecord(capture));
}

// The existing 1000-byte file is a regular file that is not empty, so download truncates it before
// writing. Otherwise the tail of the old content would remain after "hello world".
TEST_F(HttpClientTest, DownloadReplacesAnExistingFile) {
  kxtest::writeFile(path("setup.pkg"), std::string(1000, 'o'));
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.download(server_.url("/hello"), path("setup.pkg"), headers_), 0);
  EXPECT_EQ(fileContent("setup.pkg"), "hello world");
  EXPECT_TRUE(HasRecords(capture, {"ROOT:NFY Loading 100%"}));
}

// prepare has emptied the headers before open fails. download then returns -1 without logging and
// without performing, so the server sees no request.
TEST_F(HttpClientTest, DownloadIntoMissingDirectoryFailsSilentlyWithoutRequest) {
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.download(server_.url("/hello"), path("no/such/dir/setup.pkg"), headers_), -1);
  EXPECT_TRUE(headers_.empty());
  EXPECT_TRUE(HasNoRecord(capture));
  EXPECT_TRUE(server_.requests().empty());
}

// /dev/full is no regular file, so download skips the truncation and opens it as it is. The
// failing write comes back short, and libcurl ends with a write error.
TEST_F(HttpClientTest, DownloadThatCannotWriteItsFileFails) {
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = server_.url("/big");
  // Every write to /dev/full fails: the first short write stops the transfer.
  EXPECT_EQ(client_.download(url, "/dev/full", headers_), -1);
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR Request " + url +
                                   " failed : [23] -> Failed writing received data to "
                                   "disk/application"}));
}

// A transfer that completes without any HTTP status (here a local file) must
// not pass for a 200.
TEST_F(HttpClientTest, TransferWithoutHttpStatusIsNoSuccess) {
  kxtest::writeFile(path("version_long.txt"), "1.2.3.4\n");
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = "file://" + path("version_long.txt");
  EXPECT_EQ(client_.get(url, response_, headers_), -1);
  EXPECT_EQ(response_, "1.2.3.4\n");
  EXPECT_TRUE(HasRecords(capture, {"ROOT:ERR Request " + url + " failed : [0]"}));
}

// A second init returns true without a new handle. cleanup checks for null, so calling it twice is
// fine, and the next get runs init again.
TEST_F(HttpClientTest, CleanupReleasesTheHandleAndTheNextRequestMakesANewOne) {
  EXPECT_TRUE(client_.init());
  EXPECT_TRUE(client_.init());
  EXPECT_EQ(client_.get(server_.url("/hello"), response_, headers_), 0);
  client_.cleanup();
  client_.cleanup();  // releasing twice is harmless
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.get(server_.url("/hello"), response_, headers_), 0);
  EXPECT_EQ(response_, "hello world");
  EXPECT_TRUE(HasNoRecord(capture));
}

// Responses written byte for byte, as an ordinary server would not send them.
class HttpClientRawTest : public kxtest::TempDirTest {
 protected:
  // This fixture starts with empty outputs and with a client whose stall limit can still be
  // changed before its first request.
  HttpClient client_;
  std::string response_;
  Headers headers_;
};

// The redirect's Location must name the raw server's own port, which is known only after
// construction. The handler reads the port from another thread, so it is atomic.
TEST_F(HttpClientRawTest, HeaderSpellingsStaySeparateAndRedirectAddressKeepsItsPort) {
  std::atomic<int> port{0};
  kxtest::RawHttpServer raw([&port](kxtest::RawConnection& c) {
    if (c.path() == "/start") {
      c.send("HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nLocation: " +
             kxtest::loopbackUrl(port.load(), "/final") + "\r\nConnection: close\r\n\r\n");
    } else {
      c.send(
          "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nX-Spaced :\t padded value \r\n"
          ":nameless\r\nConnection: close\r\n\r\nok");
    }
  });
  // The store happens before any request is sent, so the handler never reads the initial 0.
  port = raw.port();
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.get(raw.url("/start"), response_, headers_), 0);
  EXPECT_EQ(response_, "ok");
  // Keys are compared case for case, so "Content-Length" from the redirect and "content-length"
  // from the final response sit side by side. ":nameless" is stored under the empty name, and "
  // :\t padded value " loses its blanks.
  EXPECT_EQ(headers_, (Headers{{"Content-Length", "0"},
                               {"content-length", "2"},
                               {"Location", raw.url("/final")},
                               {"X-Spaced", "padded value"},
                               {"", "nameless"},
                               {"Connection", "close"}}));
  unsigned long long length = 0;
  EXPECT_EQ(utils::getContentLength(headers_, length), 0);
  EXPECT_EQ(length, 2u);  // the lower-case spelling is preferred
  EXPECT_TRUE(HasNoRecord(capture));
}

// The server announces 1000 bytes, sends 500 and closes the connection.
void cutShort(kxtest::RawConnection& c) {
  c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
         std::string(500, 'p'));
}

TEST_F(HttpClientRawTest, ConnectionDroppedInTheBodyFailsAndKeepsWhatArrived) {
  kxtest::RawHttpServer raw(cutShort);
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = raw.url("/setup.pkg");
  EXPECT_EQ(client_.get(url, response_, headers_), -1);
  EXPECT_EQ(response_, std::string(500, 'p'));
  EXPECT_EQ(headers_["Content-Length"], "1000");
  EXPECT_EQ(client_.download(url, path("setup.pkg"), headers_), -1);
  EXPECT_EQ(kxtest::readFile(path("setup.pkg")), std::string(500, 'p'));
  const std::string record =
      "ROOT:ERR Request " + url + " failed : [18] -> Transferred a partial file";
  // The get fails first. The download then logs 50% (500 of 1000) before its own identical error.
  EXPECT_TRUE(HasRecords(capture, {record, "ROOT:NFY Loading 50%", record}));
}

// The server accepts and then stays silent for up to 60 seconds. The one-second stall limit has to
// end the get long before that.
TEST_F(HttpClientRawTest, ServerThatAcceptsAndSendsNothingIsAbandonedAfterTheStallTime) {
  kxtest::RawHttpServer raw([](kxtest::RawConnection& c) { c.waitForPeerClose(60); });
  // This is set before the first request, because init applies the limit only when it makes the
  // handle.
  client_.setStallSeconds(1);
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = raw.url("/version_long.txt");
  EXPECT_EQ(client_.get(url, response_, headers_), -1);
  EXPECT_TRUE(headers_.empty());
  EXPECT_TRUE(
      HasRecords(capture, {"ROOT:ERR Request " + url + " failed : [28] -> Timeout was reached"}));
}

// The 100 bytes that arrive are 10% of the announced 1000, so one record is logged before the
// stall abandons the transfer.
TEST_F(HttpClientRawTest, DownloadThatStallsMidBodyIsAbandonedAndKeepsWhatArrived) {
  kxtest::RawHttpServer raw([](kxtest::RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 's'));
    c.waitForPeerClose(60);
  });
  client_.setStallSeconds(1);
  kxtest::LogCapture capture("ROOT:9;");
  const std::string url = raw.url("/setup.pkg");
  EXPECT_EQ(client_.download(url, path("setup.pkg"), headers_), -1);
  EXPECT_EQ(kxtest::readFile(path("setup.pkg")), std::string(100, 's'));
  EXPECT_TRUE(
      HasRecords(capture, {"ROOT:NFY Loading 10%",
                           "ROOT:ERR Request " + url + " failed : [28] -> Timeout was reached"}));
}

// Each piece of 100 bytes every 100 ms gives about 1000 bytes per second, far above the one byte
// per second floor. The transfer outlasts the stall time but is never cut. stopping() lets the
// handler quit early when the server shuts down.
TEST_F(HttpClientRawTest, SlowTransferThatKeepsReceivingOutlastsTheStallTime) {
  // 2.5 seconds of 100-byte pieces every 100 ms, against a 1-second limit.
  constexpr int kPieces = 25;
  kxtest::RawHttpServer raw([](kxtest::RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces * 100) +
           "\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < kPieces && !c.stopping(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.send(pattern(i * 100, 100));
    }
  });
  client_.setStallSeconds(1);
  kxtest::LogCapture capture("ROOT:9;");
  EXPECT_EQ(client_.download(raw.url("/setup.pkg"), path("setup.pkg"), headers_), 0);
  EXPECT_TRUE(kxtest::readFile(path("setup.pkg")) == pattern(0, kPieces * 100));
  EXPECT_TRUE(kxtest::HasRecord(capture, "ROOT:NFY Loading 100%"));
}

// The outcome rules on their own, for codes a live transfer cannot be made
// to give (a status that cannot be read).
TEST(HttpClientOutcomeTest, EachOutcomeGivesItsResultAndRecord) {
  using httpclient_internal::kStatusFailureGet;
  using httpclient_internal::kStatusFailureHead;
  using httpclient_internal::requestResult;
  // One call's inputs to requestResult and the result and records expected from it; "u" serves as
  // the URL throughout.
  struct Case {
    CURLcode transfer;
    CURLcode info;
    long status;
    const char* statusFailure;
    int result;
    std::vector<std::string> records;
  };
  // The cases cover success, another status, a missing status, a failed transfer with and without
  // a status seen, and each of the two texts for an unreadable status.
  const std::vector<Case> cases = {
      {CURLE_OK, CURLE_OK, 200, kStatusFailureGet, 0, {}},
      {CURLE_OK, CURLE_OK, 404, kStatusFailureGet, 404, {"ROOT:ERR Request u failed : [404]"}},
      // No status at all is no success either.
      {CURLE_OK, CURLE_OK, 0, kStatusFailureGet, -1, {"ROOT:ERR Request u failed : [0]"}},
      {CURLE_COULDNT_RESOLVE_HOST,
       CURLE_OK,
       0,
       kStatusFailureGet,
       -1,
       {"ROOT:ERR Request u failed : [6] -> Couldn't resolve host name"}},
      // A failed transfer is reported as such even when a status was seen.
      {CURLE_PARTIAL_FILE,
       CURLE_OK,
       200,
       kStatusFailureGet,
       -1,
       {"ROOT:ERR Request u failed : [18] -> Transferred a partial file"}},
      {CURLE_OK,
       CURLE_UNKNOWN_OPTION,
       200,
       kStatusFailureGet,
       -1,
       {"ROOT:ERR Faild to get  http status code [48] -> An unknown option was passed in to "
        "libcurl"}},
      {CURLE_OK,
       CURLE_BAD_FUNCTION_ARGUMENT,
       200,
       kStatusFailureHead,
       -1,
       {"ROOT:ERR Failed to get  http status code [43] -> A libcurl function was given a bad "
        "argument"}},
  };
  // Each case gets its own capture, so records cannot leak from one case into the next.
  for (const Case& c : cases) {
    kxtest::LogCapture capture("ROOT:9;");
    EXPECT_EQ(requestResult("u", c.transfer, c.info, c.status, c.statusFailure), c.result);
    EXPECT_TRUE(HasRecords(capture, c.records));
  }
}

// Lines are fed one at a time, as libcurl hands them over. Each returns its full length, which
// tells libcurl the line was consumed.
TEST(HttpClientCallbackTest, HeaderLinesSplitAtTheFirstColonAndAreTrimmed) {
  Headers headers;
  const std::vector<std::string> lines = {
      "HTTP/1.1 200 OK\r\n",                      // status line: no colon, skipped
      "Content-Length: 12\r\n",                   //
      "Location: http://127.0.0.1:8080/a:b\r\n",  // the value keeps its colons
      " \tX-Pad \t:\v value  with  blanks \f\r\n",
      "X-Dup: first\r\n",
      "X-Dup: second\r\n",       // a later line replaces the value
      "content-length: 13\r\n",  // another spelling is another key
      ":no name\r\n",            // stored under the empty name
      "X-Empty:\r\n",
      "\r\n",  // end of the block: skipped
  };
  for (const std::string& line : lines) {
    // The callback takes a void* to the data, so it gets a modifiable copy of the line.
    std::string copy = line;
    EXPECT_EQ(HttpClient::readHeadersCb(copy.data(), 1, copy.size(), &headers), line.size());
  }
  EXPECT_EQ(headers, (Headers{{"Content-Length", "12"},
                              {"Location", "http://127.0.0.1:8080/a:b"},
                              {"X-Pad", "value  with  blanks"},
                              {"X-Dup", "second"},
                              {"content-length", "13"},
                              {"", "no name"},
                              {"X-Empty", ""}}));
}

// The callback gets only the int that holds the last percentage, so no client or transfer is
// needed.
TEST(HttpClientCallbackTest, ProgressLogsEachNewMultipleOfTenOnly) {
  struct Step {
    double total;
    double now;
    int lastAfter;
  };
  // 0 percent is never logged; 10 once though seen twice; 37 is no multiple
  // of ten; a total of 0 (size unknown) changes nothing.
  const std::vector<Step> steps = {{100, 0, 0},     {100, 5, 5},      {100, 10, 10},
                                   {100, 10, 10},   {0, 50, 10},      {1000, 379, 37},
                                   {1000, 400, 40}, {1000, 1000, 100}};
  // Percentages are truncated: 379 of 1000 gives 37.9, which becomes 37, so 37 is stored and
  // nothing is logged.
  kxtest::LogCapture capture("ROOT:9;");
  int lastPercent = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(HttpClient::progressCb(&lastPercent, step.total, step.now, 0, 0), 0);
    EXPECT_EQ(lastPercent, step.lastAfter);
  }
  EXPECT_TRUE(HasRecords(
      capture, {"ROOT:NFY Loading 10%", "ROOT:NFY Loading 40%", "ROOT:NFY Loading 100%"}));

  // A multiple of ten skipped between two calls is not logged, and going
  // back below the last percentage logs a tenth again when it is reached.
  capture.clear();
  lastPercent = 0;
  // Trace: 9 stores 9; 11 is no multiple of ten; 5 stores 5; 10 is above 5, so only then is 10%
  // logged.
  HttpClient::progressCb(&lastPercent, 100, 9, 0, 0);
  HttpClient::progressCb(&lastPercent, 100, 11, 0, 0);
  HttpClient::progressCb(&lastPercent, 100, 5, 0, 0);
  HttpClient::progressCb(&lastPercent, 100, 10, 0, 0);
  EXPECT_TRUE(HasRecords(capture, {"ROOT:NFY Loading 10%"}));
}

// With size 2 and count 1, the string callback appends 2 bytes, "cd". Its result is size times
// count, not a count of items.
TEST(HttpClientCallbackTest, BodyCallbacksAppendToStringAndWriteToFile) {
  std::string body = "ab";
  char data[] = "cdef";
  EXPECT_EQ(HttpClient::readResponsCb(data, 1, 4, &body), 4u);
  EXPECT_EQ(HttpClient::readResponsCb(data, 2, 1, &body), 2u);
  EXPECT_EQ(body, "abcdefcd");

  // tmpfile gives an unnamed file for writing and reading back, outside the temporary directory of
  // the fixtures.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(HttpClient::readFileResponseCb(data, 1, 4, file), 4u);
  std::rewind(file);
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, file), 4u);
  EXPECT_EQ(std::string(back), "cdef");
  std::fclose(file);
}

}  // namespace
