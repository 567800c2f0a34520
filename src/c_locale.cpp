#include "c_locale.h"

namespace {

locale_t cLocale() {
  // Created once and never freed: it is used by every thread for the life of the process.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

ScopedCLocale::ScopedCLocale() : previous_(nullptr) {
  const locale_t c = cLocale();
  if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
}

ScopedCLocale::~ScopedCLocale() {
  if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
}
