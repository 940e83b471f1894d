/*
 * Tables of values and exact strings pin down how numbers are written in general, two-decimal and
 * grouped form under German and English separators, and how such text is read back. The formatting
 * tests run each row under both locales, while the parsing tests compare doubles exactly or expect
 * a PlatformError whose message quotes the input. Two further tests chain both directions, since
 * text written by FormatGeneral is later read again by ParseDecimal. The last tests change LC_ALL
 * for the process while FromEnvironment runs and put it back afterwards.
 */
#include "core/base/number_format.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/base/platform_error.h"
#include "tests/core/said.h"

namespace knappwerk {
namespace {

// Both objects last for the whole run, so the tables and loops below can hold pointers to them.
const NumberLocale kGerman = NumberLocale::German();
const NumberLocale kEnglish = NumberLocale::English();

// One value with its expected text under each locale, shared by the general, fixed and grouped
// tables.
struct FormatCase {
  double value;
  const char* german;
  const char* english;
};

// Negative zero loses its sign. 123456789012344.5 already has fifteen digits before the mark, so
// the half is rounded away from zero to 123456789012345, where rounding to even would give ...344.
// 2147483647 / 1024 is 2097151.9990234375, and seven digits before the mark leave eight after it:
// 2097151.99902344.
TEST(FormatGeneral, FifteenDigitsHalvesAwayNoTrailingZeros) {
  const FormatCase cases[] = {
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {3, "3", "3"},
      {-3, "-3", "-3"},
      {1.5, "1,5", "1.5"},
      {-1.5, "-1,5", "-1.5"},
      {1234.5, "1234,5", "1234.5"},
      {0.009765625, "0,009765625", "0.009765625"},
      {0.1 + 0.2, "0,3", "0.3"},
      {1.0 / 3, "0,333333333333333", "0.333333333333333"},
      {2.0 / 3, "0,666666666666667", "0.666666666666667"},
      // The 16th digit of the 18-digit expansion decides: 5 raises the 15th.
      // 355.5097615372365 lies below the half in binary, not in 18 digits.
      {355.5097615372365, "355,509761537237", "355.509761537237"},
      {1.000000000000005, "1,00000000000001", "1.00000000000001"},
      {123456789012344.5, "123456789012345", "123456789012345"},
      {999999999999999.0, "999999999999999", "999999999999999"},
      {0.0001, "0,0001", "0.0001"},
      {0.00012345, "0,00012345", "0.00012345"},
      {2147483647.0 / 1024, "2097151,99902344", "2097151.99902344"},
      {-2147483648.0 / 1024, "-2097152", "-2097152"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value, kGerman), c.german) << c.value;
    EXPECT_EQ(FormatGeneral(c.value, kEnglish), c.english) << c.value;
  }
}

// The lower limit is sharp: 0.0001 stays plain in the table above, while 0.00009999 becomes
// 9.999E-5. The literal 5e-324 is stored as the smallest double, about 4.940656458412465E-324, and
// its text shows that stored value to fifteen digits.
TEST(FormatGeneral, ExponentFormFromTenToTheFifteenAndBelowOneTenThousandth) {
  const FormatCase cases[] = {
      {1e15, "1E15", "1E15"},
      {1.5e15, "1,5E15", "1.5E15"},
      {-1.5e15, "-1,5E15", "-1.5E15"},
      // Rounding to 15 digits reaches 1E15, so the exponent form applies.
      {999999999999999.6, "1E15", "1E15"},
      {1e-5, "1E-5", "1E-5"},
      {0.00009999, "9,999E-5", "9.999E-5"},
      {1.25e-300, "1,25E-300", "1.25E-300"},
      {1.7976931348623157e308, "1,79769313486232E308", "1.79769313486232E308"},
      {5e-324, "4,94065645841247E-324", "4.94065645841247E-324"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value, kGerman), c.german) << c.value;
    EXPECT_EQ(FormatGeneral(c.value, kEnglish), c.english) << c.value;
  }
}

// Seven significant digits are kept first and zeros fill the rest: 123456.789 becomes 123456.8 and
// is shown as 123456.80, and 1234567.89 becomes 1234568.00. Larger values lose digits before the
// mark too, as -12345678901 gives -12345680000.00. A negative value that rounds to zero, such as
// -0.004, is written without its sign.
TEST(FormatFixed2, TwoDecimalsAtMostSevenDigitsNoGrouping) {
  const FormatCase cases[] = {
      {22.2222, "22,22", "22.22"},
      {0, "0,00", "0.00"},
      {100, "100,00", "100.00"},
      {-5.5, "-5,50", "-5.50"},
      {0.125, "0,13", "0.13"},
      {22.225, "22,23", "22.23"},
      {1.005, "1,00", "1.00"},           // 1.00499999999999989 in 18 digits
      {1000.005, "1000,01", "1000.01"},  // below the half in binary, a half in 18 digits
      {0.004, "0,00", "0.00"},
      {-0.004, "0,00", "0.00"},
      {99.995, "100,00", "100.00"},
      {99.9949, "99,99", "99.99"},
      {12345.678, "12345,68", "12345.68"},
      {123456.789, "123456,80", "123456.80"},
      {1234567.89, "1234568,00", "1234568.00"},
      {-99999999900.0, "-100000000000,00", "-100000000000.00"},
      {-12345678901.0, "-12345680000,00", "-12345680000.00"},
      {100 - 2.0 / 3 * 100, "33,33", "33.33"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatFixed2(c.value, kGerman), c.german) << c.value;
    EXPECT_EQ(FormatFixed2(c.value, kEnglish), c.english) << c.value;
  }
}

// The seven-digit limit of FormatFixed2 does not apply here: 123456.789 keeps its cents as
// 123,456.79. Rounding comes before grouping, so 999.995 carries into a new group and gives
// 1,000.00.
TEST(FormatGrouped2, TwoDecimalsWithThousandsSeparators) {
  const FormatCase cases[] = {
      {0, "0,00", "0.00"},
      {1234.5, "1.234,50", "1,234.50"},
      {0.125, "0,13", "0.13"},
      {-0.125, "-0,13", "-0.13"},
      {0.005, "0,01", "0.01"},
      {0.0049, "0,00", "0.00"},
      {1.5, "1,50", "1.50"},
      {3, "3,00", "3.00"},
      {999.995, "1.000,00", "1,000.00"},
      {1000.005, "1.000,01", "1,000.01"},
      {123456.789, "123.456,79", "123,456.79"},
      {-1234567.891, "-1.234.567,89", "-1,234,567.89"},
      {12345678901.0, "12.345.678.901,00", "12,345,678,901.00"},
      {1e20, "100.000.000.000.000.000.000,00", "100,000,000,000,000,000,000.00"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatGrouped2(c.value, kGerman), c.german) << c.value;
    EXPECT_EQ(FormatGrouped2(c.value, kEnglish), c.english) << c.value;
  }
}

// A default NumberLocale writes a point and no grouping.
TEST(FormatGrouped2, WithoutThousandsSeparatorTheDigitsStayTogether) {
  EXPECT_EQ(FormatGrouped2(1234567.5, NumberLocale{}), "1234567.50");
}

struct ParseCase {
  const char* text;
  double value;
};

// Blanks around the number, a plus sign, leading zeros and a missing digit group on one side of
// the mark are accepted. Underflow is no error: 1e-400 reads as 0, and a zero mantissa stays 0
// whatever its exponent.
TEST(ParseDecimal, ReadsTheLocalesDecimalForm) {
  const ParseCase german[] = {
      {"0", 0},       {"3", 3},           {"1234,5", 1234.5},
      {"-1,5", -1.5}, {"+2", 2},          {"  1,5", 1.5},
      {"1,5  ", 1.5}, {"\t7\t", 7},       {",5", 0.5},
      {"5,", 5},      {"1,5E15", 1.5e15}, {"1E-5", 1e-5},
      {"2e+3", 2000}, {"-0,25e2", -25},   {"007", 7},
      {"1e-400", 0},  {"0e99999", 0},     {"0,009765625", 0.009765625},
  };
  for (const ParseCase& c : german) {
    // The comparison has no tolerance, so the parser must return the very double the compiler
    // makes of the literal.
    EXPECT_EQ(ParseDecimal(c.text, kGerman), c.value) << "'" << c.text << "'";
  }
  const ParseCase english[] = {{"3.5", 3.5}, {"1234.5", 1234.5}, {"1.5E15", 1.5e15}};
  for (const ParseCase& c : english) {
    EXPECT_EQ(ParseDecimal(c.text, kEnglish), c.value) << "'" << c.text << "'";
  }
}

// Grouped text is refused even in its own locale. Overflow is an error, unlike underflow: 1,8e308
// lies just above the largest double, about 1.797e308, and the last exponent does not fit in 64
// bits.
TEST(ParseDecimal, AnythingElseIsAConversionError) {
  struct ErrorCase {
    const char* text;
    const NumberLocale* locale;
  };
  const ErrorCase cases[] = {
      {"", &kGerman},        {"   ", &kGerman},
      {"1.234,5", &kGerman}, {"1,234.5", &kEnglish},
      {",", &kGerman},       {"-", &kGerman},
      {"1,5,", &kGerman},    {"1e", &kGerman},
      {"1e+", &kGerman},     {"e5", &kGerman},
      {"1 5", &kGerman},     {"1,5x", &kGerman},
      {"0x10", &kGerman},    {"inf", &kGerman},
      {"nan", &kGerman},     {"--1", &kGerman},
      {"1e400", &kGerman},   {"-1e400", &kGerman},
      {"1,8e308", &kGerman}, {"1e99999999999999999999", &kGerman},
  };
  for (const ErrorCase& c : cases) {
    try {
      double value = ParseDecimal(c.text, *c.locale);
      // Reached only when nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "'" << c.text << "' gave " << value;
    } catch (const PlatformError& e) {
      // The message quotes the input unchanged, blanks included.
      EXPECT_EQ(Said(e), "'" + std::string(c.text) + "' ist kein gültiger Fließkommawert");
    }
  }
}

// A settings file written under the other decimal mark stays readable: a run under
// German settings reads what one under the C locale wrote, and the other way round.
TEST(ParseDecimal, ReadsEitherDecimalMark) {
  EXPECT_EQ(ParseDecimal("70427.8017578125", kGerman), 70427.8017578125);
  EXPECT_EQ(ParseDecimal("70427,8017578125", kEnglish), 70427.8017578125);
  EXPECT_EQ(ParseDecimal("3,5", NumberLocale{}), 3.5);
  EXPECT_EQ(ParseDecimal("-1.5E3", kGerman), -1500);
}

TEST(ParseDecimal, RoundTripsWhatFormatGeneralWrites) {
  const double values[] = {0,    1.5,    -1.5,  1.0 / 3,   1.5e15,
                           1e-5, 123.25, 1e300, -2.5e-300, 99999.0078125};
  for (double value : values) {
    for (const NumberLocale* locale : {&kGerman, &kEnglish}) {
      std::string text = FormatGeneral(value, *locale);
      // Texts are compared, not doubles: 1.0 / 3 is cut to fifteen digits when written, so the
      // parsed value differs from the original while its text stays the same.
      EXPECT_EQ(FormatGeneral(ParseDecimal(text, *locale), *locale), text) << text;
    }
  }
}

// The arithmetic of the statistics update: the stored kilobytes text plus
// (before - after) / 1024, written back in the general form.
std::string AddKilobytes(const std::string& stored, int32_t saved, const NumberLocale& locale) {
  // The divisor must be floating: 1536 / 1024.0 adds 1.5, where integer division would add 1. A
  // negative `saved` lowers the total.
  return FormatGeneral(ParseDecimal(stored, locale) + saved / 1024.0, locale);
}

TEST(ParseDecimal, StatisticsTotalGrowsInTheLocalesForm) {
  std::string german = AddKilobytes("0", 1536, kGerman);
  EXPECT_EQ(german, "1,5");
  // The second call reads the first one's output, so "1,5" plus 1.5 must give "3".
  EXPECT_EQ(AddKilobytes(german, 1536, kGerman), "3");
  std::string english = AddKilobytes("0", 1536, kEnglish);
  EXPECT_EQ(english, "1.5");
  EXPECT_EQ(AddKilobytes(english, 1536, kEnglish), "3");
  EXPECT_EQ(AddKilobytes("3", -1024, kGerman), "2");
}

// Runs FromEnvironment with LC_ALL set to `name`, restoring LC_ALL afterwards.
NumberLocale LocaleNamed(const char* name) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards `saved` only
  // tells whether the variable was set.
  std::string previous = saved ? saved : "";
  // LC_ALL outranks LC_NUMERIC and LANG, so the machine's own settings cannot influence the
  // result.
  setenv("LC_ALL", name, 1);
  NumberLocale locale = NumberLocale::FromEnvironment();
  if (saved) {
    setenv("LC_ALL", previous.c_str(), 1);
  } else {
    // A variable that was unset must be removed again, since setting it to an empty string would
    // leave it defined.
    unsetenv("LC_ALL");
  }
  return locale;
}

TEST(NumberLocale, FromEnvironmentFollowsLcNumeric) {
  NumberLocale c = LocaleNamed("C");
  EXPECT_EQ(c.decimal_separator, ".");
  EXPECT_EQ(c.thousands_separator, "");
  // A locale the machine lacks leaves the C form.
  NumberLocale missing = LocaleNamed("xx_NOWHERE.UTF-8");
  EXPECT_EQ(missing.decimal_separator, ".");
  EXPECT_EQ(missing.thousands_separator, "");
}

TEST(NumberLocale, FromEnvironmentReadsGermanSeparators) {
  // Only a probe for the locale. Without the skip, a machine lacking it would get the C form and
  // fail the expectations below.
  locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0)) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  freelocale(german);
  NumberLocale locale = LocaleNamed("de_DE.UTF-8");
  EXPECT_EQ(locale.decimal_separator, ",");
  EXPECT_EQ(locale.thousands_separator, ".");
}

}  // namespace
}  // namespace knappwerk
