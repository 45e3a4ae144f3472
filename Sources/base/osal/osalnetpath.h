// Network path information of the abstraction layer: the address of a host,
// the gateway that the machine's traffic towards it takes and the kind of
// interface it leaves by, asked of the kernel's routing table (no packet
// leaves the machine, apart from the resolver's own queries); a loopback test
// and the machine's hardware address.
//
// Records are in module OSAL. gethostbyname and gethostbyaddr share the
// resolver's static result: callers serialise getnetpathinfo across threads.
//
// Linux: the routing table answers through an rtnetlink socket, an
// interface's kind comes from the kernel's description of the link, and
// hardware addresses from the packet-family entries of getifaddrs.
#ifndef SOURCES_BASE_OSAL_OSALNETPATH_H_
#define SOURCES_BASE_OSAL_OSALNETPATH_H_

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

// The interface that a route leaves by.
struct _sockRequest_ifp {
  unsigned int index;      // the kernel's interface index
  unsigned char nlen;      // bytes in name, without the terminator
  char name[IF_NAMESIZE];  // NUL-terminated
};

// One exchange with the routing table: the route message of the kernel's
// answer, and the addresses taken from it. The outputs of _sockRequest point
// into this buffer, which must outlive their use.
struct _sockRequest_buff {
  alignas(8) unsigned char reply[2048];
  sockaddr_in gateway;
  _sockRequest_ifp interface;
};

// Describes the path towards `host` (a name or a dotted address). Outputs are
// caller buffers of at least 1025 bytes (a null one is skipped); all five are
// emptied first and texts are cut to 1024 characters:
//   hostAddress     the host's first IPv4 address, dotted;
//   gatewayName     the gateway's name when it has one;
//   gatewayAddress  the gateway's address, dotted;
//   interfaceKind   "Loopback", "Ethernet", "WiFi", "PPP" or nothing;
//   reserved        only emptied.
// A host reached without a gateway (on the local network, or the machine
// itself) is reported with the default route's gateway. Returns 0, or -1
// after logging when the host does not resolve, resolves only to IPv6
// addresses, or a routing request fails (hostAddress may be written by then).
int getnetpathinfo(const char* host, char* hostAddress, char* gatewayName, char* gatewayAddress,
                   char* interfaceKind, char* reserved);

// Asks the routing table for the route towards `hostEntry`'s first address,
// or for the default route when `hostEntry` is null. On success `*gateway`
// (when given) points at the route's gateway if the route has one, and
// `*interface` (when given) at its outgoing interface; both point into
// `buffer`, and are left as they were when the route names none. Returns 0,
// or -1 after one ERR record.
int _sockRequest(hostent* hostEntry, _sockRequest_buff* buffer, sockaddr_in** gateway,
                 _sockRequest_ifp** interface);

// Writes the kind of interface `interfaceName` into `kind` ("Loopback",
// "Ethernet", "WiFi" or "PPP"); leaves `kind` as it was for other kinds and
// unknown names. Logs nothing; always 0.
int _getInterface(const char* interfaceName, char* kind);

// True when `address` (IPv4, host byte order, first octet most significant)
// lies in 127.0.0.0/8 and has no bit set above the low 32.
bool isIPlocal(unsigned long address);

// Copies a hardware address of the machine into `mac` (6 bytes): en0's when
// it has one, otherwise the first in the interface list. Addresses of six
// zero or six 0xFF bytes do not count. False when none was found (or `mac` is
// null). Logs nothing.
bool getMACAddress(unsigned char* mac);

// The choice of getMACAddress over the entries of `list`, a getifaddrs list.
bool _pickMACAddress(const ifaddrs* list, unsigned char* mac);

#endif  // SOURCES_BASE_OSAL_OSALNETPATH_H_
