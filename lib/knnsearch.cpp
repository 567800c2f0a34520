/*
 * Brute-force k-nearest-neighbour search. parseOpts reads k from the option string. For each row
 * of Y, every row of X is measured and kept in a short sorted candidate list, whose first k
 * entries fill idx and dist. The two shorter overloads run the full search and discard the output
 * they are not asked for.
 */
#include "knnsearch.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

namespace math {
namespace {

bool parseOpts(const std::string& opts, int& k) {
  if (opts.empty()) {
    k = 1;
    return true;
  }
  std::vector<std::string> tokens;
  // Every separator ends a token: "k, 2" is three tokens, the middle one empty.
  boost::algorithm::split(tokens, opts, boost::algorithm::is_any_of(", "),
                          boost::algorithm::token_compress_off);
  if (tokens.size() % 2 != 0) {
    std::cerr << "Error: Invalid option string: " << opts << std::endl;
    return false;
  }
  for (std::size_t i = 0; i < tokens.size(); i += 2) {
    if (tokens[i] != "k") {
      std::cerr << "Error: Invalid option: " << tokens[i] << std::endl;
      return false;
    }
    // Non-numeric text parses as 0 and is refused below. A later "k" pair overrides an earlier
    // one.
    const long v = std::strtol(tokens[i + 1].c_str(), nullptr, 10);
    k = static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long>(v)));
    if (k <= 0) {
      std::cerr << "Error: Invalid k value: " << k << std::endl;
      return false;
    }
  }
  return true;
}

using Candidate = std::pair<std::uint64_t, double>;

}  // namespace

bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixI& idx,
               MatrixD& dist) {
  if (X.cols() != Y.cols()) {
    std::cerr << "x and y should have the same number of columns" << std::endl;
    return false;
  }
  int k = 1;
  if (!parseOpts(opts, k)) return false;

  idx.resize(Y.rows(), k);
  dist.resize(Y.rows(), k);
  const Eigen::Index cols = X.cols();
  // One more candidate than is reported is kept, and the reserve leaves room for the insert that
  // comes before the trim.
  const std::size_t keep = static_cast<std::size_t>(k) + 1;
  std::vector<Candidate> list;
  list.reserve(keep + 1);
  for (Eigen::Index q = 0; q < Y.rows(); ++q) {
    // Each query starts from the single sentinel (0, DBL_MAX), which stays last until k + 1 real
    // rows push it out.
    list.assign(1, Candidate(0, DBL_MAX));
    // The storage is row-major, so row q starts q * cols values in.
    const double* yq = Y.data() + q * cols;
    for (Eigen::Index r = 0; r < X.rows(); ++r) {
      const double* xr = X.data() + r * cols;
      double s = 0.0;
      for (Eigen::Index c = 0; c < cols; ++c) {
        const double d = xr[c] - yq[c];
        s += d * d;
      }
      const double d = std::sqrt(s);
      // In front of the first strictly farther entry: equal distances keep the earlier row
      // first, and NaN, infinity and DBL_MAX never get in.
      auto it = list.begin();
      while (it != list.end() && !(it->second > d)) ++it;
      // Nothing kept is farther, so the row would land past the kept range and is dropped.
      if (it == list.end()) continue;
      list.insert(it, Candidate(static_cast<std::uint64_t>(r), d));
      if (list.size() > keep) list.pop_back();
    }
    // Example: k = 2 and X holds one row r at distance 3. The list is [(r, 3), (0, DBL_MAX)], so
    // idx gets r, 0 and dist gets 3, DBL_MAX.
    for (int c = 0; c < k; ++c) {
      // Fewer than k candidates: the sentinel (0, DBL_MAX) stands in for the rest.
      const Candidate& e = static_cast<std::size_t>(c) < list.size() ? list[c] : list.back();
      idx(q, c) = static_cast<int>(e.first);
      dist(q, c) = e.second;
    }
  }
  return true;
}

// The output not asked for goes into a local and is discarded.
bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixI& idx) {
  MatrixD dist;
  return knnsearch(X, Y, std::move(opts), idx, dist);
}

bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixD& dist) {
  MatrixI idx;
  return knnsearch(X, Y, std::move(opts), idx, dist);
}

}  // namespace math
