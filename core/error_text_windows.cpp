#include <winsock2.h>

#include <string_view>

#include "core/error_text.h"

namespace quarnel {

namespace {

struct Sentence {
  unsigned long error;
  std::string_view text;
};

// wine has no text for most socket errors, and Windows in some languages none for some: the
// ones a send meets in a show get a sentence of their own, in the window's language.
constexpr Sentence SOCKET_ERROR_SENTENCES[] = {
    {WSAENETUNREACH,
     "Rete della destinazione non raggiungibile da questo computer: controlla cavo, Wi-Fi e "
     "indirizzo"},
    {WSAEHOSTUNREACH, "Destinazione non raggiungibile: nessun computer risponde a quell'indirizzo"},
    {WSAECONNREFUSED, "La destinazione ha rifiutato: nessun programma riceve su quella porta"},
    {WSAECONNRESET, "La destinazione ha risposto che nessun programma riceve su quella porta"},
    {WSAENOBUFS, "Il sistema non ha più memoria per la rete: chiudi qualche programma e riprova"},
    {WSAETIMEDOUT, "Nessuna risposta entro il tempo massimo"},
    {WSAENETDOWN, "La rete di questo computer non funziona: scheda di rete spenta o scollegata"},
    {WSAEADDRNOTAVAIL, "Indirizzo non utilizzabile come destinazione da questo computer"},
};

}  // namespace

std::string socket_error_sentence(unsigned long error) {
  for (const Sentence& sentence : SOCKET_ERROR_SENTENCES)
    if (sentence.error == error)
      return std::string(sentence.text) + " (errore " + std::to_string(error) + ")";
  return "";
}

std::string windows_error_text(unsigned long error, unsigned short language) {
  // Wide, then UTF-8: the log takes UTF-8, and an Italian system's wording has accented letters
  // that the ANSI call would give in the code page.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr,
                        nullptr);
  }
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = socket_error_sentence(error);
  return message.empty() ? "errore " + std::to_string(error) : message;
}

}  // namespace quarnel
