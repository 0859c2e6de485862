// Fuzz target: the tool's whole path on arbitrary file bytes, in memory.
// Identify and load, the mode test, BinarizeMaxEntropy, save as TIFF,
// release. Inputs over 1 MiB and images whose header announces over 4
// million pixels are skipped, as image libraries' fuzz targets do, so a run
// measures faults, not size. So are OpenEXR, Radiance and PFM files:
// FreeImage loads them as floating-point images only, which the tool
// refuses at the mode test, so they would test the library alone; its
// OpenEXR reader hangs on one damaged file in a hundred.
//
// A finding must be the tool's own. So FreeImage first identifies and loads
// each input alone, in a worker process bounded in time and memory; when it
// does not end cleanly there (a crash, a sanitizer report, a leak, a hang,
// too much memory), the input is the library's fault: it is named on
// stderr, kept in the folder LUMASPLIT_LIBRARY_FAULTS names (when set), and
// not run here, so the run goes on. A worker serves input after input (a
// fork per input would cost more than the input) and is replaced after
// each fault (see Checker).
//
// The header is read in the worker too, since it may itself allocate: for a
// progressive JPEG FreeImage's header-only load allocates the whole image's
// coefficients, gigabytes for a 300-byte file. There, and in this process,
// a load may map at most kStageBytes more address space, and the rest of
// the path as much again: an image whose header declares billions of pixels
// fails to load, as the tool does under `ulimit -v`, instead of ending the
// run. The worker's resident memory is bounded as well, since the
// sanitizers' allocator carves small blocks out of address space it mapped
// at start.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "binarize/bilevel.h"
#include "cli/cli.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMASPLIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMASPLIT_ASAN 1
#endif
#endif
#ifdef LUMASPLIT_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

// In every sanitizer runtime, declared by clang's headers only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*,
                                                                           std::size_t),
                                                         void (*released)(const volatile void*));
#endif

namespace {

constexpr std::size_t kMaxInputBytes = 1 << 20;
constexpr std::uint64_t kMaxPixels = 4u << 20;

constexpr std::uint64_t kStageBytes = std::uint64_t{512} << 20;

// What the child may add to its resident memory per input. Twice the above,
// so that without sanitizers the address-space bound is what a load meets,
// as under `ulimit -v`; this one catches what the sanitizers' allocator
// takes from address space it mapped at start.
constexpr std::uint64_t kResidentBytes = 2 * kStageBytes;

// Every seed loads in milliseconds, under the sanitizers too. A load that
// takes longer than this counts as the library's hang: skipped, never a
// failure, at this cost each. Far below libFuzzer's time limit.
constexpr auto kLibraryAloneTime = std::chrono::seconds(2);

// What the child exits with when a sanitizer reports a fault in it.
constexpr int kSanitizerReport = 86;

void IgnoreMessage(FREE_IMAGE_FORMAT, const char*) {}

#ifdef LUMASPLIT_ASAN
// Allocations and releases in the child since its last input: when they
// differ, the library may have leaked, and only then is the heap searched.
unsigned long allocations = 0;
unsigned long releases = 0;
#endif

// Whether the child's last load left a block unreachable; a leak is
// reported on stderr.
bool LibraryLeaked() {
#ifdef LUMASPLIT_ASAN
  return allocations != releases && __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// Field `index` of /proc/PID/statm (0: mapped, 1: resident) in bytes, read
// without allocating; 0 when it cannot be read.
std::uint64_t StatmBytes(pid_t pid, int index) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  const int file = open(path, O_RDONLY);
  char text[128] = {};
  const ssize_t length = file < 0 ? -1 : read(file, text, sizeof text - 1);
  if (file >= 0) close(file);
  ssize_t i = 0;
  for (int skip = 0; skip < index; ++skip) {
    while (i < length && text[i] != ' ') ++i;
    ++i;
  }
  std::uint64_t pages = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Lets this process map at most `extra` bytes more address space than it
// has mapped now; 0 lifts the bound (up to the hard limit it was given).
void BoundAddressSpace(std::uint64_t extra) {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = limit.rlim_max;
  if (extra > 0) {
    const std::uint64_t wanted = StatmBytes(getpid(), 0) + extra;
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) limit.rlim_cur = wanted;
  }
  setrlimit(RLIMIT_AS, &limit);
}

// The format the tool would load `memory` as, or FIF_UNKNOWN when it would
// load nothing or only a floating-point image.
FREE_IMAGE_FORMAT ReadableFormat(FIMEMORY* memory) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
  const bool floating_point = format == FIF_EXR || format == FIF_HDR || format == FIF_PFM;
  return FreeImage_FIFSupportsReading(format) != FALSE && !floating_point ? format : FIF_UNKNOWN;
}

bool SendAll(int socket, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t sent = send(socket, next, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    next += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int socket, void* bytes, std::size_t size) {
  char* next = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t received = recv(socket, next, size, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    next += received;
    size -= static_cast<std::size_t>(received);
  }
  return true;
}

// The child's answers: the library ended cleanly on the input (loaded or
// not), and the image is to be run in the parent, or is over kMaxPixels.
constexpr char kRun = 'r';
constexpr char kTooLarge = 'l';

// Whether the header of the image in `memory` announces at most kMaxPixels,
// read without decoding where the format allows it.
bool SmallEnough(FREE_IMAGE_FORMAT format, FIMEMORY* memory) {
  if (FreeImage_FIFSupportsNoPixels(format) == FALSE) return true;
  FIBITMAP* header = FreeImage_LoadFromMemory(format, memory, FIF_LOAD_NOPIXELS);
  FreeImage_SeekMemory(memory, 0, SEEK_SET);
  if (header == nullptr) return false;
  const std::uint64_t pixels =
      std::uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
  FreeImage_Unload(header);
  return pixels <= kMaxPixels;
}

// Undoes, in a child after fork, libFuzzer's signal and death handlers,
// which would report a fault there as a finding of this run.
void ForgetFuzzerHandlers() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGINT, SIGTERM}) {
    std::signal(signal, SIG_DFL);
  }
#ifdef LUMASPLIT_ASAN
  __sanitizer_set_death_callback([] { _exit(kSanitizerReport); });
#endif
}

// A worker's loop, after fork; never returns. Receives inputs (a 64-bit
// size, then the bytes) on `socket`, identifies each with FreeImage alone,
// reads its header and, when small enough, loads it, all within
// kStageBytes. Answers kRun or kTooLarge when the library has ended cleanly
// and leaked nothing. A fault of the library's ends the worker: by the
// crash's own signal, or with kSanitizerReport after a sanitizer's report
// (a leak's too) on `report`. The worker exits when the socket closes.
[[noreturn]] void ServeLibraryAlone(int socket, int report) {
  ForgetFuzzerHandlers();
#ifdef LUMASPLIT_ASAN
  __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, std::size_t) { ++allocations; },
      [](const volatile void*) { ++releases; });
#endif
  dup2(report, STDERR_FILENO);
  std::vector<BYTE> bytes;
  for (;;) {
    std::uint64_t size = 0;
    if (!ReceiveAll(socket, &size, sizeof size)) _exit(0);
    bytes.resize(size);
    if (!ReceiveAll(socket, bytes.data(), size)) _exit(0);
    // Only the fault's own report stays, for the parent to name it by.
    if (ftruncate(report, 0) != 0 || lseek(report, 0, SEEK_SET) != 0) _exit(0);
#ifdef LUMASPLIT_ASAN
    allocations = releases = 0;
#endif

    BoundAddressSpace(kStageBytes);
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(size));
    const FREE_IMAGE_FORMAT format = ReadableFormat(memory);
    const bool small = format != FIF_UNKNOWN && SmallEnough(format, memory);
    if (small) FreeImage_Unload(FreeImage_LoadFromMemory(format, memory, 0));
    FreeImage_CloseMemory(memory);
    BoundAddressSpace(0);
    if (LibraryLeaked()) _exit(kSanitizerReport);

    const char answer = small ? kRun : kTooLarge;
    if (!SendAll(socket, &answer, 1)) _exit(0);
  }
}

// The last line of `report` that starts "SUMMARY:", or "", without the
// parts in parentheses (the program's path, its build id).
std::string SanitizerSummary(FILE* report) {
  std::string summary;
  std::rewind(report);
  char line[512];
  while (std::fgets(line, sizeof line, report) != nullptr) {
    const std::string_view text(line);
    if (text.rfind("SUMMARY:", 0) == 0) summary = text.substr(0, text.find('\n'));
  }
  for (std::size_t open; (open = summary.find(" (")) != std::string::npos;) {
    const std::size_t close = summary.find(')', open);
    if (close == std::string::npos) break;
    summary.erase(open, close + 1 - open);
  }
  return summary;
}

// FreeImage on its own, in a worker process forked from this one, as
// described at ServeLibraryAlone, and replaced after each fault.
class LibraryAlone {
 public:
  LibraryAlone() = default;
  LibraryAlone(const LibraryAlone&) = delete;
  LibraryAlone& operator=(const LibraryAlone&) = delete;
  ~LibraryAlone() { End(); }

  struct Outcome {
    bool run_here;      // the library ended cleanly and the image is small enough
    std::string fault;  // what went wrong, in a few words, or "" when nothing did
  };

  // Gives the library `size` bytes at `data`. When no child can be started,
  // the input is run here unchecked.
  Outcome Check(const std::uint8_t* data, std::size_t size) {
    if (child_ < 0 && !Start()) return {true, ""};
    const std::uint64_t resident = StatmBytes(child_, 1);
    const std::uint64_t length = size;
    if (!SendAll(socket_, &length, sizeof length) || !SendAll(socket_, data, size)) {
      return {false, Ended()};
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      pollfd reply{socket_, POLLIN, 0};
      const int ready = poll(&reply, 1, 10);
      if (ready > 0) {
        char answer = 0;
        if (!ReceiveAll(socket_, &answer, 1)) return {false, Ended()};
        return {answer == kRun, ""};
      }
      if (std::chrono::steady_clock::now() - start > kLibraryAloneTime) {
        return {false, Killed("no end within " + std::to_string(kLibraryAloneTime.count()) + " s")};
      }
      if (StatmBytes(child_, 1) > resident + kResidentBytes) {
        return {false, Killed("over " + std::to_string(kResidentBytes >> 20) + " MiB resident")};
      }
    }
  }

 private:
  bool Start() {
    if (report_ == nullptr) report_ = std::tmpfile();
    int sockets[2];
    if (report_ == nullptr || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return false;
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      close(sockets[0]);
      ServeLibraryAlone(sockets[1], fileno(report_));
    }
    close(sockets[1]);
    socket_ = sockets[0];
    if (child_ > 0) return true;
    close(socket_);
    return false;
  }

  // Closes the socket and reaps the child; returns its wait status.
  int End() {
    if (child_ < 0) return 0;
    close(socket_);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    return status;
  }

  std::string Killed(const std::string& why) {
    kill(child_, SIGKILL);
    End();
    return why;
  }

  // Why the child ended by itself while it had an input.
  std::string Ended() {
    const int status = End();
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    std::string summary = SanitizerSummary(report_);
    if (!summary.empty()) return summary;
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }

  pid_t child_ = -1;
  int socket_ = -1;
  FILE* report_ = nullptr;
};

// The checker's loop (see Checker), after fork; never returns. Receives
// inputs as a worker does, checks each with LibraryAlone and answers kRun,
// kTooLarge, or kFault followed by the fault's length (32 bits) and text.
constexpr char kFault = 'f';
[[noreturn]] void ServeChecks(int socket) {
  ForgetFuzzerHandlers();
  LibraryAlone library_alone;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    std::uint64_t size = 0;
    if (!ReceiveAll(socket, &size, sizeof size)) _exit(0);
    bytes.resize(size);
    if (!ReceiveAll(socket, bytes.data(), size)) _exit(0);
    const LibraryAlone::Outcome outcome = library_alone.Check(bytes.data(), size);
    const char answer = !outcome.fault.empty() ? kFault : outcome.run_here ? kRun : kTooLarge;
    const std::uint32_t length = static_cast<std::uint32_t>(outcome.fault.size());
    if (!SendAll(socket, &answer, 1) ||
        (answer == kFault && (!SendAll(socket, &length, sizeof length) ||
                              !SendAll(socket, outcome.fault.data(), length)))) {
      _exit(0);
    }
  }
}

// LibraryAlone in a child forked on the first input, before any decoder
// has started threads here: the workers are forked from that child, which
// loads nothing itself, so each starts single-threaded and as fresh as this
// process began. (A worker forked from here after, say, LibRaw had started
// its OpenMP threads would wait forever on threads it does not have.)
class Checker {
 public:
  Checker() = default;
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;
  ~Checker() {
    if (child_ < 0) return;
    close(socket_);
    waitpid(child_, nullptr, 0);
  }

  // As LibraryAlone::Check; when the checker has gone, the input is run
  // here unchecked.
  LibraryAlone::Outcome Check(const std::uint8_t* data, std::size_t size) {
    if (child_ < 0 && !Start()) return {true, ""};
    const std::uint64_t length = size;
    char answer = 0;
    if (!SendAll(socket_, &length, sizeof length) || !SendAll(socket_, data, size) ||
        !ReceiveAll(socket_, &answer, 1)) {
      return {true, ""};
    }
    if (answer != kFault) return {answer == kRun, ""};
    std::uint32_t fault_length = 0;
    if (!ReceiveAll(socket_, &fault_length, sizeof fault_length)) return {false, "no answer"};
    std::string fault(fault_length, '\0');
    if (!ReceiveAll(socket_, fault.data(), fault_length)) return {false, "no answer"};
    return {false, fault};
  }

 private:
  bool Start() {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return false;
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      close(sockets[0]);
      ServeChecks(sockets[1]);
    }
    close(sockets[1]);
    socket_ = sockets[0];
    if (child_ > 0) return true;
    close(socket_);
    return false;
  }

  pid_t child_ = -1;
  int socket_ = -1;
};

// Names the input on stderr by its format and a hash of its bytes, with
// its size and the library's fault, and keeps a copy of it in the folder
// LUMASPLIT_LIBRARY_FAULTS names, under that name.
void ReportLibraryFault(const std::uint8_t* data, std::size_t size, FREE_IMAGE_FORMAT format,
                        const std::string& fault) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string_view>{}(bytes));
  const std::string name =
      std::string("library-") + FreeImage_GetFormatFromFIF(format) + "-" + hash;
  std::fprintf(stderr, "library fault: %s, %zu bytes: FreeImage alone: %s\n", name.c_str(), size,
               fault.c_str());
  if (const char* folder = std::getenv("LUMASPLIT_LIBRARY_FAULTS")) {
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << bytes;
  }
}

// Silences the library and the tool's threshold line, which
// BinarizeMaxEntropy prints for every input. Returns whether stdout could
// be silenced.
bool Quiet() {
  FreeImage_SetOutputMessage(IgnoreMessage);
  SilenceLibtiff();
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

}  // namespace

// Fast unwinding on each allocation, which the sanitizer build otherwise
// turns off for its leak suppression: OpenJPEG, say, makes millions of
// small allocations on some inputs, and the full unwinder takes seconds
// over them. Leak stacks then stop inside FreeImage, which has no frame
// pointers; its leaks in loading are told by the child instead.
extern "C" const char* lumasplit_asan_options() { return "fast_unwind_on_malloc=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = Quiet();
  (void)quiet;
  static Checker checker;
  if (size > kMaxInputBytes) return 0;

  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT format = ReadableFormat(memory);
  const LibraryAlone::Outcome alone =
      format != FIF_UNKNOWN ? checker.Check(data, size) : LibraryAlone::Outcome{false, ""};
  if (!alone.fault.empty()) ReportLibraryFault(data, size, format, alone.fault);
  if (alone.run_here) {
    BoundAddressSpace(kStageBytes);
    if (FIBITMAP* input = FreeImage_LoadFromMemory(format, memory, 0)) {
      BoundAddressSpace(kStageBytes);
      if (FreeImage_GetImageType(input) == FIT_BITMAP && FreeImage_GetBPP(input) == 8) {
        if (FIBITMAP* output = BinarizeMaxEntropy(input)) {
          FIMEMORY* saved = FreeImage_OpenMemory();
          FreeImage_SaveToMemory(FIF_TIFF, output, saved, 0);
          FreeImage_CloseMemory(saved);
          FreeImage_Unload(output);
        }
      }
      FreeImage_Unload(input);
    }
    BoundAddressSpace(0);
  }
  FreeImage_CloseMemory(memory);
  return 0;
}
