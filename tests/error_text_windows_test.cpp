// Socket errors as the log words them where the system has no text for them: wine has none for
// most, and Windows in a language whose messages are not installed none at all.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/error_text.h"

namespace quarnel {
namespace {

// A language whose system messages neither wine nor a usual Windows has: FormatMessage fails
// with ERROR_RESOURCE_LANG_NOT_FOUND for every code.
const unsigned short NO_SYSTEM_TEXT = MAKELANGID(LANG_ZULU, SUBLANG_DEFAULT);

struct SocketError {
  const char* name;
  unsigned long error;
  const char* sentence;  // the program's own, without the number it ends with

  friend void PrintTo(const SocketError& c, std::ostream* out) { *out << c.name; }
};

class CommonSocketError : public ::testing::TestWithParam<SocketError> {};

TEST_P(CommonSocketError, HasAnItalianSentenceWhereTheSystemHasNoText) {
  const SocketError& c = GetParam();
  const std::string expected =
      std::string(c.sentence) + " (errore " + std::to_string(c.error) + ")";
  EXPECT_EQ(windows_error_text(c.error, NO_SYSTEM_TEXT), expected);
  EXPECT_EQ(socket_error_sentence(c.error), expected);
  // In the system's own language: its text where it has one, never a bare number.
  const std::string text = windows_error_text(c.error);
  EXPECT_FALSE(text.starts_with("errore ")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonSocketError,
    ::testing::Values(
        SocketError{"network_unreachable", WSAENETUNREACH,
                    "Rete della destinazione non raggiungibile da questo computer: controlla "
                    "cavo, Wi-Fi e indirizzo"},
        SocketError{"host_unreachable", WSAEHOSTUNREACH,
                    "Destinazione non raggiungibile: nessun computer risponde a quell'indirizzo"},
        SocketError{"refused", WSAECONNREFUSED,
                    "La destinazione ha rifiutato: nessun programma riceve su quella porta"},
        SocketError{"reset_by_a_closed_port", WSAECONNRESET,
                    "La destinazione ha risposto che nessun programma riceve su quella porta"},
        SocketError{
            "no_buffer", WSAENOBUFS,
            "Il sistema non ha più memoria per la rete: chiudi qualche programma e riprova"},
        SocketError{"timed_out", WSAETIMEDOUT, "Nessuna risposta entro il tempo massimo"},
        SocketError{"network_down", WSAENETDOWN,
                    "La rete di questo computer non funziona: scheda di rete spenta o scollegata"},
        SocketError{"address_not_available", WSAEADDRNOTAVAIL,
                    "Indirizzo non utilizzabile come destinazione da questo computer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsErrorText, AnyOtherErrorWithoutSystemTextIsItsNumber) {
  EXPECT_EQ(windows_error_text(WSAEINVAL, NO_SYSTEM_TEXT), "errore 10022");
  EXPECT_EQ(socket_error_sentence(WSAEINVAL), "");
  EXPECT_EQ(windows_error_text(ERROR_FILE_NOT_FOUND, NO_SYSTEM_TEXT), "errore 2");
}

TEST(WindowsErrorText, TheSystemsTextComesFirst) {
  // wine has an Italian text for this one, whatever the prefix's language.
  EXPECT_EQ(windows_error_text(WSAECONNREFUSED, MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN)),
            "Connessione rifiutata");
}

}  // namespace
}  // namespace quarnel
