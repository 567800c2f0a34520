#include "numerics_oracle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

int runPython(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/python3");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool numericsOracleAvailable() {
  static const bool available =
      access("/usr/bin/python3", X_OK) == 0 &&
      runPython({"-c", "import numpy, scipy.signal, scipy.io, scipy.optimize, skimage.feature"}) == 0;
  return available;
}

void writeMatrixText(const std::string& path, const math::MatrixD& M) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fprintf(f, "%ld %ld\n", static_cast<long>(M.rows()), static_cast<long>(M.cols()));
  for (Eigen::Index r = 0; r < M.rows(); ++r) {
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
    M.data()[i] = std::strtod(tok.c_str(), nullptr);
  }
  return M;
}

bool runNumericsOracle(const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(CORVANE_SOURCE_DIR) +
                               "/scripts/oracles/numerics_oracle.py"};
  all.insert(all.end(), args.begin(), args.end());
  return runPython(all) == 0;
}

}  // namespace testsupport
