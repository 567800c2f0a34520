#include "pinv.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>

template <typename MatrixType>
MatrixType pseudoInverse(const MatrixType& a, double epsilon) {
  Eigen::JacobiSVD<MatrixType, Eigen::ColPivHouseholderQRPreconditioner> svd(
      a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const auto& s = svd.singularValues();
  double threshold = static_cast<double>(std::max(a.rows(), a.cols())) * epsilon *
                     (s.size() > 0 ? std::abs(s(0)) : 0.0);
  // A negative factor would make every zero singular value "large" and invert it to infinity.
  if (threshold < 0.0) threshold = 0.0;
  Eigen::Matrix<double, Eigen::Dynamic, 1> d(s.size());
  for (Eigen::Index i = 0; i < s.size(); ++i)
    d(i) = std::abs(s(i)) > threshold ? 1.0 / s(i) : 0.0;
  return svd.matrixV() * d.asDiagonal() * svd.matrixU().transpose();
}

template math::MatrixD pseudoInverse<math::MatrixD>(const math::MatrixD&, double);

namespace math {

MatrixD pinv(const MatrixD& A, double tol) {
  if (A.size() == 0) return MatrixD::Zero(A.cols(), A.rows());
  // The SVD of a matrix holding NaN or infinity does not converge to anything meaningful.
  if (!A.allFinite())
    return MatrixD::Constant(A.cols(), A.rows(), std::numeric_limits<double>::quiet_NaN());
  if (tol < 0.0) {
    double g = A(0, 0);
    for (Eigen::Index r = 0; r < A.rows(); ++r)
      for (Eigen::Index c = 0; c < A.cols(); ++c)
        if (A(r, c) > g) g = A(r, c);
    tol = static_cast<double>(std::max(A.rows(), A.cols())) * g * 2.220446049250313e-16;
  }
  return pseudoInverse(A, tol);
}

}  // namespace math
