// The update engine's HTTP client: one libcurl easy handle reused by every
// request of a run, so the connection to the update server can stay open.
//
// Each request collects the response headers into a header map and returns
// one integer that folds transport failures and HTTP status together:
//   0   the transfer completed and the final status (after redirects) is 200;
//   s   the transfer completed with any other final status s (404, 206...);
//   -1  the handle could not be made, `download` could not create its file,
//       libcurl failed (including more than 50 redirects and a transfer that
//       received nothing for the stall time), the status was unreadable, or
//       the transfer completed without any HTTP status (logged as status 0).
// Failures are logged at ERR in module ROOT, except the silent -1 of a handle
// that cannot be made and of a file that cannot be created.
//
// Once the handle exists, a request first empties its output arguments; after
// a failure they hold whatever arrived before it. One thread uses the object.
#ifndef SOURCES_UPDATER_HTTPCLIENT_H_
#define SOURCES_UPDATER_HTTPCLIENT_H_

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <string>

class HttpClient {
 public:
  // A transfer that keeps below one byte per second (libcurl's speed over its
  // last few seconds) for this long is abandoned: a server that stops
  // sending cannot hold the run forever. A slow one that keeps receiving
  // is never cut, and there is no overall time limit. 300 seconds; the
  // program built for the fault tests has a few (see HttpClient.cpp).
  static const long kDefaultStallSeconds;

  HttpClient();
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Makes the handle and applies the base options once; true when ready.
  // After a failure the next request tries again.
  bool init();
  // Releases the handle; the next request makes a fresh one.
  void cleanup();
  // URL prefix: a request's effective URL is `config` followed directly by
  // its `url` argument. Records name only the `url` argument.
  void setConfig(const std::string& config);

  // GET with the body collected into `response`.
  int get(const std::string& url, std::string& response,
          std::map<std::string, std::string>& headers);
  // HEAD: headers only.
  int head(const std::string& url, std::map<std::string, std::string>& headers);
  // GET streamed into `filePath` (created or truncated), logging NFY
  // "Loading N%" at each tenth of an announced size. The file is kept
  // whatever the result: after a failure or another status it holds what
  // arrived (an error page, a partial body).
  int download(const std::string& url, const std::string& filePath,
               std::map<std::string, std::string>& headers);

  // libcurl callbacks. `userdata` is a std::string* for readResponsCb, a
  // FILE* for readFileResponseCb, a header map for readHeadersCb and the
  // download's last logged percentage (int*) for progressCb.
  static size_t readResponsCb(void* data, size_t size, size_t count, void* userdata);
  static size_t readFileResponseCb(void* data, size_t size, size_t count, void* userdata);
  // Stores "Name: value" lines (both trimmed, split at the first colon) into
  // the map, later lines replacing earlier ones; other lines are skipped.
  static size_t readHeadersCb(void* data, size_t size, size_t count, void* userdata);
  // Logs "Loading N%" when N is a multiple of ten above the last percentage
  // seen. Always 0 (continue).
  static int progressCb(void* userdata, double downloadTotal, double downloadNow,
                        double uploadTotal, double uploadNow);

  // Shortens the stall limit, for tests that cannot wait five minutes. Takes
  // effect when the handle is next made (call it before the first request).
  void setStallSeconds(long seconds) { stallSeconds = seconds; }

 private:
  // Empties `headers` and sets what every request sets: the address, whether
  // a body is wanted and where the headers go.
  void prepare(const std::string& url, bool noBody, std::map<std::string, std::string>& headers);
  // Performs the prepared transfer and turns its outcome into the result.
  // `statusFailure` is the text of the record for an unreadable status.
  int perform(const std::string& url, const char* statusFailure);

  CURL* curlHandle;
  std::string config;
  bool initialized;
  long stallSeconds = kDefaultStallSeconds;
};

namespace httpclient_internal {

// The outcome rules of every request, apart from the transfer itself:
// `transfer` is curl_easy_perform's code, `info` that of reading the status
// and `status` the status read. Logs as described above; returns the result.
int requestResult(const std::string& url, CURLcode transfer, CURLcode info, long status,
                  const char* statusFailure);

// Texts of the record for an unreadable status: `get` and `download` use the
// first, `head` the second.
extern const char kStatusFailureGet[];
extern const char kStatusFailureHead[];

}  // namespace httpclient_internal

#endif  // SOURCES_UPDATER_HTTPCLIENT_H_
