/*
 * Sends an HTTP request through libcurl and, as a separate step, turns body bytes into UTF-8 text.
 * send checks the address, sets up an easy handle whose callbacks fill a Response, and runs it
 * directly or, when the caller gave an abort flag, on a multi handle that watches the flag. The
 * header callback puts redirects through the same AddressCheck, whose refusal replaces libcurl's
 * error text. An HTTP error status still counts as a successful send; status_error makes an Error
 * of it. In decode_text a byte order mark outranks the charset label, which otherwise picks the
 * decoder from a table.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/http_address_check.hpp"
#include "core/text.hpp"

namespace quenari::http {

namespace {

// The global setup has to be finished before a handle is made; call_once makes concurrent first
// senders wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Hosts that never go through a proxy: loopback (the engine, the local
/// runtime server), then whatever the user exempts in no_proxy. Setting the
/// option replaces the variable, so the user's list is carried over.
std::string no_proxy_hosts() {
  std::string hosts = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    // The first variable that is set and not empty wins, so no_proxy hides NO_PROXY. With
    // no_proxy=intranet the result is the loopback list followed by ",intranet".
    if (const char* user = std::getenv(name); user && *user) {
      // libcurl treats * as a wildcard only when it is the whole value, so it must not be appended
      // to the list.
      if (std::string_view(user) == "*") return user;  // no proxy at all
      hosts += ",";
      hosts += user;
      break;
    }
  }
  return hosts;
}

// libcurl hands over the body in pieces that are not null-terminated, hence the explicit length.
// Returning any other count than the one received would end the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Borrowed pointers to locals of send. They stay valid because the transfer starts and ends inside
// that call.
struct HeaderSink {
  CURL* curl;
  std::vector<std::pair<std::string, std::string>>* headers;
  AddressCheck* address_check;
};

/// Keeps the header fields of the last response: a new status line (a
/// redirect, an interim 1xx answer) starts the list afresh. A redirect to a
/// refused address ends the exchange here.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  auto* headers = sink->headers;
  const std::string_view line(data, size * count);
  // Returning 0 for a non-empty line makes libcurl fail with a write error before it follows the
  // redirect. send then reports the refusal kept in address_check.
  if (!sink->address_check->allows_header(sink->curl, line)) return 0;
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so later colons stay in the value. The blank line that ends
    // the headers has no colon and adds nothing. Repeated fields become separate entries in order
    // of arrival.
    headers->emplace_back(std::string(text::trim_view(line.substr(0, colon))), std::string(text::trim_view(line.substr(colon + 1))));
  }
  return size * count;
}

/// Runs the transfer on a multi handle so that `abort` is looked at every 50 ms
/// even while nothing arrives.
CURLcode perform_abortable(CURL* curl, const std::atomic<bool>& abort) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  while (true) {
    // Checked before the first step too, so a flag that is already set stops the request before
    // anything is sent.
    if (abort.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      // A running count of zero tells only that the transfer ended. Its outcome is in the message
      // queue, and without reading it a failed transfer would be returned as CURLE_OK.
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // Activity on the connection ends the wait early; 50 ms is the longest pause between two looks
    // at the flag.
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  // The easy handle has to leave the multi handle before either is cleaned up. It still belongs to
  // send, which reads the status from it afterwards.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

// Field names match without regard to case, and the first of several equal names wins. Comparing
// the sizes first avoids lower-casing names that cannot match.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && text::to_lower_ascii(key) == text::to_lower_ascii(name)) return value;
  }
  return std::nullopt;
}

Result<Response> send(const Request& request) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("error sending request for url (" + request.url + "): the HTTP client could not start");

  Response response;
  AddressCheck address_check(request);
  // allows returns false only when a refusal is stored, so the dereference below is valid. This
  // return skips the common cleanup further down and so frees the handle itself.
  if (!address_check.allows(request.url)) {
    curl_easy_cleanup(curl);
    return fail("error sending request for url (" + request.url + "): " + *address_check.refusal());
  }
  HeaderSink header_sink{curl, &response.headers, &address_check};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go. The list itself is not
  // copied by CURLOPT_HTTPHEADER and has to live until the transfer is over.
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  const std::string no_proxy = no_proxy_hosts();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  // Both the first address and redirect targets are limited to these schemes, so a redirect cannot
  // lead to a file: address, for example.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // several threads send.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_sink);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails the transfer instead of returning the redirect response.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
  static const std::string kEmpty;
  if (request.method == "POST") {
    // A POST without a body still needs POSTFIELDS, since libcurl would otherwise ask its read
    // callback for data. The fallback is static and the request outlives the call because libcurl
    // keeps the pointer without copying the bytes.
    const std::string& body = request.body ? *request.body : kEmpty;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (request.method != "GET") {
    // This replaces only the method word. Setting POSTFIELDS below is what makes libcurl send a
    // body, and the explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
  }
  // The limit covers the whole exchange, including connecting and redirects, not a single read.
  if (request.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

  const CURLcode code = request.abort ? perform_abortable(curl, *request.abort) : curl_easy_perform(curl);
  // CURLE_OK means that a response arrived, whatever its status: a 404 takes this path and is
  // returned as a Response.
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    // A refused redirect reaches this point as a mere write error, so the refusal text is
    // preferred when there is one.
    const std::string reason = address_check.refusal().value_or(curl_easy_strerror(code));
    std::string message = "error sending request for url (" + request.url + "): " + reason;
    // A request that ran out of its time says so by kind, not only in words.
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(Error::from_errno(ETIMEDOUT).context(std::move(message)));
    return fail(std::move(message));
  }
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Statuses outside 400 to 599 give no error. 404 becomes "HTTP status client error (404 Not Found)
// for url (...)", while 599 has no phrase in the table above and shows only its number.
std::optional<Error> status_error(const std::string& url, long status) {
  if (status < 400 || status > 599) return std::nullopt;
  const std::string_view kind = status < 500 ? "client" : "server";
  std::string code = std::to_string(status);
  if (const auto reason = reason_phrase(status); !reason.empty()) code += " " + std::string(reason);
  return Error("HTTP status " + std::string(kind) + " error (" + code + ") for url (" + url + ")");
}

// ---------------------------------------------------------------- text decoding

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";


// Expects the bytes without a byte order mark, which decode_text has removed. Malformed input
// never fails; it yields U+FFFD in place of the bad unit.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  size_t i = 0;
  // The condition guarantees the two bytes that unit reads. For an odd length the loop ends with i
  // on the last byte.
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < bytes.size()) {
        const char16_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          // Together with the loop's own step this passes all four bytes of the pair.
          i += 2;
          continue;
        }
      }
      // Only the high surrogate's two bytes are consumed, so the next unit is decoded on its own:
      // D83D 0041 gives U+FFFD and then "A".
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate that belongs to a pair was consumed with its high half, so one met here
      // stands alone.
      out += kReplacement;
    } else {
      text::append_utf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // a lone last byte
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80..0x9F; the five bytes without a character decode to the C1 control of the same value.
  static constexpr std::array<char16_t, 32> kHigh{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // char may be signed; without the conversion bytes from 0x80 up could be negative and miss the
    // range test below.
    const auto c = static_cast<unsigned char>(ch);
    // 0x80 takes the first table entry, U+20AC. Bytes outside the table's range keep their value
    // as the code point, so 0xE9 becomes U+00E9.
    text::append_utf8(out, c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : c);
  }
  return out;
}

/// Any other encoding through the C library's converter; a byte it cannot
/// convert becomes U+FFFD and decoding goes on after it.
std::string decode_with_iconv(std::string_view bytes, const char* name) {
  iconv_t cd = ::iconv_open("UTF-8", name);
  // When the C library has no converter of this name, the bytes are read as UTF-8 rather than
  // reported as an error.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::sanitize_utf8(bytes);
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  std::array<char, 4096> buffer;
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    size_t out_left = buffer.size();
    const size_t done = ::iconv(cd, &in, &in_left, &out_ptr, &out_left);
    // iconv may have converted a part before it stopped, so the output is kept before the result
    // is examined. It has also advanced in and in_left, and the next round resumes there.
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<size_t>(-1)) continue;
    // The buffer was full, which is no fault of the input; it has just been emptied.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a truncated sequence at the end): replace one byte.
    out += kReplacement;
    // iconv leaves in at the sequence it could not convert, so stepping over one byte is what
    // keeps the loop from running forever. The call below then returns the converter to its
    // initial state.
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A converter may hold back a character until it sees what follows. The call with no input
  // writes out what is still pending, which would otherwise be lost at the end of the text.
  char* out_ptr = buffer.data();
  size_t out_left = buffer.size();
  ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  out.append(buffer.data(), buffer.size() - out_left);
  ::iconv_close(cd);
  return out;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, Replacement, Other };

// converter is the name given to iconv_open. It is null for the encodings decoded here, so it may
// be used only with Encoding::Other.
struct LabelEntry {
  std::string_view label;
  Encoding encoding;
  const char* converter;  // for Other
};

/// The labels of the Encoding Standard that this client knows.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", Encoding::Utf8, nullptr}, {"unicode11utf8", Encoding::Utf8, nullptr},
    {"unicode20utf8", Encoding::Utf8, nullptr}, {"utf-8", Encoding::Utf8, nullptr},
    {"utf8", Encoding::Utf8, nullptr}, {"x-unicode20utf8", Encoding::Utf8, nullptr},
    {"unicodefffe", Encoding::Utf16Be, nullptr}, {"utf-16be", Encoding::Utf16Be, nullptr},
    {"csunicode", Encoding::Utf16Le, nullptr}, {"iso-10646-ucs-2", Encoding::Utf16Le, nullptr},
    {"ucs-2", Encoding::Utf16Le, nullptr}, {"unicode", Encoding::Utf16Le, nullptr},
    {"unicodefeff", Encoding::Utf16Le, nullptr}, {"utf-16", Encoding::Utf16Le, nullptr},
    {"utf-16le", Encoding::Utf16Le, nullptr},
    {"ansi_x3.4-1968", Encoding::Windows1252, nullptr}, {"ascii", Encoding::Windows1252, nullptr},
    {"cp1252", Encoding::Windows1252, nullptr}, {"cp819", Encoding::Windows1252, nullptr},
    {"csisolatin1", Encoding::Windows1252, nullptr}, {"ibm819", Encoding::Windows1252, nullptr},
    {"iso-8859-1", Encoding::Windows1252, nullptr}, {"iso-ir-100", Encoding::Windows1252, nullptr},
    {"iso8859-1", Encoding::Windows1252, nullptr}, {"iso88591", Encoding::Windows1252, nullptr},
    {"iso_8859-1", Encoding::Windows1252, nullptr}, {"iso_8859-1:1987", Encoding::Windows1252, nullptr},
    {"l1", Encoding::Windows1252, nullptr}, {"latin1", Encoding::Windows1252, nullptr},
    {"us-ascii", Encoding::Windows1252, nullptr}, {"windows-1252", Encoding::Windows1252, nullptr},
    {"x-cp1252", Encoding::Windows1252, nullptr},
    {"csiso2022kr", Encoding::Replacement, nullptr}, {"hz-gb-2312", Encoding::Replacement, nullptr},
    {"iso-2022-cn", Encoding::Replacement, nullptr}, {"iso-2022-cn-ext", Encoding::Replacement, nullptr},
    {"iso-2022-kr", Encoding::Replacement, nullptr}, {"replacement", Encoding::Replacement, nullptr},
    {"iso-8859-2", Encoding::Other, "ISO-8859-2"}, {"latin2", Encoding::Other, "ISO-8859-2"},
    {"iso-8859-3", Encoding::Other, "ISO-8859-3"}, {"latin3", Encoding::Other, "ISO-8859-3"},
    {"iso-8859-4", Encoding::Other, "ISO-8859-4"}, {"latin4", Encoding::Other, "ISO-8859-4"},
    {"iso-8859-5", Encoding::Other, "ISO-8859-5"}, {"cyrillic", Encoding::Other, "ISO-8859-5"},
    {"iso-8859-6", Encoding::Other, "ISO-8859-6"}, {"arabic", Encoding::Other, "ISO-8859-6"},
    {"iso-8859-7", Encoding::Other, "ISO-8859-7"}, {"greek", Encoding::Other, "ISO-8859-7"},
    {"iso-8859-8", Encoding::Other, "ISO-8859-8"}, {"hebrew", Encoding::Other, "ISO-8859-8"},
    {"iso-8859-10", Encoding::Other, "ISO-8859-10"}, {"iso-8859-13", Encoding::Other, "ISO-8859-13"},
    {"iso-8859-14", Encoding::Other, "ISO-8859-14"}, {"iso-8859-15", Encoding::Other, "ISO-8859-15"},
    {"latin9", Encoding::Other, "ISO-8859-15"}, {"iso-8859-16", Encoding::Other, "ISO-8859-16"},
    {"koi8-r", Encoding::Other, "KOI8-R"}, {"koi8-u", Encoding::Other, "KOI8-U"},
    {"ibm866", Encoding::Other, "IBM866"}, {"macintosh", Encoding::Other, "MACINTOSH"},
    {"windows-874", Encoding::Other, "CP874"}, {"windows-1250", Encoding::Other, "CP1250"},
    {"windows-1251", Encoding::Other, "CP1251"}, {"windows-1253", Encoding::Other, "CP1253"},
    {"windows-1254", Encoding::Other, "CP1254"}, {"windows-1255", Encoding::Other, "CP1255"},
    {"windows-1256", Encoding::Other, "CP1256"}, {"windows-1257", Encoding::Other, "CP1257"},
    {"windows-1258", Encoding::Other, "CP1258"}, {"gbk", Encoding::Other, "GB18030"},
    {"gb2312", Encoding::Other, "GB18030"}, {"gb18030", Encoding::Other, "GB18030"},
    {"big5", Encoding::Other, "BIG5-HKSCS"}, {"euc-jp", Encoding::Other, "EUC-JP"},
    {"iso-2022-jp", Encoding::Other, "ISO-2022-JP"}, {"shift_jis", Encoding::Other, "CP932"},
    {"sjis", Encoding::Other, "CP932"}, {"windows-31j", Encoding::Other, "CP932"},
    {"euc-kr", Encoding::Other, "CP949"}, {"windows-949", Encoding::Other, "CP949"},
};

/// The `charset` parameter of a Content-Type value, unquoted; "" when absent.
std::string charset_parameter(std::string_view content_type) {
  // Starts at the first semicolon and so passes over the media type. For text/html;
  // charset="latin1" the parameter is charset="latin1" and the result is latin1.
  size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const size_t end = content_type.find(';', start + 1);
    // For the last parameter end is npos, and substr then takes everything that is left.
    std::string_view parameter = text::trim_view(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos && text::to_lower_ascii(text::trim_view(parameter.substr(0, equals))) == "charset") {
      std::string_view value = text::trim_view(parameter.substr(equals + 1));
      // The size test keeps a value that is a single quote character from counting as both the
      // opening and the closing quote.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

}  // namespace

// Produces UTF-8 whatever the input; there is no failure result, and damage shows as replacement
// characters.
std::string decode_text(std::string_view body, std::string_view content_type) {
  // The marks are tested before the label and removed, so a body starting with FF FE is decoded as
  // UTF-16LE even when the header says utf-8.
  if (body.starts_with("\xEF\xBB\xBF")) return text::sanitize_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);

  // Labels in the table are lower case, so Latin1 has to be lowered to find its entry.
  const std::string label = text::to_lower_ascii(text::trim_view(charset_parameter(content_type)));
  for (const auto& entry : kLabels) {
    if (entry.label != label) continue;
    switch (entry.encoding) {
      case Encoding::Utf8: return text::sanitize_utf8(body);
      case Encoding::Utf16Le: return decode_utf16(body, false);
      case Encoding::Utf16Be: return decode_utf16(body, true);
      case Encoding::Windows1252: return decode_windows_1252(body);
      // Such a body is not decoded at all: whatever its length, it becomes one U+FFFD, and an
      // empty body stays empty.
      case Encoding::Replacement: return body.empty() ? std::string() : std::string(kReplacement);
      case Encoding::Other: return decode_with_iconv(body, entry.converter);
    }
  }
  // A charset that is absent or not in the table ends here and is read as UTF-8.
  return text::sanitize_utf8(body);
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* resolved = nullptr;
  // Setting a URL on a handle that already holds one resolves it against the first: base path /a/b
  // with reference c gives /a/c, while an absolute reference replaces the base. A failure at any
  // step gives nullopt.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string address(resolved);
  // The string was allocated by libcurl and has to go back through curl_free, so it is copied
  // first.
  curl_free(resolved);
  return address;
}

}  // namespace quenari::http
