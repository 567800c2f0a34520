#pragma once
// Numbers in the files other programs read are written and parsed in the C locale, whatever locale
// a host program has set.
#include <locale.h>

// Makes the calling thread format and parse numbers in the C locale while in scope.
class ScopedCLocale {
 public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};
