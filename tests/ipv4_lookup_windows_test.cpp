// What only Windows does to a host lookup's failure: its wording comes from the wide-character
// calls, in UTF-8 for the log, whatever the code page.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "core/error_text.h"
#include "core/net/ipv4_lookup.h"

namespace quarnel {
namespace {

std::string lookup_error(const std::string& host) {
  try {
    lookup_ipv4(host);
  } catch (const ResolveError& e) {
    return e.what();
  }
  return "no error";
}

TEST(WindowsLookup, AFailureIsTheSystemsWordingOfItsErrorCode) {
  // A name that cannot exist is answered with the wording of the code the wide call returned.
  const std::string error = lookup_error("no-such-host.invalid");
  std::string expected;
  for (const int code : {WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN})
    if (error == windows_error_text(code)) expected = error;
  EXPECT_EQ(error, expected) << "not the wording of a lookup's error code";
  // One with a letter outside ASCII is no name a name server takes: refused before it is asked.
  EXPECT_EQ(lookup_error("città-che-non-c-è.invalid"),
            "l'host contiene caratteri diversi da lettere senza accento, cifre, \"-\" e \".\"");
}

TEST(WindowsErrorText, AnItalianSystemsWordingArrivesAsUTF8) {
  // wine, on which the suites run here, has the Italian wording whatever the prefix's language.
  EXPECT_EQ(windows_error_text(ERROR_INVALID_DRIVE, MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN)),
            "Unità non valida");
}

}  // namespace
}  // namespace quarnel
