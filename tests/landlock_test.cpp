// Landlock: the rights a run asks for, on every kernel ABI from none to
// newer than known (what older kernels get is tested on this one too),
// and those rights enforced alone, without the seccomp filter, in a forked
// child of this test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "confine/confine.h"
#include "confine/landlock_rights.h"
#include "support.h"

// Found by argument-dependent lookup, so beside LandlockRule, outside any
// namespace.
bool operator==(const LandlockRule& a, const LandlockRule& b) {
  return a.path == b.path && a.file_access == b.file_access && a.folder_access == b.folder_access;
}

void PrintTo(const LandlockRule& rule, std::ostream* out) {
  *out << "{" << rule.path << ", file 0x" << std::hex << rule.file_access << ", folder 0x"
       << rule.folder_access << std::dec << "}";
}

namespace {

using namespace landlock;

// The kernel's own list of Landlock's rights (include/uapi/linux/landlock.h
// and the ABI each first came in), spelt out apart from landlock_rights.h,
// so that a right missing or misnumbered there shows here. Debian 12's
// header stops at REFER: the later bits are written as the kernel has them.
enum class Kind { kFileSystem, kNetwork, kScope };

struct KernelRight {
  const char* name;
  Kind kind;
  std::uint64_t bit;
  int abi;
};

constexpr KernelRight kKernelRights[] = {
    {"EXECUTE", Kind::kFileSystem, LANDLOCK_ACCESS_FS_EXECUTE, 1},
    {"WRITE_FILE", Kind::kFileSystem, LANDLOCK_ACCESS_FS_WRITE_FILE, 1},
    {"READ_FILE", Kind::kFileSystem, LANDLOCK_ACCESS_FS_READ_FILE, 1},
    {"READ_DIR", Kind::kFileSystem, LANDLOCK_ACCESS_FS_READ_DIR, 1},
    {"REMOVE_DIR", Kind::kFileSystem, LANDLOCK_ACCESS_FS_REMOVE_DIR, 1},
    {"REMOVE_FILE", Kind::kFileSystem, LANDLOCK_ACCESS_FS_REMOVE_FILE, 1},
    {"MAKE_CHAR", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_CHAR, 1},
    {"MAKE_DIR", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_DIR, 1},
    {"MAKE_REG", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_REG, 1},
    {"MAKE_SOCK", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_SOCK, 1},
    {"MAKE_FIFO", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_FIFO, 1},
    {"MAKE_BLOCK", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_BLOCK, 1},
    {"MAKE_SYM", Kind::kFileSystem, LANDLOCK_ACCESS_FS_MAKE_SYM, 1},
    {"REFER", Kind::kFileSystem, LANDLOCK_ACCESS_FS_REFER, 2},
    {"TRUNCATE", Kind::kFileSystem, 1ULL << 14, 3},
    {"IOCTL_DEV", Kind::kFileSystem, 1ULL << 15, 5},
    {"BIND_TCP", Kind::kNetwork, 1ULL << 0, 4},
    {"CONNECT_TCP", Kind::kNetwork, 1ULL << 1, 4},
    {"SCOPE_ABSTRACT_UNIX_SOCKET", Kind::kScope, 1ULL << 0, 6},
    {"SCOPE_SIGNAL", Kind::kScope, 1ULL << 1, 6},
};

// The names of the rights of `kind` set in `bits`, and of any bit the
// kernel does not know, for a message that says which right differs.
std::string RightNames(Kind kind, std::uint64_t bits) {
  std::string names;
  for (const KernelRight& right : kKernelRights) {
    if (right.kind != kind || (bits & right.bit) == 0) continue;
    names += std::string(names.empty() ? "" : " ") + right.name;
    bits &= ~right.bit;
  }
  if (bits != 0) names += " and bits the kernel lacks: " + std::to_string(bits);
  return names;
}

// Every right of `kind` that the kernel's ABI `abi` knows, as far as the
// list above goes: a newer kernel still honours these.
std::uint64_t KernelRightsOf(Kind kind, int abi) {
  std::uint64_t bits = 0;
  for (const KernelRight& right : kKernelRights) {
    if (right.kind == kind && right.abi <= abi) bits |= right.bit;
  }
  return bits;
}

// The rights named in landlock_rights.h are the kernel's bits.
TEST(LandlockRights, NamesTheKernelsBits) {
  const struct {
    const char* name;
    std::uint64_t bit;
  } named[] = {
      {"EXECUTE", kExecute},
      {"WRITE_FILE", kWriteFile},
      {"READ_FILE", kReadFile},
      {"READ_DIR", kReadDir},
      {"REFER", kRefer},
      {"TRUNCATE", kTruncate},
      {"IOCTL_DEV", kIoctlDev},
      {"BIND_TCP", kBindTcp},
      {"CONNECT_TCP", kConnectTcp},
      {"SCOPE_ABSTRACT_UNIX_SOCKET", kScopeAbstractUnixSocket},
      {"SCOPE_SIGNAL", kScopeSignal},
  };
  for (const auto& ours : named) {
    const auto kernel = std::find_if(
        std::begin(kKernelRights), std::end(kKernelRights),
        [&](const KernelRight& right) { return std::string(right.name) == ours.name; });
    ASSERT_NE(kernel, std::end(kKernelRights)) << ours.name;
    EXPECT_EQ(ours.bit, kernel->bit) << ours.name;
  }
}

// Each ABI from none to newer than known, and the kernel's own, is asked
// for every right it knows, the whole set of each kind as the kernel lists
// it, whether filtered.tif exists or not.
TEST(LandlockRights, EachAbiHandlesWhatItKnows) {
  std::vector<int> abis = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 100};
  abis.push_back(LandlockAbi());
  for (const int abi : abis) {
    for (const bool output_exists : {false, true}) {
      const LandlockRights rights =
          ChooseLandlockRights(abi, "in.png", "filtered.tif", output_exists, false);
      EXPECT_EQ(RightNames(Kind::kFileSystem, rights.handled_file_system),
                RightNames(Kind::kFileSystem, KernelRightsOf(Kind::kFileSystem, abi)))
          << "ABI " << abi;
      EXPECT_EQ(RightNames(Kind::kNetwork, rights.handled_network),
                RightNames(Kind::kNetwork, KernelRightsOf(Kind::kNetwork, abi)))
          << "ABI " << abi;
      EXPECT_EQ(RightNames(Kind::kScope, rights.scoped),
                RightNames(Kind::kScope, KernelRightsOf(Kind::kScope, abi)))
          << "ABI " << abi;
      EXPECT_EQ(rights.rules.empty(), abi == 0) << "ABI " << abi;
    }
  }
}

TEST(LandlockRights, GrantsTheInputAndTheOutputAlone) {
  // A folder given as the input may be listed, never read from; a folder
  // named filtered.tif gets nothing.
  const LandlockRule input{"in.png", kReadFile, kReadDir};
  // Truncating goes with writing from ABI 3, the first that handles it.
  const std::uint64_t write = kWriteFile | kTruncate;
  struct Case {
    int abi;
    const char* output;
    bool exists;
    std::vector<LandlockRule> expected;
  };
  // An absent output, which could not be made beforehand, gets nothing:
  // never its folder.
  const Case cases[] = {
      {1, "filtered.tif", true, {input, {"filtered.tif", kReadFile | kWriteFile, 0}}},
      {2, "filtered.tif", false, {input}},
      {3, "filtered.tif", true, {input, {"filtered.tif", kReadFile | write, 0}}},
      {7, "filtered.tif", true, {input, {"filtered.tif", kReadFile | write, 0}}},
      {7, "filtered.tif", false, {input}},
      {7, "out/x.tif", false, {input}},
      {7, "/x.tif", false, {input}},
  };
  for (const Case& c : cases) {
    const LandlockRights rights = ChooseLandlockRights(c.abi, "in.png", c.output, c.exists, false);
    EXPECT_EQ(rights.rules, c.expected)
        << "ABI " << c.abi << ", " << c.output << (c.exists ? " present" : " absent");
  }
}

TEST(LandlockRights, TheSanitizerRuntimeAlsoReadsProcUsrAndTheProgram) {
  const LandlockRights rights = ChooseLandlockRights(7, "in.png", "filtered.tif", true, true);
  const std::vector<LandlockRule> expected = {
      {"in.png", kReadFile, kReadDir},    {"filtered.tif", kReadFile | kWriteFile | kTruncate, 0},
      {"/proc", 0, kReadFile | kReadDir}, {"/usr", 0, kReadFile | kReadDir | kExecute},
      {"/proc/self/exe", kReadFile, 0},
  };
  EXPECT_EQ(rights.rules, expected);
  EXPECT_TRUE(ChooseLandlockRights(0, "in.png", "filtered.tif", true, true).rules.empty());
}

TEST(LandlockAbi, IsTheKernelsVersion) {
  const long kernel =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  EXPECT_EQ(LandlockAbi(), kernel < 0 ? 0 : kernel);
}

// A listening socket of this process's, for a confined child to reach.
class Listener {
 public:
  // A TCP socket on the loopback address, or with `abstract_name` an
  // abstract unix socket of that name.
  explicit Listener(const std::string& abstract_name = "") {
    if (abstract_name.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                   getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
      std::memcpy(&address_, &address, sizeof address);
      size_ = size;
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, abstract_name.data(), abstract_name.size());
      size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
      std::memcpy(&address_, &address, sizeof address);
      listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), size_) == 0;
    }
    listening_ = listening_ && listen(fd_, 1) == 0;
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Listening() const { return listening_; }

  // Connects a new socket of the same kind to it.
  long Connect() const {
    const int client = socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return -1;
    const int connected = connect(client, reinterpret_cast<const sockaddr*>(&address_), size_);
    const int error = errno;
    close(client);
    errno = error;
    return connected;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  sockaddr_storage address_{};
  socklen_t size_ = 0;
};

// What a confined child may try to reach: a folder outside the run with
// a file "private", and sockets listening outside its domain.
struct Beyond {
  ScopedTempDir outside;
  Listener tcp;
  Listener abstract_unix{"lumasplit-landlock-" + std::to_string(getpid())};
};

struct LandlockCase {
  const char* name;
  int minimum_abi;  // the ABI that first handles the right
  bool output_exists;
  std::function<long(const Beyond&)> attempt;
  int expected;  // errno, 0 for what a run is granted
};

void PrintTo(const LandlockCase& c, std::ostream* out) { *out << c.name; }

long OpenFile(const std::string& path, int flags) {
  const int opened = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (opened >= 0) close(opened);
  return opened;
}

// What each right Landlock handles refuses, with filtered.tif absent (the
// run is then granted no output at all) or present.
const std::vector<LandlockCase> kLandlockCases = {
    {"read_outside", 1, true,
     [](const Beyond& b) { return OpenFile(b.outside / "private", O_RDONLY); }, EACCES},
    {"write_outside", 1, false,
     [](const Beyond& b) { return OpenFile(b.outside / "private", O_WRONLY); }, EACCES},
    {"create_outside", 1, false,
     [](const Beyond& b) { return OpenFile(b.outside / "new", O_WRONLY | O_CREAT); }, EACCES},
    {"read_beside_an_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("other", O_RDONLY); }, EACCES},
    {"create_beside_an_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("new", O_WRONLY | O_CREAT); }, EACCES},
    {"remove_here", 1, false, [](const Beyond&) { return unlink("other"); }, EACCES},
    {"make_a_folder_here", 1, false, [](const Beyond&) { return mkdir("folder", 0700); }, EACCES},
    {"symlink_here", 1, false, [](const Beyond&) { return symlink("/etc/passwd", "link"); },
     EACCES},
    {"run_a_program", 1, false,
     [](const Beyond&) { return EndedInChild(execl("/bin/true", "true", nullptr)); }, EACCES},
    {"link_into_the_folder", 1, false,
     [](const Beyond& b) { return link((b.outside / "private").c_str(), "linked"); }, EACCES},
    {"truncate_outside", 3, false,
     [](const Beyond& b) { return truncate((b.outside / "private").c_str(), 0); }, EACCES},
    {"connect_tcp", 4, false, [](const Beyond& b) { return b.tcp.Connect(); }, EACCES},
    {"connect_abstract_unix_socket", 6, false,
     [](const Beyond& b) { return b.abstract_unix.Connect(); }, EPERM},
    {"signal_parent", 6, false, [](const Beyond&) { return kill(getppid(), 0); }, EPERM},
    {"read_the_input", 1, true, [](const Beyond&) { return OpenFile("page.png", O_RDONLY); }, 0},
    {"write_the_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("filtered.tif", O_WRONLY | O_TRUNC); }, 0},
    // Where filtered.tif could not be made beforehand, nothing is granted.
    {"create_the_output_absent_beforehand", 1, false,
     [](const Beyond&) { return OpenFile("filtered.tif", O_WRONLY | O_CREAT); }, EACCES},
};

class LandlockAlone : public testing::TestWithParam<LandlockCase> {};

// Under the rights chosen for every ABI from the one that first handles
// the right up to the kernel's: a newer kernel enforces an older ABI's
// request as that ABI would.
TEST_P(LandlockAlone, RefusesWhatItHandles) {
  const LandlockCase& c = GetParam();
  const int kernel_abi = std::min(LandlockAbi(), landlock::kNewestKnownAbi);
  if (kernel_abi < c.minimum_abi) {
    GTEST_SKIP() << "Landlock ABI " << kernel_abi << " < " << c.minimum_abi;
  }
  for (int abi = c.minimum_abi; abi <= kernel_abi; ++abi) {
    ScopedTempDir dir;
    const Beyond beyond;
    ASSERT_TRUE(beyond.tcp.Listening() && beyond.abstract_unix.Listening());
    WriteFile(dir / "page.png", "the input");
    WriteFile(dir / "other", "another file");
    WriteFile(beyond.outside / "private", "a private file");
    if (c.output_exists) WriteFile(dir / "filtered.tif", kExisting);
    const LandlockRights rights =
        ChooseLandlockRights(abi, "page.png", "filtered.tif", c.output_exists, false);
    const int error = ErrnoInConfinedChild(
        [&dir, &rights] { return chdir(dir.path().c_str()) == 0 && RestrictFileAccess(rights); },
        [&c, &beyond] { return c.attempt(beyond); });
    ASSERT_NE(error, kNotConfined) << "ABI " << abi << ": the kernel refused the ruleset";
    EXPECT_EQ(error, c.expected) << c.name << " under ABI " << abi << ": "
                                 << (error <= 0 ? "got through" : strerror(error));
    EXPECT_EQ(ReadFile(beyond.outside / "private"), "a private file") << "ABI " << abi;
    EXPECT_EQ(ReadFile(dir / "other"), "another file") << "ABI " << abi;
  }
}

INSTANTIATE_TEST_SUITE_P(EachRight, LandlockAlone, testing::ValuesIn(kLandlockCases),
                         [](const testing::TestParamInfo<LandlockCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
