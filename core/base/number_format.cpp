#include "core/base/number_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/platform_error.h"

namespace knappwerk {
namespace {

// A finite value as sign, significant digits without trailing zeros and the
// power of ten of the first digit: 1234.5 is {false, "12345", 3}; zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

void TrimTrailingZeros(Decimal* d) {
  while (!d->digits.empty() && d->digits.back() == '0') d->digits.pop_back();
  if (d->digits.empty()) d->exponent = 0;
}

// Every rounding decision is taken on the value's expansion to 18 significant
// digits, not on the binary value: 1000.005 lies just below the half in binary
// and still rounds up, as it reads.
Decimal Expand(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific, 17);
  std::string_view text(buffer, ec == std::errc() ? end - buffer : 0);
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), d.exponent);
  TrimTrailingZeros(&d);
  return d;
}

// Keeps `keep` significant digits, halves away from zero.
void RoundDigits(Decimal* d, int keep) {
  if (keep >= static_cast<int>(d->digits.size())) return;
  if (keep < 0) {
    d->digits.clear();
  } else {
    bool up = d->digits[keep] >= '5';
    d->digits.resize(keep);
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d->digits[i] == '9') d->digits[i--] = '0';
      if (i >= 0) {
        ++d->digits[i];
      } else {
        d->digits.insert(d->digits.begin(), '1');
        ++d->exponent;
      }
    }
  }
  TrimTrailingZeros(d);
}

char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
}

std::string IntegerPart(const Decimal& d, const std::string& thousands_separator) {
  if (d.digits.empty() || d.exponent < 0) return "0";
  std::string text;
  for (int i = 0; i <= d.exponent; ++i) {
    if (i > 0 && (d.exponent + 1 - i) % 3 == 0) text += thousands_separator;
    text += DigitAt(d, i);
  }
  return text;
}

std::string NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Exactly two decimals; `max_significant` limits the digits kept before rounding.
std::string FormatTwoDecimals(double value, const NumberLocale& locale, int max_significant,
                              const std::string& thousands_separator) {
  if (!std::isfinite(value)) return NonFinite(value);
  Decimal d = Expand(value);
  RoundDigits(&d, std::min(d.exponent + 1 + 2, max_significant));
  std::string text;
  if (d.negative && !d.digits.empty()) text += '-';
  text += IntegerPart(d, thousands_separator);
  text += locale.decimal_separator;
  text += DigitAt(d, d.exponent + 1);
  text += DigitAt(d, d.exponent + 2);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void ThrowNoDecimal(std::string_view text) {
  throw PlatformError(Problem{Problem::Kind::kNotADecimal, 0, std::string(text), {}});
}

}  // namespace

NumberLocale NumberLocale::FromEnvironment() {
  NumberLocale result;
  locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return result;
  const char* radix = nl_langinfo_l(RADIXCHAR, user);
  const char* grouping = nl_langinfo_l(THOUSEP, user);
  if (radix != nullptr && *radix != '\0') result.decimal_separator = radix;
  if (grouping != nullptr) result.thousands_separator = grouping;
  freelocale(user);
  return result;
}

std::string FormatGeneral(double value, const NumberLocale& locale) {
  if (!std::isfinite(value)) return NonFinite(value);
  Decimal d = Expand(value);
  RoundDigits(&d, 15);
  if (d.digits.empty()) return "0";
  std::string text = d.negative ? "-" : "";
  if (d.exponent >= 15 || d.exponent < -4) {
    text += d.digits[0];
    if (d.digits.size() > 1) text += locale.decimal_separator + d.digits.substr(1);
    text += 'E';
    text += std::to_string(d.exponent);
    return text;
  }
  text += IntegerPart(d, "");
  if (static_cast<int>(d.digits.size()) > d.exponent + 1) {
    text += locale.decimal_separator;
    for (int i = d.exponent + 1; i < static_cast<int>(d.digits.size()); ++i) {
      text += DigitAt(d, i);
    }
  }
  return text;
}

std::string FormatFixed2(double value, const NumberLocale& locale) {
  return FormatTwoDecimals(value, locale, 7, "");
}

std::string FormatGrouped2(double value, const NumberLocale& locale) {
  return FormatTwoDecimals(value, locale, std::numeric_limits<int>::max(),
                           locale.thousands_separator);
}

namespace {

// ParseDecimal with `separator` as the decimal mark; nullopt for no such number.
std::optional<double> ParseWithSeparator(std::string_view text, const std::string& separator) {
  // The text is checked against the form here and handed on in the C form ("." as
  // separator), so the conversion never depends on a locale.
  std::string plain;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t point = std::string::npos;
  while (i < text.size()) {
    if (IsDigit(text[i])) {
      plain += text[i++];
    } else if (point == std::string::npos && !separator.empty() &&
               text.substr(i).starts_with(separator)) {
      point = plain.size();
      plain += '.';
      i += separator.size();
    } else {
      break;
    }
  }
  if (plain.size() == (point == std::string::npos ? 0 : 1)) return std::nullopt;
  // The power of ten of the first non-zero digit tells overflow from underflow.
  if (point == std::string::npos) point = plain.size();
  size_t first = plain.find_first_of("123456789");
  int64_t power = first == std::string::npos ? 0
                  : first < point            ? static_cast<int64_t>(point - first) - 1
                                  : static_cast<int64_t>(point) - static_cast<int64_t>(first);
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    plain += 'e';
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      plain += text[i++];
    }
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    int64_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
      plain += text[i++];
    }
    power += exponent_negative ? -exponent : exponent;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small to be told from zero is zero.
    if (first != std::string::npos && power > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != plain.data() + plain.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

double ParseDecimal(std::string_view text, const NumberLocale& locale) {
  if (auto value = ParseWithSeparator(text, locale.decimal_separator)) return *value;
  // A file written under the other decimal mark stays readable: "3.5" under German
  // settings, "3,5" under English ones. Writing keeps the user's own mark.
  const std::string other = locale.decimal_separator == "," ? "." : ",";
  if (auto value = ParseWithSeparator(text, other)) return *value;
  ThrowNoDecimal(text);
}

}  // namespace knappwerk
