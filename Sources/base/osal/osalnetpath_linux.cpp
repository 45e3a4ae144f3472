// Linux side of the network path queries. The routing table is asked through
// an rtnetlink socket: one request, and the kernel's answer matched to it by
// sequence number and by the socket's port id. An interface's kind comes from
// the kernel's description of the link (rtnetlink, /sys/class/net), hardware
// addresses from the packet-family entries of getifaddrs.
#include "Sources/base/osal/osalnetpath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"

static const char kLogSource[] = "Sources/base/osal/osalnet";

namespace {

constexpr unsigned int kSequence = 1;
constexpr size_t kMacLength = 6;

// Why an exchange with the kernel ended before its answer was complete.
enum class Failure { NONE, OPEN, WRITE, READ, LENGTH };

struct Outcome {
  Failure failure = Failure::NONE;
  unsigned int declared = 0;  // LENGTH: the length the message claimed
  size_t received = 0;        // LENGTH: the bytes that were there
};

// Closes a descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) {
      close(_fd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

bool isDump(const nlmsghdr* request) {
  return (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
}

// Sends `request` to the kernel on a route socket of its own and hands the
// messages of the answer to `visit`: the first one for a plain request, every
// one up to the end of a dump (or up to its error). Only messages that the
// kernel addressed to this socket with the request's sequence number count.
template <typename Visit>
Outcome exchange(nlmsghdr* request, Visit&& visit) {
  Descriptor socket_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  const int fd = socket_.get();
  if (fd < 0) {
    return {Failure::OPEN};
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  socklen_t localLength = sizeof(local);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    return {Failure::OPEN};
  }

  request->nlmsg_seq = kSequence;
  request->nlmsg_pid = local.nl_pid;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(request->nlmsg_len)) {
    return {Failure::WRITE};
  }

  const bool dump = isDump(request);
  std::unique_ptr<unsigned char[]> data;
  size_t capacity = 0;
  for (;;) {
    // The size of the next datagram, so that none is cut.
    const ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {Failure::READ};
    }
    if (static_cast<size_t>(size) > capacity || data == nullptr) {
      capacity = size > 0 ? static_cast<size_t>(size) : 1;
      data.reset(new (std::nothrow) unsigned char[capacity]);
      if (data == nullptr) {
        return {Failure::READ};
      }
    }
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t got =
        recvfrom(fd, data.get(), capacity, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {Failure::READ};
    }
    if (sender.nl_pid != 0) {
      continue;  // only the kernel answers
    }
    size_t left = static_cast<size_t>(got);
    if (left == 0) {
      return {Failure::LENGTH, 0, 0};
    }
    const unsigned char* at = data.get();
    while (left > 0) {
      const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(at);
      if (left < sizeof(nlmsghdr) || message->nlmsg_len < sizeof(nlmsghdr) ||
          message->nlmsg_len > left) {
        return {Failure::LENGTH, left >= sizeof(nlmsghdr) ? message->nlmsg_len : 0, left};
      }
      if (message->nlmsg_seq == kSequence && message->nlmsg_pid == local.nl_pid) {
        if (message->nlmsg_type == NLMSG_DONE) {
          return {};
        }
        visit(message);
        if (!dump || message->nlmsg_type == NLMSG_ERROR) {
          return {};
        }
      }
      const size_t step = NLMSG_ALIGN(message->nlmsg_len);
      if (step >= left) {
        break;
      }
      left -= step;
      at += step;
    }
  }
}

// A request of one body (rtmsg, ifinfomsg) and one attribute of at most
// `Capacity` bytes, zeroed but for what the constructor sets.
template <typename Body, size_t Capacity>
struct Request {
  static_assert(NLMSG_ALIGN(sizeof(Body)) == sizeof(Body), "the attribute follows the body");

  Request(unsigned short type, unsigned short attributeType, const void* value, size_t length)
      : header(), body(), attribute(), data() {
    length = length < Capacity ? length : Capacity;
    header.nlmsg_len =
        static_cast<unsigned int>(NLMSG_LENGTH(sizeof(Body)) + RTA_ALIGN(RTA_LENGTH(length)));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST;
    attribute.rta_type = attributeType;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(data, value, length);
  }

  nlmsghdr header;
  Body body;
  rtattr attribute;
  unsigned char data[Capacity];
};

// The error number of an NLMSG_ERROR message (0 for an acknowledgement).
int errorOf(const nlmsghdr* message) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
    return EPROTO;
  }
  return -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
}

// What one of the _sockRequest's exchanges found.
struct RouteAnswer {
  Outcome outcome;
  int kernelError = 0;      // the kernel refused the request
  bool noRoute = false;     // a dump without a usable default route
  bool unexpected = false;  // a message that describes no route
};

// Copies a route message into the buffer; false, with the failure noted in
// `answer`, when it does not fit.
bool keep(const nlmsghdr* message, _sockRequest_buff* buffer, RouteAnswer* answer) {
  if (message->nlmsg_len > sizeof(buffer->reply)) {
    answer->outcome = {Failure::LENGTH, message->nlmsg_len, sizeof(buffer->reply)};
    return false;
  }
  std::memcpy(buffer->reply, message, message->nlmsg_len);
  return true;
}

// The route towards one address: the kernel resolves it as it would for a
// packet, and answers with the single route it chose.
RouteAnswer askRoute(const hostent* hostEntry, _sockRequest_buff* buffer) {
  unsigned char destination[sizeof(in_addr)] = {0, 0, 0, 0};
  if (hostEntry->h_addr_list != nullptr && hostEntry->h_addr_list[0] != nullptr &&
      hostEntry->h_length > 0) {
    std::memcpy(destination, hostEntry->h_addr_list[0], hostEntry->h_length);
  }
  Request<rtmsg, sizeof(destination)> request(RTM_GETROUTE, RTA_DST, destination,
                                              sizeof(destination));
  request.body.rtm_family = static_cast<unsigned char>(hostEntry->h_addrtype);
  request.body.rtm_dst_len = 32;

  RouteAnswer answer;
  answer.unexpected = true;  // until the answer is seen
  const Outcome outcome = exchange(&request.header, [&](const nlmsghdr* message) {
    answer.unexpected = false;
    if (message->nlmsg_type == NLMSG_ERROR) {
      answer.kernelError = errorOf(message);
      answer.unexpected = answer.kernelError == 0;
    } else if (message->nlmsg_type != RTM_NEWROUTE) {
      answer.unexpected = true;
    } else {
      keep(message, buffer, &answer);
    }
  });
  if (outcome.failure != Failure::NONE) {
    answer.outcome = outcome;
  }
  return answer;
}

// The table, type and metric of a route message, to choose the default route.
struct RouteRank {
  bool usable = false;
  unsigned int table = 0;
  unsigned int priority = 0;

  bool before(const RouteRank& other) const {
    if (!other.usable) {
      return usable;
    }
    const bool main = table == RT_TABLE_MAIN;
    const bool otherMain = other.table == RT_TABLE_MAIN;
    if (main != otherMain) {
      return main;
    }
    return priority < other.priority;
  }
};

const rtmsg* routeOf(const nlmsghdr* message) {
  if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return nullptr;
  }
  return static_cast<const rtmsg*>(NLMSG_DATA(message));
}

bool readU32(const rtattr* attribute, unsigned int* value) {
  if (RTA_PAYLOAD(attribute) != sizeof(*value)) {
    return false;
  }
  std::memcpy(value, RTA_DATA(attribute), sizeof(*value));
  return true;
}

// A default route is an IPv4 unicast route for 0.0.0.0/0 of the tables that
// serve ordinary traffic (main, then default); the lowest metric wins, as in
// the kernel's own choice.
RouteRank rankDefault(const nlmsghdr* message) {
  RouteRank rank;
  const rtmsg* route = routeOf(message);
  if (route == nullptr || route->rtm_family != AF_INET || route->rtm_dst_len != 0 ||
      route->rtm_type != RTN_UNICAST) {
    return rank;
  }
  rank.table = route->rtm_table;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE) {
      readU32(attribute, &rank.table);
    } else if (attribute->rta_type == RTA_PRIORITY) {
      readU32(attribute, &rank.priority);
    }
  }
  rank.usable = rank.table == RT_TABLE_MAIN || rank.table == RT_TABLE_DEFAULT;
  return rank;
}

// The default route. The kernel resolves 0.0.0.0 as a local address, so the
// routes are listed and the default one chosen here.
RouteAnswer askDefaultRoute(_sockRequest_buff* buffer) {
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.route.rtm_family = AF_INET;

  RouteAnswer answer;
  RouteRank best;
  const Outcome outcome = exchange(&request.header, [&](const nlmsghdr* message) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      answer.kernelError = errorOf(message);
      return;
    }
    const RouteRank rank = rankDefault(message);
    if (rank.before(best) && keep(message, buffer, &answer)) {
      best = rank;
    }
  });
  if (outcome.failure != Failure::NONE) {
    answer.outcome = outcome;
  }
  // Without a default route the kernel refuses such destinations this way.
  answer.noRoute = !best.usable;
  return answer;
}

// Takes the gateway and the outgoing interface from the route message in
// `buffer`. A route with several next hops is described by its first.
// False when the route names neither.
bool takeAddresses(_sockRequest_buff* buffer, sockaddr_in** gateway, _sockRequest_ifp** interface) {
  const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer->reply);
  const rtmsg* route = routeOf(message);
  if (route == nullptr) {
    return false;
  }
  const void* gatewayAddress = nullptr;
  unsigned int index = 0;
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
      gatewayAddress = RTA_DATA(attribute);
    } else if (attribute->rta_type == RTA_OIF) {
      readU32(attribute, &index);
    } else if (attribute->rta_type == RTA_MULTIPATH && gatewayAddress == nullptr && index == 0 &&
               RTA_PAYLOAD(attribute) >= sizeof(rtnexthop)) {
      const rtnexthop* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
      if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > RTA_PAYLOAD(attribute)) {
        continue;
      }
      index = static_cast<unsigned int>(hop->rtnh_ifindex);
      int hopLength = static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0));
      for (const rtattr* inner = RTNH_DATA(hop); RTA_OK(inner, hopLength);
           inner = RTA_NEXT(inner, hopLength)) {
        if (inner->rta_type == RTA_GATEWAY && RTA_PAYLOAD(inner) == sizeof(in_addr)) {
          gatewayAddress = RTA_DATA(inner);
        }
      }
    }
  }
  if (gatewayAddress != nullptr) {
    buffer->gateway.sin_family = AF_INET;
    std::memcpy(&buffer->gateway.sin_addr, gatewayAddress, sizeof(in_addr));
    if (gateway != nullptr) {
      *gateway = &buffer->gateway;
    }
  }
  if (index != 0 && interface != nullptr &&
      if_indextoname(index, buffer->interface.name) != nullptr) {
    buffer->interface.index = index;
    buffer->interface.nlen =
        static_cast<unsigned char>(strnlen(buffer->interface.name, IF_NAMESIZE));
    *interface = &buffer->interface;
  }
  return gatewayAddress != nullptr || index != 0;
}

// The kernel's description of a link, as far as its kind depends on it.
struct Link {
  unsigned short type = 0;  // ARPHRD_*
  unsigned int flags = 0;   // IFF_*
  std::string kind;         // the driver's link kind ("veth", "bond"...), empty for hardware
  std::string deviceType;   // DEVTYPE of the device's uevent ("wlan", "bond"...)
  bool wireless = false;    // the device has a wireless extension or a wireless phy
};

// Interface names as the kernel accepts them, so that a name is never more
// than one entry of /sys/class/net.
bool validInterfaceName(const char* name) {
  const size_t length = strnlen(name, IF_NAMESIZE);
  if (length == 0 || length >= IF_NAMESIZE || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r')) {
      return false;
    }
  }
  return true;
}

// Type, flags and kind of link `name` from the kernel; false when there is
// no such link.
bool describeLink(const char* name, Link* link) {
  Request<ifinfomsg, IF_NAMESIZE> request(RTM_GETLINK, IFLA_IFNAME, name, std::strlen(name) + 1);
  request.body.ifi_family = AF_UNSPEC;

  bool found = false;
  const Outcome outcome = exchange(&request.header, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
      return;
    }
    const ifinfomsg* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    found = true;
    link->type = info->ifi_type;
    link->flags = info->ifi_flags;
    int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
      if (attribute->rta_type != IFLA_LINKINFO) {
        continue;
      }
      int innerLength = static_cast<int>(RTA_PAYLOAD(attribute));
      for (const rtattr* inner = static_cast<const rtattr*>(RTA_DATA(attribute));
           RTA_OK(inner, innerLength); inner = RTA_NEXT(inner, innerLength)) {
        if (inner->rta_type == IFLA_INFO_KIND) {
          const char* text = static_cast<const char*>(RTA_DATA(inner));
          link->kind.assign(text, strnlen(text, RTA_PAYLOAD(inner)));
        }
      }
    }
  });
  return outcome.failure == Failure::NONE && found;
}

// Reads /sys/class/net/<name>/<entry> (at most 4 KiB); false when absent.
bool readSysEntry(const std::string& name, const char* entry, std::string* content) {
  const std::string path = "/sys/class/net/" + name + "/" + entry;
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return false;
  }
  char text[4096];
  ssize_t got;
  do {
    got = read(file.get(), text, sizeof(text));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return false;
  }
  content->assign(text, static_cast<size_t>(got));
  return true;
}

bool sysEntryExists(const std::string& name, const char* entry) {
  struct stat status;
  return stat(("/sys/class/net/" + name + "/" + entry).c_str(), &status) == 0;
}

// What sysfs says about the device behind link `name`.
void describeDevice(const std::string& name, Link* link) {
  link->wireless = sysEntryExists(name, "wireless") || sysEntryExists(name, "phy80211");
  std::string uevent;
  if (!readSysEntry(name, "uevent", &uevent)) {
    return;
  }
  static const char kKey[] = "DEVTYPE=";
  for (size_t start = 0; start < uevent.size();) {
    size_t end = uevent.find('\n', start);
    if (end == std::string::npos) {
      end = uevent.size();
    }
    if (uevent.compare(start, sizeof(kKey) - 1, kKey) == 0) {
      link->deviceType = uevent.substr(start + sizeof(kKey) - 1, end - start - (sizeof(kKey) - 1));
    }
    start = end + 1;
  }
}

// The kind of a link: loopback; wireless, mobile broadband and bluetooth
// devices as "WiFi"; point-to-point links as "PPP"; wired Ethernet, bonds,
// virtual Ethernet pairs and FireWire as "Ethernet". Other virtual links
// (bridges, dummies, VLANs, tunnels of other kinds...) have no kind.
const char* kindOf(const Link& link) {
  if (link.type == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK) != 0) {
    return "Loopback";
  }
  if (link.wireless || link.deviceType == "wlan" || link.deviceType == "wwan" ||
      link.deviceType == "bluetooth") {
    return "WiFi";
  }
  if (link.type == ARPHRD_PPP || (link.flags & IFF_POINTOPOINT) != 0) {
    return "PPP";
  }
  if (link.type == ARPHRD_IEEE1394 || link.deviceType == "bond" || link.kind == "bond") {
    return "Ethernet";
  }
  if (link.type == ARPHRD_ETHER && link.deviceType.empty() &&
      (link.kind.empty() || link.kind == "veth")) {
    return "Ethernet";
  }
  return nullptr;
}

}  // namespace

int _sockRequest(hostent* hostEntry, _sockRequest_buff* buffer, sockaddr_in** gateway,
                 _sockRequest_ifp** interface) {
  if (hostEntry != nullptr && hostEntry->h_length > static_cast<int>(sizeof(in_addr))) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "_sockRequest: sin_addr too long (" << hostEntry->h_length << ")");
    return -1;
  }
  if (buffer == nullptr) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "_sockRequest: error, no buffer");
    return -1;
  }
  std::memset(buffer, 0, sizeof(*buffer));

  const RouteAnswer answer =
      hostEntry != nullptr ? askRoute(hostEntry, buffer) : askDefaultRoute(buffer);
  switch (answer.outcome.failure) {
    case Failure::NONE:
      break;
    case Failure::OPEN:
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "_sockRequest: error opening socket");
      return -1;
    case Failure::WRITE:
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "_sockRequest: error writing in the socket");
      return -1;
    case Failure::READ:
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "_sockRequest: error reading in the socket");
      return -1;
    case Failure::LENGTH:
      KXLOG(KXLOGM_OSAL, KXLOG_ERR,
            "_sockRequest: error, socket read, bad length ("
                << answer.outcome.declared << "B, should be " << answer.outcome.received << "B)");
      return -1;
  }
  if (answer.kernelError != 0 || answer.noRoute) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR,
          "_sockRequest: error, socket read ("
              << (answer.kernelError != 0 ? answer.kernelError : ENETUNREACH) << ")");
    return -1;
  }
  if (answer.unexpected || !takeAddresses(buffer, gateway, interface)) {
    KXLOG(KXLOGM_OSAL, KXLOG_ERR, "_sockRequest: error, socket read, no infos");
    return -1;
  }
  return 0;
}

int _getInterface(const char* interfaceName, char* kind) {
  if (interfaceName == nullptr || kind == nullptr) {
    return 0;
  }
  if (interfaceName[0] == 'l' && interfaceName[1] == 'o' && interfaceName[2] >= '0' &&
      interfaceName[2] <= '9') {
    std::strcpy(kind, "Loopback");
    return 0;
  }
  if (!validInterfaceName(interfaceName)) {
    return 0;
  }
  Link link;
  if (!describeLink(interfaceName, &link)) {
    return 0;
  }
  describeDevice(interfaceName, &link);
  const char* text = kindOf(link);
  if (text != nullptr) {
    std::strcpy(kind, text);
  }
  return 0;
}

bool _pickMACAddress(const ifaddrs* list, unsigned char* mac) {
  if (mac == nullptr) {
    return false;
  }
  static const unsigned char kZeros[kMacLength] = {0, 0, 0, 0, 0, 0};
  static const unsigned char kOnes[kMacLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
      continue;
    }
    // Links without a 6-byte address (tunnels, InfiniBand...) have none to give.
    const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != kMacLength || std::memcmp(link->sll_addr, kZeros, kMacLength) == 0 ||
        std::memcmp(link->sll_addr, kOnes, kMacLength) == 0) {
      continue;
    }
    if (!found || (entry->ifa_name != nullptr && std::strcmp(entry->ifa_name, "en0") == 0)) {
      std::memcpy(mac, link->sll_addr, kMacLength);
      found = true;
    }
  }
  return found;
}

bool getMACAddress(unsigned char* mac) {
  if (mac == nullptr) {
    return false;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || list == nullptr) {
    return false;
  }
  const bool found = _pickMACAddress(list, mac);
  freeifaddrs(list);
  return found;
}
