#include "Sources/Updater/HttpClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/Redact.h"

static const char kLogSource[] = "Sources/Updater/Updater";

namespace httpclient_internal {

const char kStatusFailureGet[] = "Faild to get  http status code [";
const char kStatusFailureHead[] = "Failed to get  http status code [";

int requestResult(const std::string& url, CURLcode transfer, CURLcode info, long status,
                  const char* statusFailure) {
  if (transfer != CURLE_OK) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR,
          "Request " << utils::hidePassword(url) << " failed : [" << static_cast<int>(transfer)
                     << "] -> " << curl_easy_strerror(transfer));
    return -1;
  }
  if (info != CURLE_OK) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR,
          statusFailure << static_cast<int>(info) << "] -> " << curl_easy_strerror(info));
    return -1;
  }
  if (status == 200) {
    return 0;
  }
  KXLOG(KXLOGM_ROOT, KXLOG_ERR,
        "Request " << utils::hidePassword(url) << " failed : [" << status << "]");
  // Status 0 means no HTTP status arrived at all; it must not read as the
  // success result.
  return status == 0 ? -1 : static_cast<int>(status);
}

}  // namespace httpclient_internal

// The tests' second build of the program defines a stall limit of a few
// seconds, so that its fault tests need not wait five minutes; the program
// itself has no option or setting for it.
#ifndef KX_UPDATE_STALL_SECONDS
#define KX_UPDATE_STALL_SECONDS 300
#endif
const long HttpClient::kDefaultStallSeconds = KX_UPDATE_STALL_SECONDS;

namespace {

// Bytes libcurl receives and hands to the file at most per call in a download.
constexpr long kDownloadBlockSize = 100 * 1024;

// libcurl's transfer-information callback, handed on to the client's
// progress callback in the form it takes.
int transferInfo(void* userdata, curl_off_t downloadTotal, curl_off_t downloadNow,
                 curl_off_t uploadTotal, curl_off_t uploadNow) {
  return HttpClient::progressCb(userdata, static_cast<double>(downloadTotal),
                                static_cast<double>(downloadNow), static_cast<double>(uploadTotal),
                                static_cast<double>(uploadNow));
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text, size_t begin, size_t end) {
  while (begin < end && isBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

HttpClient::HttpClient() : curlHandle(nullptr), initialized(false) {}

HttpClient::~HttpClient() {
  cleanup();
}

bool HttpClient::init() {
  if (initialized) {
    return true;
  }
  curlHandle = curl_easy_init();
  if (curlHandle == nullptr) {
    return false;
  }
  curl_easy_setopt(curlHandle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curlHandle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_USERAGENT, "Updater/1.0.0");
  curl_easy_setopt(curlHandle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(curlHandle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(curlHandle, CURLOPT_NOPROGRESS, 1L);
  // No overall time limit, so a large package on a slow link still arrives;
  // but a server that stops sending must not hold the run forever.
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  initialized = true;
  return true;
}

void HttpClient::cleanup() {
  if (curlHandle != nullptr) {
    curl_easy_cleanup(curlHandle);
    curlHandle = nullptr;
  }
  // The base options went with the handle: the next request makes a new one
  // instead of running on a null handle.
  initialized = false;
}

void HttpClient::setConfig(const std::string& prefix) {
  config = prefix;
}

int HttpClient::perform(const std::string& url, const char* statusFailure) {
  const CURLcode transfer = curl_easy_perform(curlHandle);
  long status = 0;
  const CURLcode info = transfer == CURLE_OK
                            ? curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &status)
                            : CURLE_OK;
  return httpclient_internal::requestResult(url, transfer, info, status, statusFailure);
}

void HttpClient::prepare(const std::string& url, bool noBody,
                         std::map<std::string, std::string>& headers) {
  headers.clear();
  const std::string address = config + url;
  curl_easy_setopt(curlHandle, CURLOPT_URL, address.c_str());  // libcurl copies it
  curl_easy_setopt(curlHandle, CURLOPT_NOBODY, noBody ? 1L : 0L);
  curl_easy_setopt(curlHandle, CURLOPT_HEADERFUNCTION, &HttpClient::readHeadersCb);
  curl_easy_setopt(curlHandle, CURLOPT_HEADERDATA, &headers);
}

int HttpClient::get(const std::string& url, std::string& response,
                    std::map<std::string, std::string>& headers) {
  if (!init()) {
    return -1;
  }
  response.clear();
  prepare(url, false, headers);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEFUNCTION, &HttpClient::readResponsCb);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, &response);
  return perform(url, httpclient_internal::kStatusFailureGet);
}

int HttpClient::head(const std::string& url, std::map<std::string, std::string>& headers) {
  if (!init()) {
    return -1;
  }
  // The body callback is left as it is: a HEAD receives no body.
  prepare(url, true, headers);
  return perform(url, httpclient_internal::kStatusFailureHead);
}

int HttpClient::download(const std::string& url, const std::string& filePath,
                         std::map<std::string, std::string>& headers) {
  if (!init()) {
    return -1;
  }
  prepare(url, false, headers);
  // Created or truncated as fopen's "wb" would, but never through a link
  // and readable by the owner only: downloads land in shared directories.
  // An empty file is left as it is: on ext4 a truncation, even of an empty
  // file, makes the close start writing back every page written since, which
  // for a large package stalls the close, the digest's reading and the
  // removal that follow.
  const int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat info {};
  const bool emptied = fd >= 0 && fstat(fd, &info) == 0 &&
                       (!S_ISREG(info.st_mode) || info.st_size == 0 || ftruncate(fd, 0) == 0);
  FILE* file = emptied ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  int lastPercent = 0;
  // Blocks larger than libcurl's default mean fewer reads, writes and
  // callbacks for a large package; memory still holds one block only.
  curl_easy_setopt(curlHandle, CURLOPT_BUFFERSIZE, kDownloadBlockSize);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEFUNCTION, &HttpClient::readFileResponseCb);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curlHandle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFOFUNCTION, &transferInfo);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFODATA, &lastPercent);

  const int result = perform(url, httpclient_internal::kStatusFailureGet);
  std::fclose(file);
  // lastPercent dies with this call, and later requests report no progress.
  curl_easy_setopt(curlHandle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFODATA, nullptr);
  return result;
}

size_t HttpClient::readResponsCb(void* data, size_t size, size_t count, void* userdata) {
  const size_t bytes = size * count;
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), bytes);
  return bytes;
}

size_t HttpClient::readFileResponseCb(void* data, size_t size, size_t count, void* userdata) {
  // A short write makes libcurl abort the transfer with a write error.
  return std::fwrite(data, size, count, static_cast<FILE*>(userdata));
}

size_t HttpClient::readHeadersCb(void* data, size_t size, size_t count, void* userdata) {
  const size_t bytes = size * count;
  const std::string line(static_cast<const char*>(data), bytes);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(userdata);
    headers[trimmed(line, 0, colon)] = trimmed(line, colon + 1, line.size());
  }
  return bytes;
}

int HttpClient::progressCb(void* userdata, double downloadTotal, double downloadNow,
                           double /*uploadTotal*/, double /*uploadNow*/) {
  if (downloadTotal == 0) {
    return 0;
  }
  int& lastPercent = *static_cast<int*>(userdata);
  const int percent = static_cast<int>(downloadNow / downloadTotal * 100.0);
  if (percent % 10 == 0 && percent > lastPercent) {
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Loading " << percent << "%");
  }
  lastPercent = percent;
  return 0;
}
