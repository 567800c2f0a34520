#pragma once
// The matrix and vector types every unit of namespace math works with, and its one exception type.
#include <Eigen/Dense>

#include <exception>
#include <string>

namespace math {

using MatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixUS = Eigen::Matrix<unsigned short, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using VectorD = Eigen::Matrix<double, Eigen::Dynamic, 1>;
using VectorI = Eigen::Matrix<int, Eigen::Dynamic, 1>;

class Exception : public std::exception {
 public:
  explicit Exception(std::string msg) : message(std::move(msg)) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
};

}  // namespace math
