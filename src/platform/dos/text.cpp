// DOS path text rules and the two kinds of lower-casing.
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {

namespace {

// Splits, decodes, compares and matches names given as byte strings. Text is decoded to code
// points, folded to lower case one by one, then compared, matched or encoded again; this locale
// supplies the folding beyond ASCII and is created once, independent of the program's own setting.
// Bytes that are not UTF-8 are tolerated throughout: decode passes them on as single code points,
// and shownName reads the whole name as Windows-1252. The path splitters work on plain bytes and
// know only the backslash and the colon as separators.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// What 0x80..0x9F mean in Windows-1252; the unassigned ones keep their C1 code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isSep(char c) { return c == '\\' || c == ':'; }

}  // namespace

namespace detail {

// Decodes one UTF-8 sequence at s[i]; invalid bytes come back as themselves
// so that any byte string folds to something stable.
char32_t decode(std::string_view s, std::size_t& i) {
  // The caller must ensure i is inside s. Each call advances i by at least one, so loops over
  // decode end.
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte fits
  // no case and gets 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text also yields its first byte alone: in "caf" followed
  // by 0xE9, three bytes are announced but one is left, so U+00E9 comes back.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return c;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 2) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// Does not check cp, so surrogates are encoded like other values. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t fold(char32_t c) {
  // ASCII is handled without the locale, which keeps the common case quick and its result fixed.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8Locale()));
}

std::u32string folded(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += fold(decode(s, i));
  return out;
}

}  // namespace detail

void appendUtf8(std::string& out, char32_t cp) { detail::encode(cp, out); }

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    // 0xC0 and 0xC1 are refused here because they could only begin overlong forms; that is why the
    // check below needs no case for two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Bytes outside 0x80..0x9F equal their code points, so only that range needs the table: 0x80
// becomes U+20AC, 0xE9 stays U+00E9.
std::string cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F)
      detail::encode(kCp1252High[c - 0x80], out);
    else
      detail::encode(c, out);
  }
  return out;
}

// One invalid byte makes the whole name count as Windows-1252, so valid sequences beside it are
// converted byte by byte too. Different names on disk can therefore be shown alike.
std::string shownName(std::string_view hostName) {
  return isValidUtf8(hostName) ? std::string(hostName) : cp1252ToUtf8(hostName);
}


// max counts bytes, not characters. For 61 C3 A9 and max 2, the byte at 2 is a continuation, so
// end steps back to 1 and only the 61 is kept.
std::string cutShort(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t end = max;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

// Leaves bytes above 0x7F alone, so the length and any encoding survive.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Invalid bytes come out encoded as code points: a lone 0xC9 becomes C3 A9, so the result can be
// longer than the input.
std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) detail::encode(detail::fold(detail::decode(s, i)), out);
  return out;
}

// Compares code points, so spellings of different byte length can be equal. Composed and
// decomposed accents stay different, as nothing is normalized.
bool equalsNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (detail::fold(detail::decode(a, i)) != detail::fold(detail::decode(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

// The separator stays with the path, so path and file name joined give the input again:
// "c:\d\a.txt" splits into "c:\d\" and "a.txt", "c:a.txt" into "c:" and "a.txt".
std::string ExtractFilePath(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (isSep(s[i - 1])) return std::string(s.substr(0, i));
  return {};
}

std::string ExtractFileName(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (isSep(s[i - 1])) return std::string(s.substr(i));
  return std::string(s);
}

std::string ExtractFileExt(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i) {
    char c = s[i - 1];
    // A dot before the last separator belongs to a folder: "x.y\file" has no extension.
    if (isSep(c)) return {};
    if (c == '.') return std::string(s.substr(i - 1));
  }
  return {};
}

bool hasPathPart(std::string_view s) { return s.find_first_of("\\:") != std::string_view::npos; }

bool isDriveRoot(std::string_view s) {
  return s.size() == 3 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':' &&
         s[2] == '\\';
}

namespace {

bool globMatch(const std::u32string& n, std::size_t ni, const std::u32string& m, std::size_t mi) {
  // Iterative glob with single-star backtracking.
  std::size_t starM = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == U'*') {
      // The star first takes nothing, and its place is noted for a retry.
      starM = mi++;
      starN = ni;
    } else if (starM != std::u32string::npos) {
      // On a mismatch the latest star takes one more character. For "aab" and "*ab" the first try
      // fails at the second a, then the star takes one a and the rest fits. Earlier stars need no
      // retry.
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == U'*') ++mi;
  return mi == m.size();
}

}  // namespace

bool matchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  std::u32string n = detail::folded(name), m = detail::folded(mask);
  // The mask is tried as written first; the rules for names without a dot only add matches.
  // "readme" fails "read*.*" here but passes below, where the mask is cut to "read*".
  if (globMatch(n, 0, m, 0)) return true;
  bool nameHasDot = n.find(U'.') != std::u32string::npos;
  // "foo.*" and "*." also take names without an extension, as DOS does.
  if (!nameHasDot && m.size() >= 2 && m.substr(m.size() - 2) == U".*")
    return globMatch(n, 0, m.substr(0, m.size() - 2), 0);
  if (!nameHasDot && !m.empty() && m.back() == U'.') return globMatch(n, 0, m.substr(0, m.size() - 1), 0);
  return false;
}

}  // namespace dos
