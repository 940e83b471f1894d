// Decimal numbers as the user reads them: the separators of the user's locale are
// a value passed in, so every form can be tested under German and English settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace knappwerk {

struct NumberLocale {
  std::string decimal_separator = ".";
  std::string thousands_separator;  // empty: no grouping

  static NumberLocale German() { return {",", "."}; }
  static NumberLocale English() { return {".", ","}; }
  // The separators of the user's LC_NUMERIC (the C locale gives "." and none).
  static NumberLocale FromEnvironment();
};

// The general form of stored kilobytes: 15 significant digits, halves away from
// zero, no trailing zeros, exponent form from 1E15 and below 0.0001 ("1,5E15").
std::string FormatGeneral(double value, const NumberLocale& locale);
// Exactly two decimals, no grouping, at most 7 significant digits: "22,22".
std::string FormatFixed2(double value, const NumberLocale& locale);
// Exactly two decimals with thousands separators: "1.234,50".
std::string FormatGrouped2(double value, const NumberLocale& locale);
// Reads the decimal fraction form; throws PlatformError
// "'%s' ist kein gültiger Fließkommawert" for anything else.
double ParseDecimal(std::string_view text, const NumberLocale& locale);

}  // namespace knappwerk
