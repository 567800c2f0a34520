/*
 * Drives a single long-lived Python interpreter running the numerics oracle script in serve mode,
 * talking over two pipes with one tab-separated request line and one answer line. The first call
 * to oracle() starts the interpreter, and it lives until static destruction, when closing its
 * input ends its loop and the destructor waits for it. Matrices pass through text files written by
 * writeMatrixText and read by readMatrixText. numericsOracleAvailable checks once whether the
 * interpreter and its modules can be used.
 */
#include "numerics_oracle.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// The interpreter running numerics_oracle.py --serve: one request a line on its standard input,
// one answer a line on its standard output.
class OracleProcess {
 public:
  OracleProcess() {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of other children; dup2 onto 0 and 1 clears the flag on the
    // copies, so the interpreter keeps just its standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::string python = "/usr/bin/python3";
    std::string script = std::string(CORVANE_SOURCE_DIR) + "/scripts/oracles/numerics_oracle.py";
    std::string serve = "--serve";
    // execv needs non-const char*, so the strings are kept as locals and their buffers passed; the
    // child has its own copies after fork.
    char* argv[] = {python.data(), script.data(), serve.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0) _exit(127);
      execv(argv[0], argv);
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(in[1]);
      ::close(out[0]);
      return;
    }
    to_ = in[1];
    from_ = out[0];
  }

  ~OracleProcess() {
    // End of input ends the interpreter's loop.
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  OracleProcess(const OracleProcess&) = delete;
  OracleProcess& operator=(const OracleProcess&) = delete;

  // True when the interpreter answered "ok"; a failure's reason goes to standard error.
  bool request(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
      // A tab or newline inside an argument would split the request, so such an argument is
      // refused with an exception instead of being sent.
      if (a.find_first_of("\t\n") != std::string::npos)
        throw std::invalid_argument("oracle argument with a tab or newline: " + a);
      // For example, {"import", "numpy"} becomes "import\tnumpy" followed by a newline.
      line += (line.empty() ? "" : "\t") + a;
    }
    line += '\n';
    std::string answer;
    if (!send(line) || !receive(answer)) {
      // A dead interpreter answers nothing more.
      if (to_ >= 0) ::close(to_);
      // Once to_ is marked closed, every later send fails at once.
      to_ = -1;
      std::fprintf(stderr, "numerics oracle: the interpreter is not running\n");
      return false;
    }
    if (answer == "ok") return true;
    std::fprintf(stderr, "numerics oracle: %s\n", answer.c_str());
    return false;
  }

 private:
  bool send(const std::string& line) {
    if (to_ < 0) return false;
    // A write to an interpreter that has died raises SIGPIPE; it is held back for this thread
    // and taken off again, so the write fails with EPIPE instead of ending the test.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    bool ok = true;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      // Interrupted writes are retried; a zero or failed write ends the send.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (!ok) {
      const timespec none{0, 0};
      // The SIGPIPE raised by the failed write stays pending while blocked; taking it here with a
      // zero timeout keeps it from being delivered when the old mask returns.
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }

  bool receive(std::string& answer) {
    if (from_ < 0) return false;
    for (;;) {
      char c;
      // One byte at a time, so nothing past the newline is consumed.
      const ssize_t n = ::read(from_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error means the interpreter has gone.
      if (n <= 0) return false;
      if (c == '\n') return true;
      answer += c;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

OracleProcess& oracle() {
  // Constructed on the first call and destroyed at program exit.
  static OracleProcess process;
  return process;
}

}  // namespace

bool numericsOracleAvailable() {
  // Computed once per process, so a failed import is remembered as unavailable.
  static const bool available =
      access("/usr/bin/python3", X_OK) == 0 &&
      oracleCanImport({"numpy", "scipy.signal", "scipy.io", "scipy.optimize", "skimage.feature"});
  return available;
}

bool oracleCanImport(const std::vector<std::string>& modules) {
  std::vector<std::string> args{"import"};
  args.insert(args.end(), modules.begin(), modules.end());
  return oracle().request(args);
}

void writeMatrixText(const std::string& path, const math::MatrixD& M) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fprintf(f, "%ld %ld\n", static_cast<long>(M.rows()), static_cast<long>(M.cols()));
  for (Eigen::Index r = 0; r < M.rows(); ++r) {
    // %.17g prints enough digits for each double to read back to the same value.
    for (Eigen::Index c = 0; c < M.cols(); ++c) std::fprintf(f, "%.17g ", M(r, c));
    std::fputc('\n', f);
  }
  std::fclose(f);
}

math::MatrixD readMatrixText(const std::string& path) {
  std::ifstream in(path);
  long r = 0, c = 0;
  if (!(in >> r >> c)) throw std::runtime_error("cannot read " + path);
  math::MatrixD M(r, c);
  std::string tok;
  for (Eigen::Index i = 0; i < M.size(); ++i) {
    if (!(in >> tok)) throw std::runtime_error("short matrix in " + path);
    // Tokens go through strtod, which also accepts words such as nan and inf.
    M.data()[i] = std::strtod(tok.c_str(), nullptr);
  }
  return M;
}

bool runNumericsOracle(const std::vector<std::string>& args) { return oracle().request(args); }

}  // namespace testsupport
