#include "library_alone.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "memory_bounds.h"
#include "sanitizer.h"

#ifdef LUMASPLIT_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

// In every sanitizer runtime, declared by clang's headers only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*,
                                                                           std::size_t),
                                                         void (*released)(const volatile void*));
#endif

namespace {

constexpr std::uint64_t kMaxPixels = 4u << 20;

// What a worker may add to its resident memory per input. Twice the
// address-space bound, so that without sanitizers that bound is what a load
// meets, as under `ulimit -v`; this one catches what the sanitizers'
// allocator takes from address space it mapped at start.
constexpr std::uint64_t kResidentBytes = 2 * kStageBytes;

// Every seed loads in milliseconds, under the sanitizers too. A load that
// takes longer than this counts as the library's hang: skipped, never a
// failure, at this cost each. Far below libFuzzer's time limit.
// LUMASPLIT_LIBRARY_ALONE_SECONDS replaces it, for a replay that must see
// the memory bound reached first even on a busy machine.
std::chrono::seconds LibraryAloneTime() {
  static const std::chrono::seconds bound = [] {
    const char* seconds = std::getenv("LUMASPLIT_LIBRARY_ALONE_SECONDS");
    return std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 2);
  }();
  return bound;
}

// What a worker exits with when a sanitizer reports a fault in it.
constexpr int kSanitizerReport = 86;

// The answers to an input: the library ended cleanly on it (loaded or
// not) and the image is to be run here, or is over kMaxPixels; or (from
// the checker) it failed, followed by the fault's length (32 bits) and text.
constexpr char kRun = 'r';
constexpr char kTooLarge = 'l';
constexpr char kFault = 'f';

#ifdef LUMASPLIT_ASAN
// Allocations and releases in the worker since its last input: when they
// differ, the library may have leaked, and only then is the heap searched.
unsigned long allocations = 0;
unsigned long releases = 0;
#endif

// Whether the worker's last load left a block unreachable; a leak is
// reported on stderr.
bool LibraryLeaked() {
#ifdef LUMASPLIT_ASAN
  return allocations != releases && __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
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

// Answers, in a worker, each input received on `socket` (how to load it,
// a 64-bit size, then the bytes) with `answer`, which returns whether its
// answer was sent; exits when the socket closes or an answer cannot be sent.
[[noreturn]] void ServeInputs(
    int socket,
    const std::function<bool(const std::vector<std::uint8_t>&, const LibraryAloneLoad&)>& answer) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    LibraryAloneLoad load;
    std::uint64_t size = 0;
    if (!ReceiveAll(socket, &load, sizeof load) || !ReceiveAll(socket, &size, sizeof size)) {
      _exit(0);
    }
    bytes.resize(size);
    if (!ReceiveAll(socket, bytes.data(), size) || !answer(bytes, load)) _exit(0);
  }
}

// A child forked from this process that serves inputs on a socket: `serve`
// runs there on the child's end of it, without libFuzzer's handlers, and
// never returns.
class Worker {
 public:
  explicit Worker(std::function<void(int socket)> serve) : serve_(std::move(serve)) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { End(); }

  // Starts the child unless it runs; false when it cannot be started.
  bool Start() {
    if (child_ >= 0) return true;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return false;
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      close(sockets[0]);
      ForgetFuzzerHandlers();
      serve_(sockets[1]);
      _exit(0);
    }
    close(sockets[1]);
    socket_ = sockets[0];
    if (child_ > 0) return true;
    close(socket_);
    return false;
  }

  // Sends the child an input, as ServeInputs receives it; false when the
  // child has gone.
  bool Send(const std::uint8_t* data, std::size_t size, const LibraryAloneLoad& load) const {
    const std::uint64_t length = size;
    return SendAll(socket_, &load, sizeof load) && SendAll(socket_, &length, sizeof length) &&
           SendAll(socket_, data, size);
  }

  // Closes the socket and reaps the child; returns its wait status (0 when
  // none ran).
  int End() {
    if (child_ < 0) return 0;
    close(socket_);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    return status;
  }

  // Kills the child, then ends it.
  void Kill() {
    kill(child_, SIGKILL);
    End();
  }

  int socket() const { return socket_; }
  pid_t pid() const { return child_; }

 private:
  std::function<void(int socket)> serve_;
  pid_t child_ = -1;
  int socket_ = -1;
};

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

// The format a worker loads `memory` as under `load`.
FREE_IMAGE_FORMAT LoadFormat(FIMEMORY* memory, const LibraryAloneLoad& load) {
  if (!load.as_the_tool) return ReadableFormat(memory);
  const FREE_IMAGE_FORMAT content = FreeImage_GetFileTypeFromMemory(memory, 0);
  return ReadableInputFormat(content != FIF_UNKNOWN ? content : load.name_format, nullptr);
}

// A library worker's loop: identifies each input with FreeImage alone,
// reads its header and, when small enough or loaded as the tool loads it,
// loads it, all within kStageBytes. Answers kRun or kTooLarge when the library has ended cleanly
// and leaked nothing. A fault of the library's ends the worker: by the
// crash's own signal, or with kSanitizerReport after a sanitizer's report
// (a leak's too) on `report`.
[[noreturn]] void ServeLibraryAlone(int socket, int report) {
#ifdef LUMASPLIT_ASAN
  __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, std::size_t) { ++allocations; },
      [](const volatile void*) { ++releases; });
#endif
  dup2(report, STDERR_FILENO);
  // With a handler set, as the tool sets one, FreeImage formats its
  // messages, and some formatting faults are in that step.
  FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
  ServeInputs(socket, [&](const std::vector<std::uint8_t>& input, const LibraryAloneLoad& load) {
    // Only the fault's own report stays, for the parent to name it by.
    if (ftruncate(report, 0) != 0 || lseek(report, 0, SEEK_SET) != 0) return false;
#ifdef LUMASPLIT_ASAN
    allocations = releases = 0;
#endif
    BoundAddressSpace(kStageBytes);
    FIMEMORY* memory =
        FreeImage_OpenMemory(const_cast<BYTE*>(input.data()), static_cast<DWORD>(input.size()));
    const FREE_IMAGE_FORMAT format = LoadFormat(memory, load);
    const bool small = format != FIF_UNKNOWN && (load.as_the_tool || SmallEnough(format, memory));
    if (small) FreeImage_Unload(FreeImage_LoadFromMemory(format, memory, 0));
    FreeImage_CloseMemory(memory);
    BoundAddressSpace(0);
    if (LibraryLeaked()) _exit(kSanitizerReport);
    const char answer = small ? kRun : kTooLarge;
    return SendAll(socket, &answer, 1);
  });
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

// FreeImage on its own, in a library worker (ServeLibraryAlone), replaced
// after each fault.
class LibraryAlone {
 public:
  LibraryAlone()
      : report_(std::tmpfile()),
        worker_([this](int socket) { ServeLibraryAlone(socket, fileno(report_)); }) {}

  // As CheckLibraryAlone.
  LibraryVerdict Check(const std::uint8_t* data, std::size_t size, const LibraryAloneLoad& load) {
    if (report_ == nullptr || !worker_.Start()) return {true, ""};
    const std::uint64_t resident = StatmBytes(worker_.pid(), Statm::kResident);
    if (!worker_.Send(data, size, load)) return {false, Ended()};
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      pollfd reply{worker_.socket(), POLLIN, 0};
      if (poll(&reply, 1, 10) > 0) {
        char answer = 0;
        if (!ReceiveAll(worker_.socket(), &answer, 1)) return {false, Ended()};
        return {answer == kRun, ""};
      }
      if (std::chrono::steady_clock::now() - start > LibraryAloneTime()) {
        return {false,
                Killed("no end within " + std::to_string(LibraryAloneTime().count()) + " s")};
      }
      if (StatmBytes(worker_.pid(), Statm::kResident) > resident + kResidentBytes) {
        return {false, Killed("over " + std::to_string(kResidentBytes >> 20) + " MiB resident")};
      }
    }
  }

 private:
  std::string Killed(const std::string& why) {
    worker_.Kill();
    return why;
  }

  // Why the worker ended by itself while it had an input.
  std::string Ended() {
    const int status = worker_.End();
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    std::string summary = SanitizerSummary(report_);
    if (!summary.empty()) return summary;
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }

  FILE* report_;
  Worker worker_;
};

// The checker's loop: checks each input with LibraryAlone and answers
// kRun, kTooLarge, or kFault with the fault.
[[noreturn]] void ServeChecks(int socket) {
  LibraryAlone library_alone;
  ServeInputs(socket, [&](const std::vector<std::uint8_t>& input, const LibraryAloneLoad& load) {
    const LibraryVerdict verdict = library_alone.Check(input.data(), input.size(), load);
    const char answer = !verdict.fault.empty() ? kFault : verdict.run_here ? kRun : kTooLarge;
    const std::uint32_t length = static_cast<std::uint32_t>(verdict.fault.size());
    return SendAll(socket, &answer, 1) &&
           (answer != kFault || (SendAll(socket, &length, sizeof length) &&
                                 SendAll(socket, verdict.fault.data(), length)));
  });
}

}  // namespace

FREE_IMAGE_FORMAT ReadableFormat(FIMEMORY* memory) {
  const FREE_IMAGE_FORMAT format =
      ReadableInputFormat(FreeImage_GetFileTypeFromMemory(memory, 0), nullptr);
  const bool floating_point = format == FIF_EXR || format == FIF_HDR || format == FIF_PFM;
  return floating_point ? FIF_UNKNOWN : format;
}

// The library workers are forked from a checker, a child forked on the
// first input, before any decoder has started threads here; it loads
// nothing itself, so each worker starts single-threaded and as fresh as
// this process began. (A worker forked from here after, say, LibRaw had
// started its OpenMP threads would wait forever on threads it does not
// have.) When the checker has gone, the input is run here unchecked.
LibraryVerdict CheckLibraryAlone(const std::uint8_t* data, std::size_t size,
                                 const LibraryAloneLoad& load) {
  static Worker checker(ServeChecks);
  char answer = 0;
  if (!checker.Start() || !checker.Send(data, size, load) ||
      !ReceiveAll(checker.socket(), &answer, 1)) {
    return {true, ""};
  }
  if (answer != kFault) return {answer == kRun, ""};
  std::uint32_t length = 0;
  if (!ReceiveAll(checker.socket(), &length, sizeof length)) return {false, "no answer"};
  std::string fault(length, '\0');
  if (!ReceiveAll(checker.socket(), fault.data(), length)) return {false, "no answer"};
  return {false, fault};
}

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
