/*
 * Tests the network path layer against oracles that read the same facts another way:
 * /proc/net/route for the main routing table, /sys/class/net for link types and addresses, and
 * getifaddrs for the machine's own address. Tests that need a known network run their body in a
 * forked child that unshares its mount namespace, and its network namespace when asked, replaces
 * the resolver's files, configures links with ip commands and sends its Findings back over a pipe
 * as length-prefixed text. A child that cannot build its sandbox exits with kSkipStatus, and the
 * test is skipped rather than failed. PathInfo turns getnetpathinfo's five outputs and its
 * captured records into one string, and routed and refused build the expected string, so each
 * comparison shows the whole result.
 */
#include "Sources/base/osal/osalnetpath.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"

namespace {

using Commands = std::vector<std::vector<std::string>>;
using Findings = std::map<std::string, std::string>;

// Addresses of the documentation ranges: routed by the tests' tables, never
// contacted (a route lookup sends no packet).
constexpr char kRemoteHost[] = "198.51.100.7";
constexpr char kOtherRemoteHost[] = "203.0.113.9";

// ------------------------------------------------------------------ oracles

// Open descriptors of this process.
int openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  // Every entry counts, including "." and ".." and the descriptor opendir itself holds; callers
  // only subtract two counts, so these constant extras cancel out.
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  return count;
}

// The fields of /proc/net/route print the kernel's in-memory address values, so once read back as
// integers they are already in network order, which is the form this function takes.
std::string dotted(in_addr_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// Only ever given the constant test addresses and addresses this file formatted, all of which
// parse; the result is in network order, as ProcRoute and coveredBySpecificRoute expect.
in_addr_t parseDotted(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// One line of /proc/net/route (the main table); addresses in network order.
struct ProcRoute {
  std::string interface;
  in_addr_t destination = 0;
  in_addr_t gateway = 0;
  in_addr_t mask = 0;
  unsigned int flags = 0;
  unsigned long metric = 0;
};

// Reads every line after the titles; a line that does not parse, or a route without RTF_UP, is
// dropped, so the oracle only sees live routes of the main table.
std::vector<ProcRoute> procRoutes() {
  std::vector<ProcRoute> routes;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ProcRoute route;
    unsigned long refcnt = 0;
    unsigned long use = 0;
    // std::hex stays in force until std::dec, so destination, gateway and flags are read as hex,
    // refcnt, use and metric as decimal, and the mask as hex again.
    fields >> route.interface >> std::hex >> route.destination >> route.gateway >> route.flags >>
        std::dec >> refcnt >> use >> route.metric >> std::hex >> route.mask;
    if (fields && (route.flags & RTF_UP) != 0) {
      routes.push_back(route);
    }
  }
  return routes;
}

// The default route of the main table with the lowest metric, if any.
bool procDefaultRoute(ProcRoute* found) {
  bool any = false;
  for (const ProcRoute& route : procRoutes()) {
    // The first default route is taken, then replaced only by a strictly lower metric, so of two
    // routes with equal metrics the earlier line wins; found->metric is read only once any is
    // true.
    if (route.destination == 0 && route.mask == 0 && (!any || route.metric < found->metric)) {
      *found = route;
      any = true;
    }
  }
  return any;
}

// Whether a route more specific than the default one covers `address`.
bool coveredBySpecificRoute(in_addr_t address) {
  for (const ProcRoute& route : procRoutes()) {
    if (route.mask != 0 && (address & route.mask) == route.destination) {
      return true;
    }
  }
  return false;
}

// The first IPv4 address of a non-loopback interface, or "".
std::string ownAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return "";
  }
  std::string found;
  // The loop stops at the first IPv4 address whose interface is not loopback, in getifaddrs order.
  for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
        (entry->ifa_flags & IFF_LOOPBACK) == 0) {
      found = dotted(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  return found;
}

// An address of the network that `route`'s interface reaches directly, other
// than the gateway and this machine's own; "" when there is none.
std::string neighbourAddress(const ProcRoute& defaultRoute, const std::string& own) {
  for (const ProcRoute& route : procRoutes()) {
    // Only directly connected networks (no gateway, not the default route) of the default route's
    // interface are tried.
    if (route.interface != defaultRoute.interface || route.mask == 0 || route.gateway != 0) {
      continue;
    }
    const uint32_t network = ntohl(route.destination);
    const uint32_t hostBits = ~ntohl(route.mask);
    for (uint32_t host = 1; host < hostBits && host < 16; ++host) {
      const std::string candidate = dotted(htonl(network | host));
      if (candidate != own && candidate != dotted(defaultRoute.gateway)) {
        return candidate;
      }
    }
  }
  return "";
}

std::string sysEntry(const std::string& interface, const char* entry) {
  std::ifstream in("/sys/class/net/" + interface + "/" + entry);
  std::string content;
  // Reading up to a NUL takes the whole file, trailing newline included; a missing file leaves "".
  std::getline(in, content, '\0');
  return content;
}

bool sysEntryExists(const std::string& interface, const char* entry) {
  struct stat status;
  return stat(("/sys/class/net/" + interface + "/" + entry).c_str(), &status) == 0;
}

// The kind of the usual interfaces read straight from sysfs: loopback, a
// wireless device, a wired Ethernet card; "?" for anything else.
std::string sysfsKind(const std::string& interface) {
  const std::string type = sysEntry(interface, "type");
  // sysfs writes the type as decimal text followed by a newline, so the comparison includes the
  // newline.
  if (type == "772\n") {
    return "Loopback";
  }
  if (sysEntryExists(interface, "wireless") || sysEntryExists(interface, "phy80211")) {
    return "WiFi";
  }
  // Ethernet needs a backing device entry and no DEVTYPE in uevent, so veth pairs, bridges and
  // other virtual links get "?", which the tests read as "no opinion".
  if (type == "1\n" && sysEntryExists(interface, "device") &&
      sysEntry(interface, "uevent").find("DEVTYPE=") == std::string::npos) {
    return "Ethernet";
  }
  return "?";
}

// _getInterface's answer, "-" when it wrote nothing.
std::string kindOf(const char* name) {
  // The buffer starts as "-", so a kind that _getInterface leaves untouched shows as "-"; "(not
  // 0)" would expose a return value other than the documented 0.
  char kind[1025] = "-";
  if (_getInterface(name, kind) != 0) {
    return "(not 0)";
  }
  return kind;
}

// ----------------------------------------------- getnetpathinfo's results

struct PathInfo {
  int rc = 0;
  std::string hostAddress;
  std::string gatewayName;
  std::string gatewayAddress;
  std::string interfaceKind;
  std::string reserved;
  std::vector<std::string> records;

  std::string str() const {
    // One string per result, with each record on an indented line, so a failing EXPECT_EQ prints
    // both results whole.
    std::string text = "rc=" + std::to_string(rc) + " host=\"" + hostAddress + "\" gatewayName=\"" +
                       gatewayName + "\" gatewayAddress=\"" + gatewayAddress + "\" kind=\"" +
                       interfaceKind + "\" reserved=\"" + reserved + "\"";
    for (const std::string& record : records) {
      text += "\n  " + record;
    }
    return text;
  }
};

// Runs getnetpathinfo on outputs that hold stale text, with every OSAL record
// captured.
PathInfo pathInfo(const char* host) {
  // The capture is opened before the call so that getnetpathinfo's DBG and ERR records are all
  // collected in order.
  kxtest::LogCapture capture("OSAL:9;");
  char outputs[5][1025];
  for (char* output : outputs) {
    // Every output starts as "stale", so a result that kept it shows the output was not emptied;
    // reserved must come back "".
    std::strcpy(output, "stale");
  }
  PathInfo info;
  info.rc = getnetpathinfo(host, outputs[0], outputs[1], outputs[2], outputs[3], outputs[4]);
  info.hostAddress = outputs[0];
  info.gatewayName = outputs[1];
  info.gatewayAddress = outputs[2];
  info.interfaceKind = outputs[3];
  info.reserved = outputs[4];
  info.records = capture.lines();
  return info;
}

// The result of a host that was routed: 0, its address, the gateway and the
// interface as getnetpathinfo reports them.
PathInfo routed(const std::string& host, const std::string& gateway, const std::string& gatewayName,
                const std::string& interface, const std::string& kind) {
  PathInfo info;
  info.hostAddress = host;
  info.gatewayName = gatewayName;
  info.gatewayAddress = gateway;
  info.interfaceKind = kind;
  if (!gateway.empty()) {
    info.records.push_back("OSAL:DBG Gateway = " + gateway + " (" +
                           (gatewayName.empty() ? "NULL" : gatewayName) + ")");
  }
  info.records.push_back("OSAL:DBG Interface = " + interface);
  return info;
}

// The result of a refused host: -1, the address when it was written, one record.
PathInfo refused(const std::string& host, const std::string& record) {
  // Gateway name, gateway address and kind stay empty; host is "" when the failure came before the
  // address was written.
  PathInfo info;
  info.rc = -1;
  info.hostAddress = host;
  info.records.push_back("OSAL:ERR " + record);
  return info;
}

// ------------------------------------------- bodies run in namespaces of their own

constexpr int kSkipStatus = 77;

// What a child process gets of its own. Its name lookups never leave the
// machine: /etc/hosts, /etc/nsswitch.conf ("files" only) and
// /etc/resolv.conf (127.0.0.1) are replaced in its mount namespace.
struct Sandbox {
  bool ownNetwork = false;  // a network namespace with only "lo", up, and its own sysfs
  std::string hosts;        // lines added to the sandbox's /etc/hosts
  Commands setup;           // ip commands run before the body
};

// Short writes continue where they stopped and EINTR retries; any other error, or a write of
// nothing, returns false.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    // Reads until end of file or an error; on a pipe, end of file comes only once every writer has
    // closed its end.
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return text;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}

std::string encode(const Findings& findings) {
  std::string text;
  for (const auto& [key, value] : findings) {
    // Each finding becomes its key, a newline, the value's byte count in decimal, a newline and
    // the raw value; {"rc": "0"} gives "rc\n1\n0". Values may hold newlines because of the count;
    // keys must not.
    text += key + "\n" + std::to_string(value.size()) + "\n" + value;
  }
  return text;
}

bool decode(const std::string& text, Findings* findings) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t keyEnd = text.find('\n', at);
    // A missing newline after the key or after the size means the text was cut inside a header,
    // which fails the decode.
    const size_t sizeEnd = keyEnd == std::string::npos ? keyEnd : text.find('\n', keyEnd + 1);
    if (sizeEnd == std::string::npos) {
      return false;
    }
    const size_t size = std::stoul(text.substr(keyEnd + 1, sizeEnd - keyEnd - 1));
    (*findings)[text.substr(at, keyEnd - at)] = text.substr(sizeEnd + 1, size);
    at = sizeEnd + 1 + size;
  }
  // A value shorter than its declared size moves at past the end of the text, so this final
  // comparison fails for a truncated message.
  return at == text.size();
}

// Runs ip (iproute2) with `args`; "" when it succeeded, else its complaint.
std::string runIp(const std::vector<std::string>& args) {
  int err[2];
  // The pipe is close-on-exec, but dup2's copy on stderr is not, so ip writes its complaint into
  // the pipe while the original ends close at exec.
  if (pipe2(err, O_CLOEXEC) != 0) {
    return "pipe: " + std::string(strerror(errno));
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // execv returns only when it fails, so each path is tried in turn; when none exists the child
    // exits with 127.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      execv(path, argv.data());
    }
    _exit(127);
  }
  // The parent closes its write end before reading, otherwise readAll would never see end of file.
  close(err[1]);
  std::string complaint = readAll(err[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed fork gives pid -1, which never counts as success.
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "";
  }
  std::string command = "ip";
  for (const std::string& arg : args) {
    command += " " + arg;
  }
  while (!complaint.empty() && complaint.back() == '\n') {
    complaint.pop_back();
  }
  return "`" + command +
         "`: " + (complaint.empty() ? "status " + std::to_string(WEXITSTATUS(status)) : complaint);
}

// Replaces the resolver's files in this (private) mount namespace; "" on
// success, else why it could not.
std::string isolateResolver(const std::string& hosts) {
  // Each replacement is written to a temporary file and bind-mounted over its target. The mount
  // keeps the file's contents after the name is unlinked, so the temporary directory can be
  // removed straight away.
  char dir[] = "/tmp/kxnetpath.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return "mkdtemp: " + std::string(strerror(errno));
  }
  const std::map<std::string, std::string> files = {
      {"/etc/hosts", "127.0.0.1 localhost\n" + hosts},
      {"/etc/nsswitch.conf", "hosts: files\n"},
      {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"},
  };
  std::string problem;
  // Only the first problem is kept, but every temporary file is still written and unlinked so that
  // the directory can be removed.
  for (const auto& [target, content] : files) {
    const std::string source = std::string(dir) + "/" + target.substr(target.rfind('/') + 1);
    kxtest::writeFile(source, content);
    struct stat status;
    // A missing file leaves the resolver's defaults, which stay on this machine.
    if (problem.empty() && stat(target.c_str(), &status) == 0 &&
        mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) {
      problem = "cannot replace " + target + ": " + strerror(errno);
    }
    unlink(source.c_str());
  }
  rmdir(dir);
  return problem;
}

[[noreturn]] void leave(int out, int status, const std::string& text) {
  // _exit ends the forked copy without running exit handlers or static destructors inherited from
  // the test process; the pipe carries the only result.
  writeAll(out, text);
  _exit(status);
}

[[noreturn]] void runChild(const Sandbox& box, const std::function<Findings()>& body, int out) {
  // SIGALRM's default action kills the child, which runIsolated reports as a death by signal.
  alarm(60);  // a hung resolver or socket ends the child, and the test fails
  // Each namespace failure leads to a skip, since some machines forbid unprivileged namespaces.
  if (unshare(CLONE_NEWNS | (box.ownNetwork ? CLONE_NEWNET : 0)) != 0) {
    leave(out, kSkipStatus,
          "this machine refuses new namespaces (unshare: " + std::string(strerror(errno)) + ")");
  }
  // "none": ignored by the call, but memory checkers read the type.
  if (mount(nullptr, "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Making every mount private first keeps the later bind mounts and sysfs mount inside this
    // child instead of spreading back to the parent's namespace.
    leave(out, kSkipStatus, "cannot make the mounts private: " + std::string(strerror(errno)));
  }
  const std::string problem = isolateResolver(box.hosts);
  if (!problem.empty()) {
    leave(out, kSkipStatus, problem);
  }
  Commands setup = box.setup;
  if (box.ownNetwork) {
    // sysfs shows the interfaces of the namespace that mounts it.
    if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      leave(out, kSkipStatus, "cannot mount sysfs: " + std::string(strerror(errno)));
    }
    // A new network namespace starts with lo down; raising it first gives the loopback its routes
    // before any other command runs.
    setup.insert(setup.begin(), {"link", "set", "lo", "up"});
  }
  for (const std::vector<std::string>& command : setup) {
    const std::string complaint = runIp(command);
    if (!complaint.empty()) {
      leave(out, kSkipStatus, "the machine refuses " + complaint);
    }
  }
  // A body can ask to be skipped by returning a "skip" finding, whose text becomes the skip
  // message.
  const Findings findings = body();
  const auto skip = findings.find("skip");
  if (skip != findings.end()) {
    leave(out, kSkipStatus, skip->second);
  }
  leave(out, 0, encode(findings));
}

// Runs `body` in a child process inside `box` and returns what it found; a
// machine that refuses the sandbox skips the test.
void runIsolated(const Sandbox& box, const std::function<Findings()>& body, Findings* findings) {
  int channel[2];
  // The child writes on channel[1]; the parent closes that end before reading so that end of file
  // arrives when the child exits.
  ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(channel[0]);
    // runChild never returns, so the child never runs the rest of the test.
    runChild(box, body, channel[1]);
  }
  close(channel[1]);
  const std::string text = readAll(channel[0]);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // GTEST_SKIP here only returns from this helper; RUN_ISOLATED then checks IsSkipped and ends the
  // test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipStatus) {
    GTEST_SKIP() << text;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status))
                              : "child exited with " + std::to_string(WEXITSTATUS(status)))
      << "\n"
      << text;
  ASSERT_TRUE(decode(text, findings)) << text;
}

// RUN_ISOLATED(findings, box, body): runIsolated, then the end of the test
// when it was skipped.
#define RUN_ISOLATED(findings, box, ...)                                   \
  ASSERT_NO_FATAL_FAILURE(runIsolated((box), (__VA_ARGS__), &(findings))); \
  if (::testing::Test::IsSkipped())                                        \
  return

// A namespace with one veth pair: v0 (10.9.0.1/24) and its peer v1, both up.
Commands vethPair(Commands more = {}) {
  // Extra commands are appended after the pair is up, so routes through 10.9.0.x can be added.
  Commands commands = {
      {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
      {"addr", "add", "10.9.0.1/24", "dev", "v0"},
      {"link", "set", "v0", "up"},
      {"link", "set", "v1", "up"},
  };
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

Sandbox network(Commands setup, std::string hosts = "") {
  // ownNetwork also makes runChild mount a fresh sysfs and raise lo before the setup commands.
  Sandbox box;
  box.ownNetwork = true;
  box.setup = std::move(setup);
  box.hosts = std::move(hosts);
  return box;
}

// ---------------------------------------------------------- host entries

// A resolver-style host entry built by the test, with `length` address bytes.
class HostEntry {
 public:
  HostEntry(const char* address, int family = AF_INET, int length = 4) {
    // The text is always parsed as IPv4, whatever family is passed, so tests can pair IPv4 bytes
    // with AF_INET6 or a 16-byte length; _bytes holds 16 bytes, so any read of h_length bytes
    // stays inside it.
    inet_pton(AF_INET, address, _bytes.data());
    _list[0] = reinterpret_cast<char*>(_bytes.data());
    // h_name points at the caller's text, which must outlive the entry.
    _entry.h_name = const_cast<char*>(address);
    _entry.h_addrtype = family;
    _entry.h_length = length;
    _entry.h_addr_list = _list;
  }
  hostent* get() { return &_entry; }

 private:
  std::array<unsigned char, 16> _bytes{};
  char* _list[2] = {nullptr, nullptr};
  char* _aliases[1] = {nullptr};
  // _entry is declared after _aliases, so its initializer sees the array; h_addr_list is set in
  // the constructor.
  hostent _entry{nullptr, _aliases, 0, 0, nullptr};
};

template <typename T>
bool pointsInto(const T* pointer, const _sockRequest_buff& buffer) {
  // True only when the whole object, all sizeof(T) bytes, lies inside the buffer.
  const char* at = reinterpret_cast<const char*>(pointer);
  const char* start = reinterpret_cast<const char*>(&buffer);
  return at >= start && at + sizeof(T) <= start + sizeof(buffer);
}

std::string interfaceName(const _sockRequest_ifp* interface) {
  // Builds the name from nlen, so a wrong length shows up as a wrong name.
  return interface == nullptr ? "(none)" : std::string(interface->name, interface->nlen);
}

std::string gatewayText(const sockaddr_in* gateway) {
  return gateway == nullptr ? "(none)" : dotted(gateway->sin_addr.s_addr);
}

// ================================================================== tests

TEST(IsIPlocalTest, TrueExactlyForTheLoopbackBlockInTheLow32Bits) {
  const struct {
    unsigned long address;
    bool local;
  } cases[] = {
      {0x7F000001UL, true},                 // 127.0.0.1
      {0x7FFFFFFFUL, true},                 // 127.255.255.255
      {0x7F000000UL, true},                 // 127.0.0.0
      {0x80000000UL, false},                // 128.0.0.0
      {0x7EFFFFFFUL, false},                // 126.255.255.255
      {0x00000000UL, false},                // 0.0.0.0
      {0x0100007FUL, false},                // 127.0.0.1 in network byte order
      {0xFFFFFFFFUL, false},                // 255.255.255.255
      {0x17F000001UL, false},               // bit 32 set above 127.0.0.1
      {(1UL << 63) | 0x7F000001UL, false},  // top bit set above 127.0.0.1
      {0xFFFFFFFF7F000001UL, false},        // a sign-extended 127.0.0.1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIPlocal(c.address), c.local) << std::hex << c.address;
  }
}

// A link-layer entry of a getifaddrs list, built by the test.
struct LinkEntry {
  const char* name;
  int family;            // AF_PACKET, or another family that must be ignored
  unsigned char length;  // sll_halen
  std::array<unsigned char, 8> bytes;
};

std::string pick(const std::vector<LinkEntry>& entries) {
  // Entries live in two vectors, and each ifa_next points at the next element, so the list is
  // valid only while these vectors are.
  std::vector<sockaddr_ll> addresses(entries.size());
  std::vector<ifaddrs> list(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    addresses[i] = sockaddr_ll{};
    addresses[i].sll_family = static_cast<unsigned short>(entries[i].family);
    addresses[i].sll_halen = entries[i].length;
    // All 8 bytes of sll_addr are copied, so entries with sll_halen 0 or 8 still carry bytes that
    // must be ignored.
    std::memcpy(addresses[i].sll_addr, entries[i].bytes.data(), 8);
    list[i] = ifaddrs{};
    list[i].ifa_name = const_cast<char*>(entries[i].name);
    list[i].ifa_addr =
        entries[i].family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&addresses[i]);
    list[i].ifa_next = i + 1 < entries.size() ? &list[i + 1] : nullptr;
  }
  // The output starts as 0xAA bytes, so "none, left" proves that a failed search left it
  // untouched.
  unsigned char mac[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const bool found = _pickMACAddress(list.empty() ? nullptr : list.data(), mac);
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return found ? text : std::string("none, left ") + text;
}

TEST(PickMACAddressTest, FirstUsableAddressUnlessEn0HasOne) {
  const std::array<unsigned char, 8> zeros{};
  const std::array<unsigned char, 8> ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  const std::array<unsigned char, 8> a{2, 0, 0, 0, 0, 0xA, 0, 0};
  const std::array<unsigned char, 8> b{2, 0, 0, 0, 0, 0xB, 0, 0};
  const std::array<unsigned char, 8> e{2, 0, 0, 0, 0, 0xE, 0, 0};
  const struct {
    const char* what;
    std::vector<LinkEntry> entries;
    const char* expected;
  } cases[] = {
      {"empty list", {}, "none, left aa:aa:aa:aa:aa:aa"},
      {"loopback only", {{"lo", AF_PACKET, 6, zeros}}, "none, left aa:aa:aa:aa:aa:aa"},
      {"zero and broadcast addresses do not count",
       {{"lo", AF_PACKET, 6, zeros}, {"x0", AF_PACKET, 6, ones}, {"eth0", AF_PACKET, 6, a}},
       "02:00:00:00:00:0a"},
      // A link without a 6-byte address keeps whatever its bytes hold.
      {"links without a 6-byte address do not count",
       {{"tun0", AF_PACKET, 0, b}, {"ib0", AF_PACKET, 8, b}, {"eth0", AF_PACKET, 6, a}},
       "02:00:00:00:00:0a"},
      {"other families and entries without address are ignored",
       {{"eth0", AF_INET, 6, b}, {"eth1", AF_UNSPEC, 6, b}, {"eth2", AF_PACKET, 6, a}},
       "02:00:00:00:00:0a"},
      {"first usable address in list order",
       {{"br0", AF_PACKET, 6, a}, {"eth0", AF_PACKET, 6, b}},
       "02:00:00:00:00:0a"},
      {"a later en0 replaces the first",
       {{"bridge0", AF_PACKET, 6, a}, {"en1", AF_PACKET, 6, b}, {"en0", AF_PACKET, 6, e}},
       "02:00:00:00:00:0e"},
      {"en0 first stays",
       {{"en0", AF_PACKET, 6, e}, {"en1", AF_PACKET, 6, b}},
       "02:00:00:00:00:0e"},
      {"en0 without usable address does not replace",
       {{"en1", AF_PACKET, 6, b}, {"en0", AF_PACKET, 6, zeros}},
       "02:00:00:00:00:0b"},
      {"only the exact name en0 counts",
       {{"en1", AF_PACKET, 6, b}, {"en0x", AF_PACKET, 6, a}, {"en", AF_PACKET, 6, e}},
       "02:00:00:00:00:0b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick(c.entries), c.expected) << c.what;
  }
  // A null list with a null output is refused without reading anything.
  EXPECT_FALSE(_pickMACAddress(nullptr, nullptr));
}

TEST(GetMACAddressTest, GivesAnAddressOfThisMachine) {
  EXPECT_FALSE(getMACAddress(nullptr));

  std::vector<std::string> usable;
  DIR* dir = opendir("/sys/class/net");
  ASSERT_NE(dir, nullptr);
  // The oracle takes every sysfs address of 17 characters plus a newline that is neither all zeros
  // nor broadcast; "." and ".." read as "" and drop out.
  while (const dirent* entry = readdir(dir)) {
    std::string address = sysEntry(entry->d_name, "address");
    if (address.size() == 18 && address != "00:00:00:00:00:00\n" &&
        address != "ff:ff:ff:ff:ff:ff\n") {
      usable.push_back(address.substr(0, 17));
    }
  }
  closedir(dir);

  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
  // getMACAddress must find an address exactly when sysfs lists a usable one, and it must be one
  // of them.
  ASSERT_EQ(getMACAddress(mac), !usable.empty());
  if (usable.empty()) {
    return;
  }
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  EXPECT_NE(std::find(usable.begin(), usable.end(), text), usable.end()) << text;
}

TEST(GetInterfaceTest, KindsOfThisMachinesInterfaces) {
  EXPECT_EQ(kindOf("lo"), "Loopback");
  ProcRoute route;
  // Only the default route's interface is checked, and only when sysfsKind has a plain answer for
  // it.
  if (procDefaultRoute(&route) && sysfsKind(route.interface) != "?") {
    EXPECT_EQ(kindOf(route.interface.c_str()), sysfsKind(route.interface)) << route.interface;
  }
}

TEST(GetInterfaceTest, NamesThatAreNoInterfaceLeaveTheKind) {
  const std::string overlong(300, 'e');
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"lo0", "Loopback"},  // "lo" and a digit is the loopback, known or not
      {"lo9x", "Loopback"},
      // Bad input:
      {"", "-"},                  // empty
      {"nosuch0", "-"},           // no such interface
      {"lox", "-"},               // "lo" without a digit is an ordinary name
      {"../lo", "-"},             // a path, not a name
      {"lo/", "-"},               //
      {".", "-"},                 //
      {"..", "-"},                //
      {"l o", "-"},               // white space
      {"eth0:1", "-"},            // an alias label
      {"abcdefghijklmnop", "-"},  // 16 characters, one too many
      {overlong.c_str(), "-"},    //
  };
  for (const auto& c : cases) {
    // Only the first three characters decide the loopback shortcut, so "lo9x" counts;
    // "abcdefghijklmnop" has 16 characters, which IF_NAMESIZE does not leave room for.
    EXPECT_EQ(kindOf(c.name), c.expected) << '"' << c.name << '"';
  }
  char kind[16] = "-";
  // A null name or a null output returns 0 without writing anything.
  EXPECT_EQ(_getInterface(nullptr, kind), 0);
  EXPECT_STREQ(kind, "-");
  EXPECT_EQ(_getInterface("lo", nullptr), 0);
}

TEST(SockRequestTest, RouteToTheLoopbackHasAnInterfaceAndNoGateway) {
  kxtest::LogCapture capture("OSAL:9;");
  HostEntry host("127.0.0.1");
  _sockRequest_buff buffer;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  ASSERT_EQ(_sockRequest(host.get(), &buffer, &gateway, &interface), 0) << capture.dump();
  EXPECT_EQ(gateway, nullptr);
  ASSERT_NE(interface, nullptr);
  EXPECT_TRUE(pointsInto(interface, buffer));
  EXPECT_EQ(interfaceName(interface), "lo");
  EXPECT_EQ(interface->index, if_nametoindex("lo"));
  EXPECT_TRUE(kxtest::HasNoRecord(capture));

  // Outputs that are not wanted are not written.
  EXPECT_EQ(_sockRequest(host.get(), &buffer, nullptr, nullptr), 0);
  EXPECT_TRUE(kxtest::HasNoRecord(capture));
}

TEST(SockRequestTest, DefaultRouteIsTheMainTablesDefault) {
  kxtest::LogCapture capture("OSAL:9;");
  _sockRequest_buff buffer;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  const int rc = _sockRequest(nullptr, &buffer, &gateway, &interface);
  ProcRoute route;
  // When the main table has no default route, the dump finds none and the call fails with one ERR
  // record.
  if (!procDefaultRoute(&route)) {
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(kxtest::HasRecords(capture, {"OSAL:ERR _sockRequest: error, socket read (101)"}));
    return;
  }
  ASSERT_EQ(rc, 0) << capture.dump();
  // A gateway column of 0 means the default route has no gateway, so none must be reported.
  EXPECT_EQ(gatewayText(gateway), route.gateway != 0 ? dotted(route.gateway) : "(none)");
  EXPECT_EQ(interfaceName(interface), route.interface);
  if (gateway != nullptr) {
    EXPECT_TRUE(pointsInto(gateway, buffer));
    EXPECT_EQ(gateway->sin_family, AF_INET);
  }
  EXPECT_TRUE(kxtest::HasNoRecord(capture));
}

TEST(SockRequestTest, RemoteHostTakesTheDefaultGateway) {
  ProcRoute route;
  // A route more specific than the default one would send the remote host elsewhere, so the test
  // then has nothing to compare.
  if (!procDefaultRoute(&route) || route.gateway == 0 ||
      coveredBySpecificRoute(parseDotted(kRemoteHost))) {
    GTEST_SKIP() << "this machine has no default route through a gateway for " << kRemoteHost;
  }
  kxtest::LogCapture capture("OSAL:9;");
  HostEntry host(kRemoteHost);
  _sockRequest_buff buffer;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  ASSERT_EQ(_sockRequest(host.get(), &buffer, &gateway, &interface), 0) << capture.dump();
  EXPECT_EQ(gatewayText(gateway), dotted(route.gateway));
  EXPECT_EQ(interfaceName(interface), route.interface);
  EXPECT_TRUE(kxtest::HasNoRecord(capture));
}

TEST(SockRequestTest, RefusedRequestsLogOneRecord) {
  _sockRequest_buff buffer;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  {
    kxtest::LogCapture capture("OSAL:9;");
    // A 16-byte address is refused before any request is made; the record's file is the layer's
    // log source name.
    HostEntry host("127.0.0.1", AF_INET6, 16);
    EXPECT_EQ(_sockRequest(host.get(), &buffer, &gateway, &interface), -1);
    EXPECT_TRUE(kxtest::HasRecords(capture, {"OSAL:ERR _sockRequest: sin_addr too long (16)"}));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].file, "Sources/base/osal/osalnet");
  }
  {
    kxtest::LogCapture capture("OSAL:9;");
    HostEntry host("127.0.0.1");
    EXPECT_EQ(_sockRequest(host.get(), nullptr, &gateway, &interface), -1);
    EXPECT_TRUE(kxtest::HasRecords(capture, {"OSAL:ERR _sockRequest: error, no buffer"}));
  }
  {
    // The kernel refuses a 4-byte destination of the IPv6 family.
    kxtest::LogCapture capture("OSAL:9;");
    HostEntry host("127.0.0.1", AF_INET6, 4);
    EXPECT_EQ(_sockRequest(host.get(), &buffer, &gateway, &interface), -1);
    EXPECT_TRUE(kxtest::HasRecords(
        capture, {"OSAL:ERR _sockRequest: error, socket read (" + std::to_string(EINVAL) + ")"}));
  }
  // None of the three refusals wrote an output.
  EXPECT_EQ(gateway, nullptr);
  EXPECT_EQ(interface, nullptr);
}

TEST(SockRequestTest, ClosesEverySocket) {
  kxtest::LogCapture capture("OSAL:9;");
  HostEntry loopback("127.0.0.1");
  HostEntry remote(kRemoteHost);
  HostEntry rejected("127.0.0.1", AF_INET6, 4);
  _sockRequest_buff buffer;
  sockaddr_in* gateway = nullptr;
  _sockRequest_ifp* interface = nullptr;
  char kind[1025];
  const int before = openDescriptors();
  // Twenty rounds of every path, failures included, make a leak of one descriptor per call visible
  // in the count.
  for (int i = 0; i < 20; ++i) {
    _sockRequest(loopback.get(), &buffer, &gateway, &interface);
    _sockRequest(remote.get(), &buffer, &gateway, &interface);
    _sockRequest(nullptr, &buffer, &gateway, &interface);
    _sockRequest(rejected.get(), &buffer, &gateway, &interface);
    _getInterface("lo", kind);
    _getInterface("nosuch0", kind);
    getMACAddress(reinterpret_cast<unsigned char*>(kind));
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(SockRequestTest, NoDescriptorLeftForTheSocket) {
  Findings found;
  // Sandbox{} gives only a private mount namespace; running in a child keeps the lowered limit
  // away from the test process.
  RUN_ISOLATED(found, Sandbox{}, [&] {
    Findings out;
    kxtest::LogCapture capture("OSAL:9;");
    HostEntry host("127.0.0.1");
    _sockRequest_buff buffer;
    sockaddr_in* gateway = nullptr;
    _sockRequest_ifp* interface = nullptr;
    // One record first: the sanitizers' checks of the logging path need
    // descriptors the first time they run.
    HostEntry tooLong("127.0.0.1", AF_INET6, 16);
    _sockRequest(tooLong.get(), &buffer, &gateway, &interface);
    capture.clear();
    // The lowest free descriptor becomes the limit: the next one is refused.
    // The limit is lifted again before anything else runs.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free number, so with descriptors 0 to 4 in use it gives 5, and a
    // limit of 5 makes the next socket fail while everything already open keeps working.
    const int lowest = dup(STDIN_FILENO);
    close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), saved.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      out["skip"] = "cannot lower the descriptor limit: " + std::string(strerror(errno));
      return out;
    }
    // Both routing requests fail at the socket, each with one ERR record, and the outputs keep
    // their nulls.
    out["route"] = std::to_string(_sockRequest(host.get(), &buffer, &gateway, &interface)) + " " +
                   gatewayText(gateway) + " " + interfaceName(interface);
    out["default"] = std::to_string(_sockRequest(nullptr, &buffer, &gateway, &interface));
    for (const std::string& line : capture.lines()) {
      out["records"] += line + "\n";
    }
    // "lo" has no digit after "lo", so it needs the kernel and keeps "-"; "lo0" takes the shortcut
    // and needs no socket.
    const std::string kind = kindOf("lo");  // its type cannot be asked
    const std::string namedKind = kindOf("lo0");
    setrlimit(RLIMIT_NOFILE, &saved);
    out["kind"] = kind;
    out["named kind"] = namedKind;
    return out;
  });
  EXPECT_EQ(found["route"], "-1 (none) (none)");
  EXPECT_EQ(found["default"], "-1");
  EXPECT_EQ(found["records"],
            "OSAL:ERR _sockRequest: error opening socket\n"
            "OSAL:ERR _sockRequest: error opening socket\n");
  EXPECT_EQ(found["kind"], "-");
  EXPECT_EQ(found["named kind"], "Loopback");
}

TEST(NetPathTest, DescribesPathsOfThisMachinesRoutingTable) {
  ProcRoute route;
  if (!procDefaultRoute(&route) || route.gateway == 0) {
    GTEST_SKIP() << "this machine has no default route through a gateway";
  }
  const std::string gateway = dotted(route.gateway);
  const std::string own = ownAddress();
  const std::string neighbour = neighbourAddress(route, own);
  const bool remote = !coveredBySpecificRoute(parseDotted(kRemoteHost));
  Findings found;
  RUN_ISOLATED(found, Sandbox{}, [&] {
    Findings out;
    // A first lookup loads the resolver's modules and their descriptors before the count is taken.
    pathInfo("127.0.0.1");  // the resolver loads its modules once
    const int before = openDescriptors();
    out["loopback"] = pathInfo("127.0.0.1").str();
    out["localhost"] = pathInfo("localhost").str();
    if (!own.empty()) {
      out["own"] = pathInfo(own.c_str()).str();
    }
    if (!neighbour.empty()) {
      out["neighbour"] = pathInfo(neighbour.c_str()).str();
    }
    if (remote) {
      out["remote"] = pathInfo(kRemoteHost).str();
    }
    // The sandbox's resolver knows only its own /etc/hosts, so this name fails without any query
    // leaving the machine.
    out["unresolved"] = pathInfo("nosuch.invalid").str();
    out["descriptors"] = std::to_string(openDescriptors() - before);
    out["kind"] = kindOf(route.interface.c_str());
    return out;
  });

  // The kind read from sysfs where it is plain, else the one the layer gives.
  const std::string kind =
      sysfsKind(route.interface) != "?" ? sysfsKind(route.interface) : found["kind"];
  // The loopback is reached without a gateway, so the default route's gateway is reported, with no
  // name because the sandbox's hosts file does not list it.
  const std::string loopback = routed("127.0.0.1", gateway, "", "lo", "Loopback").str();
  EXPECT_EQ(found["loopback"], loopback);
  EXPECT_EQ(found["localhost"], loopback);
  if (!own.empty()) {
    // The machine's own address is reached through the loopback.
    EXPECT_EQ(found["own"], routed(own, gateway, "", "lo", "Loopback").str());
  }
  if (!neighbour.empty()) {
    // The neighbour is directly connected, so it leaves by the default route's interface and
    // reports the default route's gateway.
    EXPECT_EQ(found["neighbour"], routed(neighbour, gateway, "", route.interface, kind).str());
  }
  if (remote) {
    EXPECT_EQ(found["remote"], routed(kRemoteHost, gateway, "", route.interface, kind).str());
  }
  EXPECT_EQ(found["unresolved"], refused("", "getnetpathinfo: error on gethostbyname (" +
                                                 std::to_string(HOST_NOT_FOUND) + ")")
                                     .str());
  // Every call, including the failing one, must leave the descriptor count as it was after the
  // warm-up.
  EXPECT_EQ(found["descriptors"], "0");
}

TEST(NetPathTest, RefusesHostsItCannotDescribe) {
  const std::string longName = std::string(300, 'a') + ".invalid";
  // 5000 characters is longer than the 1025-byte outputs, so a name copied into them would
  // overflow.
  const std::string hugeName(5000, 'a');
  Findings found;
  RUN_ISOLATED(found,
               network(vethPair({{"route", "add", "default", "via", "10.9.0.254"}}),
                       "fd00::7 kx-v6only.test\n10.9.0.2 kx-peer.test\n"),
               [&] {
                 Findings out;
                 // The resolver's own error for each name, read before the layer's call.
                 const std::vector<std::pair<std::string, const char*>> unknown = {
                     {"null", nullptr},              // no name at all
                     {"empty", ""},                  //
                     {"invalid", "nosuch.invalid"},  // a domain that never resolves
                     {"long", longName.c_str()},     // longer than any DNS name
                     {"huge", hugeName.c_str()},     // longer than an output buffer
                 };
                 for (const auto& [key, name] : unknown) {
                   // gethostbyname is given "" for the null case, and h_errno is read just before
                   // each layer call so that the expected record carries the resolver's own error.
                   gethostbyname(name != nullptr ? name : "");
                   out[key + ".errno"] = std::to_string(h_errno);
                   out[key] = pathInfo(name).str();
                 }
                 out["ipv6 literal"] = pathInfo("::1").str();
                 out["ipv6 name"] = pathInfo("kx-v6only.test").str();
                 out["by name"] = pathInfo("kx-peer.test").str();
                 {
                   kxtest::LogCapture capture("OSAL:9;");
                   // All outputs are null: the call still succeeds and still logs the gateway and
                   // interface.
                   std::string text = std::to_string(
                       getnetpathinfo("10.9.0.2", nullptr, nullptr, nullptr, nullptr, nullptr));
                   for (const std::string& line : capture.lines()) {
                     text += "\n  " + line;
                   }
                   out["null outputs"] = text;
                 }
                 return out;
               });

  for (const char* key : {"null", "empty", "invalid", "long", "huge"}) {
    const std::string error = found[std::string(key) + ".errno"];
    // Each of these names must fail in the resolver, with its error number in the single ERR
    // record and no address written.
    EXPECT_NE(error, "0") << key;
    EXPECT_EQ(found[key],
              refused("", "getnetpathinfo: error on gethostbyname (" + error + ")").str())
        << key;
  }
  // Hosts known only by IPv6 addresses are refused for their address length.
  EXPECT_EQ(found["ipv6 literal"], refused("", "getnetpathinfo: sin_addr too long (16)").str());
  EXPECT_EQ(found["ipv6 name"], refused("", "getnetpathinfo: sin_addr too long (16)").str());
  // The name resolves through the sandbox's hosts file to the veth peer, which is on v0's network
  // and so takes the default gateway.
  EXPECT_EQ(found["by name"], routed("10.9.0.2", "10.9.0.254", "", "v0", "Ethernet").str());
  EXPECT_EQ(found["null outputs"],
            "0\n  OSAL:DBG Gateway = 10.9.0.254 (NULL)\n  OSAL:DBG Interface = v0");
}

TEST(NetPathTest, DirectlyReachableHostNeedsADefaultRoute) {
  Findings found;
  RUN_ISOLATED(found, network(vethPair()), [&] {
    Findings out;
    // A warm-up call, so that the resolver's first-use descriptors are not counted.
    pathInfo("10.9.0.2");
    const int before = openDescriptors();
    out["direct"] = pathInfo("10.9.0.2").str();
    out["unrouted"] = pathInfo(kRemoteHost).str();
    out["loopback"] = pathInfo("127.0.0.1").str();
    out["descriptors"] = std::to_string(openDescriptors() - before);
    return out;
  });
  // The route to the host has no gateway; the second request finds no
  // default route and the kernel's error ends the call.
  const std::string noRoute =
      "_sockRequest: error, socket read (" + std::to_string(ENETUNREACH) + ")";
  // The host address is already written when the default route request fails, so it shows in the
  // refused result.
  EXPECT_EQ(found["direct"], refused("10.9.0.2", noRoute).str());
  EXPECT_EQ(found["unrouted"], refused(kRemoteHost, noRoute).str());
  EXPECT_EQ(found["loopback"], refused("127.0.0.1", noRoute).str());
  EXPECT_EQ(found["descriptors"], "0");
}

TEST(NetPathTest, GatewaysWithAndWithoutName) {
  Findings found;
  RUN_ISOLATED(found,
               network(vethPair({{"route", "add", "default", "via", "10.9.0.254"},
                                 {"route", "add", "198.51.100.0/24", "via", "10.9.0.253"}}),
                       "10.9.0.253 kx-router.test kx-router\n"),
               [&] {
                 Findings out;
                 out["named"] = pathInfo(kRemoteHost).str();
                 out["unnamed"] = pathInfo(kOtherRemoteHost).str();
                 out["neighbour"] = pathInfo("10.9.0.2").str();
                 out["loopback"] = pathInfo("127.0.0.1").str();
                 out["own"] = pathInfo("10.9.0.1").str();
                 return out;
               });
  EXPECT_EQ(found["named"],
            routed(kRemoteHost, "10.9.0.253", "kx-router.test", "v0", "Ethernet").str());
  EXPECT_EQ(found["unnamed"], routed(kOtherRemoteHost, "10.9.0.254", "", "v0", "Ethernet").str());
  EXPECT_EQ(found["neighbour"], routed("10.9.0.2", "10.9.0.254", "", "v0", "Ethernet").str());
  EXPECT_EQ(found["loopback"], routed("127.0.0.1", "10.9.0.254", "", "lo", "Loopback").str());
  // The machine's own address leaves by lo, and without a gateway it reports the default one.
  EXPECT_EQ(found["own"], routed("10.9.0.1", "10.9.0.254", "", "lo", "Loopback").str());
}

TEST(NetPathTest, DefaultRouteWithoutGatewayGivesOnlyTheInterface) {
  Findings found;
  RUN_ISOLATED(found, network(vethPair({{"route", "add", "default", "dev", "v0"}})), [&] {
    Findings out;
    out["remote"] = pathInfo(kRemoteHost).str();
    out["neighbour"] = pathInfo("10.9.0.2").str();
    return out;
  });
  // A default route through a device alone has no gateway: no gateway record, an empty gateway
  // address, and only v0 as interface.
  EXPECT_EQ(found["remote"], routed(kRemoteHost, "", "", "v0", "Ethernet").str());
  EXPECT_EQ(found["neighbour"], routed("10.9.0.2", "", "", "v0", "Ethernet").str());
}

TEST(NetPathTest, DefaultRouteIsChosenAsTheKernelWould) {
  // Lowest metric of the main table; other tables serve only by policy rules,
  // and a route with several next hops is described by its first.
  const Commands choices = vethPair({
      {"link", "add", "w0", "type", "veth", "peer", "name", "w1"},
      {"addr", "add", "10.8.0.1/24", "dev", "w0"},
      {"link", "set", "w0", "up"},
      {"link", "set", "w1", "up"},
      {"route", "add", "default", "via", "10.9.0.250", "table", "100"},
      {"route", "add", "default", "via", "10.9.0.254", "metric", "200"},
      {"route", "add", "default", "metric", "100", "nexthop", "via", "10.8.0.254", "dev", "w0",
       "nexthop", "via", "10.9.0.253", "dev", "v0"},
  });
  Findings found;
  RUN_ISOLATED(found, network(choices), [&] {
    Findings out;
    _sockRequest_buff buffer;
    sockaddr_in* gateway = nullptr;
    _sockRequest_ifp* interface = nullptr;
    out["rc"] = std::to_string(_sockRequest(nullptr, &buffer, &gateway, &interface));
    out["gateway"] = gatewayText(gateway);
    out["interface"] = interfaceName(interface);
    out["neighbour"] = pathInfo("10.9.0.2").str();
    return out;
  });
  EXPECT_EQ(found["rc"], "0");
  EXPECT_EQ(found["gateway"], "10.8.0.254");
  EXPECT_EQ(found["interface"], "w0");
  // The neighbour keeps its own interface and takes the default gateway.
  EXPECT_EQ(found["neighbour"], routed("10.9.0.2", "10.8.0.254", "", "v0", "Ethernet").str());
}

TEST(NetPathTest, PointToPointLinkIsPPP) {
  Findings found;
  RUN_ISOLATED(found,
               network(vethPair({{"route", "add", "default", "via", "10.9.0.254"},
                                 {"tuntap", "add", "mode", "tun", "name", "tun0"},
                                 {"link", "set", "tun0", "up"},
                                 {"route", "add", "198.51.100.0/24", "dev", "tun0"}})),
               [&] {
                 Findings out;
                 out["remote"] = pathInfo(kRemoteHost).str();
                 return out;
               });
  EXPECT_EQ(found["remote"], routed(kRemoteHost, "10.9.0.254", "", "tun0", "PPP").str());
}

TEST(GetInterfaceTest, KindsOfVirtualLinks) {
  Findings found;
  RUN_ISOLATED(found,
               network(vethPair({
                   {"link", "add", "a0", "type", "veth", "peer", "name", "a1"},
                   {"link", "set", "a1", "name", "en0"},
                   {"link", "add", "br0", "type", "bridge"},
                   {"link", "add", "ifb0", "type", "ifb"},
                   {"tuntap", "add", "mode", "tun", "name", "tun0"},
                   {"tuntap", "add", "mode", "tap", "name", "tap0"},
               })),
               [&] {
                 Findings out;
                 for (const char* name :
                      {"lo", "v0", "v1", "en0", "br0", "ifb0", "tun0", "tap0", "nosuch0", "lo1"}) {
                   // Each name goes through the same kindOf helper, so "-" means _getInterface
                   // wrote nothing.
                   out[name] = kindOf(name);
                 }
                 return out;
               });
  // en0 is a renamed veth, so its kind comes from the link and not from the name; tap0 and ifb0
  // fall through every rule and keep "-"; lo1 does not exist but takes the name shortcut.
  const Findings expected = {
      {"lo", "Loopback"}, {"v0", "Ethernet"},
      {"v1", "Ethernet"}, {"en0", "Ethernet"},  // a veth renamed
      {"br0", "-"},                             // bridges have no kind
      {"ifb0", "-"},                            // nor do the kernel's other virtual links
      {"tun0", "PPP"},                          // a point-to-point link
      {"tap0", "-"},                            //
      {"nosuch0", "-"},   {"lo1", "Loopback"},
  };
  EXPECT_EQ(found, expected);
}

// Creates one optional kind of link and reports _getInterface's answer.
void expectKindOfOptionalLink(const char* type, const char* expected) {
  Findings found;
  // These link types depend on kernel drivers that may be absent; ip's refusal then skips the test
  // through runChild.
  RUN_ISOLATED(found, network({{"link", "add", "x0", "type", type}}), [&] {
    Findings out;
    out["x0"] = kindOf("x0");
    return out;
  });
  EXPECT_EQ(found["x0"], expected) << type;
}

TEST(GetInterfaceTest, DummyLinkHasNoKind) {
  expectKindOfOptionalLink("dummy", "-");
}

TEST(GetInterfaceTest, BondIsEthernet) {
  expectKindOfOptionalLink("bond", "Ethernet");
}

TEST(GetInterfaceTest, WirelessMobileAndBluetoothDevicesAreWiFi) {
  // This machine has no such devices: their sysfs description is written by
  // the test on a tmpfs standing in for /sys/class/net, over veth links.
  Findings found;
  RUN_ISOLATED(
      found,
      network({
          {"link", "add", "wl0", "type", "veth", "peer", "name", "wp0"},
          {"link", "add", "ww0", "type", "veth", "peer", "name", "bt0"},
          {"link", "add", "ve0", "type", "veth", "peer", "name", "br0x"},
      }),
      [&] {
        Findings out;
        // The tmpfs hides the real sysfs entries, while the links still come from the kernel, so
        // the veth links must exist for describeLink to find them.
        if (mount("tmpfs", "/sys/class/net", "tmpfs", 0, nullptr) != 0) {
          out["skip"] = "cannot mount a tmpfs on /sys/class/net: " + std::string(strerror(errno));
          return out;
        }
        for (const char* name : {"wl0", "wp0", "ww0", "bt0", "ve0", "br0x"}) {
          mkdir(("/sys/class/net/" + std::string(name)).c_str(), 0755);
        }
        mkdir("/sys/class/net/wl0/wireless", 0755);
        mkdir("/sys/class/net/wp0/phy80211", 0755);
        // DEVTYPE is the first line here and the last line for bt0, so each line of uevent must be
        // read.
        kxtest::writeFile("/sys/class/net/ww0/uevent", "DEVTYPE=wwan\nINTERFACE=ww0\n");
        kxtest::writeFile("/sys/class/net/bt0/uevent", "INTERFACE=bt0\nDEVTYPE=bluetooth\n");
        kxtest::writeFile("/sys/class/net/ve0/uevent", "INTERFACE=ve0\nIFINDEX=6\n");
        // A DEVTYPE of bridge takes the veth link out of Ethernet.
        kxtest::writeFile("/sys/class/net/br0x/uevent", "DEVTYPE=bridge\n");
        for (const char* name : {"wl0", "wp0", "ww0", "bt0", "ve0", "br0x"}) {
          out[name] = kindOf(name);
        }
        return out;
      });
  const Findings expected = {
      {"wl0", "WiFi"}, {"wp0", "WiFi"},     {"ww0", "WiFi"},
      {"bt0", "WiFi"}, {"ve0", "Ethernet"}, {"br0x", "-"},
  };
  EXPECT_EQ(found, expected);
}

TEST(GetMACAddressTest, PrefersEn0OverAnEarlierInterface) {
  Findings found;
  RUN_ISOLATED(found,
               network({
                   {"link", "add", "a0", "index", "10", "address", "02:00:00:00:00:0a", "type",
                    "veth", "peer", "name", "b0", "index", "11", "address", "02:00:00:00:00:0b"},
               }),
               [&] {
                 Findings out;
                 auto mac = [] {
                   unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
                   const bool got = getMACAddress(bytes);
                   char text[18];
                   snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                            bytes[2], bytes[3], bytes[4], bytes[5]);
                   return got ? std::string(text) : std::string("none");
                 };
                 auto order = [] {
                   std::string names;
                   ifaddrs* list = nullptr;
                   getifaddrs(&list);
                   for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
                     if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_PACKET) {
                       names += std::string(names.empty() ? "" : ",") + e->ifa_name;
                     }
                   }
                   freeifaddrs(list);
                   return names;
                 };
                 out["first order"] = order();
                 out["first"] = mac();
                 // Renaming b0 to en0 keeps its place after a0, so picking it proves en0 wins over
                 // an earlier usable interface.
                 const std::string complaint = runIp({"link", "set", "b0", "name", "en0"});
                 out["renamed"] = complaint.empty() ? mac() : complaint;
                 out["renamed order"] = order();
                 return out;
               });
  // lo's zero address does not count.
  EXPECT_EQ(found["first order"], "lo,a0,b0");
  EXPECT_EQ(found["first"], "02:00:00:00:00:0a");
  EXPECT_EQ(found["renamed order"], "lo,a0,en0");
  // en0 wins even though a0, with a usable address, comes first in the list.
  EXPECT_EQ(found["renamed"], "02:00:00:00:00:0b");
}

}  // namespace
