/*
 * Starts a test's child program with fork and execve, wiring its standard input, output and error
 * to pipes or to one pseudo-terminal, then lets the test write, read lines or whole streams,
 * signal and reap it under deadlines. spawn prepares every descriptor, string array and limit
 * before forking, so the child only runs exec_child, and a report pipe tells the parent whether
 * execve succeeded. A Child owns the pid, the input descriptor and two inboxes for output and
 * error. Reading and writing service out_ and err_ together so the child never stalls on a full
 * pipe. Once status_ is set, kill_and_reap and signal do nothing.
 */
#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <utility>

namespace harlo_test {
namespace {

// close_stdin writes this byte and make_transparent installs it as VEOF, so the two always agree.
constexpr char kEndOfFile = '\x04';  // ^D, the terminal's VEOF

// How often wait() looks for the child's end.
constexpr std::chrono::milliseconds kReapInterval{5};

// The standard descriptors the child gets; -1 closes that number.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Gives `fd` the number `target` without close-on-exec, in the child.
void install(int fd, int target) {
  // When fd already has the target number, dup2 would change nothing and leave close-on-exec set,
  // so the flag is cleared directly instead.
  if (fd < 0) {
    ::close(target);
  } else if (fd == target) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  } else {
    // Only EINTR is retried; any other dup2 failure leaves target as it was.
    while (::dup2(fd, target) < 0 && errno == EINTR) {
    }
  }
}

// Moves `fd` above the standard numbers, so that installing one stream
// cannot overwrite another; keeps -1.
int lift(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// What the child gets besides its streams, prepared before the fork.
struct ChildSetup {
  // Points into the ChildOptions string, which must stay alive until the fork; nullptr keeps the
  // parent's directory.
  const char* working_dir = nullptr;
  std::span<const int> ignored_signals;
  // Applied as both the soft and the hard limit.
  std::optional<rlimit> address_space;
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(ChildStreams streams, const ChildSetup& setup, char* const* argv,
                             char* const* envp, int report_fd) {
  // SIGPIPE goes back to default first because spawn makes the test process ignore it and exec
  // keeps ignored dispositions; the listed signals are set afterwards, so a SIGPIPE listed there
  // still ends up ignored.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (const int signal_number : setup.ignored_signals) {
    ::sigaction(signal_number, &action, nullptr);
  }
  if (setup.address_space) ::setrlimit(RLIMIT_AS, &*setup.address_space);
  // The signal mask inherited from the forking thread survives exec, so it is emptied here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // All three are lifted before any is installed: if child_out were descriptor 0, installing stdin
  // first would overwrite it. On a terminal, in and out get separate copies of the same
  // descriptor.
  const ChildStreams lifted{lift(streams.in), lift(streams.out), lift(streams.err)};
  install(lifted.in, STDIN_FILENO);
  install(lifted.out, STDOUT_FILENO);
  install(lifted.err, STDERR_FILENO);
  // execve runs only when no directory was asked for or chdir succeeded; either failure leaves its
  // errno for the report below.
  if (setup.working_dir == nullptr || ::chdir(setup.working_dir) == 0) {
    ::execve(argv[0], argv, envp);
  }
  // Reached only when chdir or execve failed: errno goes to the report pipe, which the parent
  // blocks on, and the child ends with 127.
  const int error = errno;
  ssize_t written;
  do {
    written = ::write(report_fd, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

// Makes the terminal pass bytes unchanged while keeping line input, so
// that the end-of-file character still ends the child's input.
void make_transparent(int terminal_fd) {
  termios settings;
  // When the settings cannot be read, the terminal is left as it is.
  if (::tcgetattr(terminal_fd, &settings) != 0) return;
  // No CR/LF translation and no flow-control characters on input.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF);
  // Output processing off, so the child's LF arrives without an added CR.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo and no signal or extended characters, so every byte the test writes reaches the child
  // as data.
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG | IEXTEN);
  // Line mode is kept because VEOF only ends input in canonical mode.
  settings.c_lflag |= ICANON;
  settings.c_cc[VEOF] = kEndOfFile;
  ::tcsetattr(terminal_fd, TCSANOW, &settings);
}

// The pointers borrow from `texts`, which must outlive their use; the trailing nullptr terminates
// the array as execve needs.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads errno when called, so it must run before any other call can change it.
std::string describe_errno(std::string_view what) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errno);
  return text;
}

}  // namespace

// A nonzero signal takes precedence, so killed_by(9) prints "signal 9".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal != 0) return out << "signal " << status.signal;
  return out << "exit " << status.code;
}

// Copies only the variables set in the test process; with just ASAN_OPTIONS set, the result has
// one entry.
std::vector<std::string> sanitizer_env() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::optional<Child> Child::spawn(const ChildOptions& options, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<Child> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (options.argv.empty()) return fail("no program given");
  // Done before any pipe exists, so a write to a child that has gone returns EPIPE instead of
  // ending the test process.
  ignore_sigpipe();

  // The harness's ends (in, out, err) and the child's (child_*).
  Fd in, out, err, child_in, child_out, child_err;
  if (options.terminal) {
    // out receives the harness end and child_in the child's end, which the child later gets as
    // both stdin and stdout.
    if (!open_terminal(&out, &child_in)) return fail(describe_errno("pseudo-terminal"));
    make_transparent(child_in.get());
    // A second descriptor for the harness end lets close_stdin reset in_ while out_ keeps reading.
    in.reset(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!in.valid()) return fail(describe_errno("dup"));
  } else {
    switch (options.stdin_mode) {
      case StdinMode::kPipe:
        // child_in takes the read end and in the write end.
        if (!make_pipe(&child_in, &in)) return fail(describe_errno("pipe"));
        break;
      case StdinMode::kDevNull:
        child_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!child_in.valid()) return fail(describe_errno("/dev/null"));
        break;
      // child_in stays invalid, so install closes descriptor 0 in the child.
      case StdinMode::kClosed:
        break;
    }
    // With stdout_closed, both out and child_out stay invalid and descriptor 1 is closed in the
    // child.
    if (!options.stdout_closed && !make_pipe(&out, &child_out)) {
      return fail(describe_errno("pipe"));
    }
  }
  if (!make_pipe(&err, &child_err)) return fail(describe_errno("pipe"));
  Fd report, child_report;
  if (!make_pipe(&report, &child_report)) return fail(describe_errno("pipe"));

  // Built before the fork so the child needs no allocation.
  const std::vector<char*> argv = c_strings(options.argv);
  const std::vector<char*> envp = c_strings(options.env);
  ChildSetup setup{.working_dir = options.working_dir ? options.working_dir->c_str() : nullptr,
                   .ignored_signals = options.ignored_signals,
                   .address_space = std::nullopt};
  if (options.address_space_limit) {
    const auto limit = static_cast<rlim_t>(*options.address_space_limit);
    setup.address_space = rlimit{.rlim_cur = limit, .rlim_max = limit};
  }
  // On a terminal, stdout is the same descriptor as stdin.
  const ChildStreams streams{child_in.get(), options.terminal ? child_in.get() : child_out.get(),
                             child_err.get()};

  const pid_t pid = ::fork();
  if (pid < 0) return fail(describe_errno("fork"));
  if (pid == 0) exec_child(streams, setup, argv.data(), envp.data(), child_report.get());

  // The parent's copies of the child's ends are closed so that the report read below and the
  // output inboxes can see the end of their streams.
  child_in.reset();
  child_out.reset();
  child_err.reset();
  child_report.reset();
  // The report pipe closes on a successful exec and carries errno otherwise.
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  // The failed child has already called _exit(127); it is reaped so no zombie remains, and errno
  // is restored from the report for the message.
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = exec_error;
    return fail(describe_errno("cannot run " + options.argv[0]));
  }
  for (const Fd* fd : {&in, &out, &err}) {
    if (fd->valid()) set_nonblocking(fd->get());
  }
  return Child(pid, std::move(in), std::move(out), std::move(err), options.terminal);
}

Child::Child(pid_t pid, Fd in, Fd out, Fd err, bool terminal)
    : pid_(pid),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)),
      terminal_(terminal) {}

// The moved-from object gets pid -1, so its destructor leaves the child alone.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      terminal_(other.terminal_) {}

// The child this object held is killed and reaped before it takes over the other one.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    terminal_ = other.terminal_;
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  // Skipped for a moved-from object and for a child already reaped.
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Recorded as SIGKILL even if the child had exited on its own, since the waitpid status is not
  // inspected.
  status_ = ExitStatus::killed_by(SIGKILL);
}

bool Child::write(std::string_view data, Deadline deadline) {
  if (!in_.valid()) return false;
  return write_all(in_.get(), data, {&out_, &err_}, deadline);
}

void Child::close_stdin() {
  // Sends VEOF under the default deadline; out_ keeps its own descriptor, so the terminal stays
  // open after in_ is reset.
  if (terminal_ && in_.valid()) {
    const char end_of_file[] = {kEndOfFile};
    write_all(in_.get(), std::string_view(end_of_file, 1), {&out_, &err_}, deadline_after());
  }
  in_.reset();
}

std::optional<std::string> Child::read_line(Deadline deadline) {
  // pump's result is not checked; take_line alone decides whether a complete line is there.
  pump({&out_, &err_}, deadline, [this] { return out_.has_line(); });
  return out_.take_line();
}

std::optional<std::string> Child::read_stdout_until_eof(Deadline deadline) {
  if (!pump({&out_, &err_}, deadline, [this] { return out_.ended(); })) return std::nullopt;
  return out_.take_all();
}

std::optional<std::string> Child::read_stderr_until_eof(Deadline deadline) {
  if (!pump({&out_, &err_}, deadline, [this] { return err_.ended(); })) return std::nullopt;
  return err_.take_all();
}

// Reads whatever is available without waiting, and leaves the bytes buffered for later reads.
std::string Child::stderr_so_far() {
  err_.read_available();
  return err_.buffered();
}

// Checks the child with WNOHANG, then drains output between checks, so a child blocked on a full
// pipe can still finish.
std::optional<ExitStatus> Child::wait(Deadline deadline) {
  while (!status_) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) return std::nullopt;  // not our child: cannot happen
    if (reaped == pid_) {
      status_ = WIFSIGNALED(status) ? ExitStatus::killed_by(WTERMSIG(status))
                                    : ExitStatus::exited(WEXITSTATUS(status));
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Each pause ends at the earlier of the deadline and kReapInterval: with 3 ms left, it waits
    // at most 3 ms.
    drain_until({&out_, &err_}, std::min(deadline, Clock::now() + kReapInterval));
  }
  return status_;
}

bool Child::signal(int signal_number) {
  // False for a moved-from or already reaped child, so a reused pid is never signalled.
  if (pid_ < 0 || status_) return false;
  return ::kill(pid_, signal_number) == 0;
}

}  // namespace harlo_test
