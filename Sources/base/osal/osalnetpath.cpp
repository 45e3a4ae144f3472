#include "Sources/base/osal/osalnetpath.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "Sources/base/osal/osalnet";

namespace {

// Longest text written into an output of getnetpathinfo, terminator aside.
constexpr size_t kOutputChars = 1024;

void put(char* out, const char* text) {
  if (out == nullptr) {
    return;
  }
  const size_t length = strnlen(text, kOutputChars);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void empty(char* out) {
  if (out != nullptr) {
    out[0] = '\0';
  }
}

// The resolver's entry for `host`, or null with the resolver's error number.
// The system resolver's gethostbyname answers with IPv4 addresses only; a
// name it finds no IPv4 address for is asked once more for IPv6, so that a
// host known only by IPv6 addresses is refused for its address length rather
// than reported as unknown.
hostent* resolve(const char* host, int* error) {
  hostent* entry = gethostbyname(host);
  if (entry != nullptr) {
    return entry;
  }
  *error = h_errno;
  if (*error == HOST_NOT_FOUND || *error == NO_DATA) {
    entry = gethostbyname2(host, AF_INET6);
  }
  return entry;
}

}  // namespace

int getnetpathinfo(const char* host, char* hostAddress, char* gatewayName, char* gatewayAddress,
                   char* interfaceKind, char* reserved) {
  empty(hostAddress);
  empty(gatewayName);
  empty(gatewayAddress);
  empty(interfaceKind);
  empty(reserved);

  int error = 0;
  hostent* entry = resolve(host != nullptr ? host : "", &error);
  if (entry != nullptr && (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr)) {
    entry = nullptr;  // an entry without address is no answer
    error = NO_DATA;
  }
  if (entry == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "getnetpathinfo: error on gethostbyname (" << error << ")");
    return -1;
  }
  if (entry->h_length > static_cast<int>(sizeof(in_addr))) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "getnetpathinfo: sin_addr too long (" << entry->h_length << ")");
    return -1;
  }

  in_addr address{};
  std::memcpy(&address, entry->h_addr_list[0], entry->h_length > 0 ? entry->h_length : 0);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof(text));
  put(hostAddress, text);

  // Both buffers outlive the pointers into them, to the end of this call.
  _sockRequest_buff route;
  _sockRequest_buff fallback;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  if (_sockRequest(entry, &route, &gateway, &interface) != 0) {
    return -1;
  }
  // A host reached without a gateway is described by the default route;
  // what the first answer named stays as it was.
  if (gateway == nullptr || interface == nullptr) {
    if (_sockRequest(nullptr, &fallback, gateway == nullptr ? &gateway : nullptr,
                     interface == nullptr ? &interface : nullptr) != 0) {
      return -1;
    }
  }

  if (gateway != nullptr) {
    inet_ntop(AF_INET, &gateway->sin_addr, text, sizeof(text));
    const hostent* named = gethostbyaddr(&gateway->sin_addr, sizeof(in_addr), AF_INET);
    const char* name = named != nullptr ? named->h_name : nullptr;
    if (name != nullptr) {
      put(gatewayName, name);
    }
    put(gatewayAddress, text);
    KXLOG(KXLOGM_OSAL, KXLOG_DBG,
          "Gateway = " << text << " (" << (name != nullptr ? name : "NULL") << ")");
  }
  if (interface != nullptr) {
    char name[IF_NAMESIZE + 1];
    const size_t length = interface->nlen < IF_NAMESIZE ? interface->nlen : IF_NAMESIZE;
    std::memcpy(name, interface->name, length);
    name[length] = '\0';
    KXLOG(KXLOGM_OSAL, KXLOG_DBG, "Interface = " << name);
    _getInterface(name, interfaceKind);
  }
  return 0;
}

bool isIPlocal(unsigned long address) {
  return address <= 0xFFFFFFFFUL && (address >> 24) == 127;
}
