#include "settings/profile.h"

#include <unordered_set>

#include "platform/dos/dos.h"

namespace settings::profile {

namespace {

constexpr std::size_t npos = std::string::npos;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// What 0x80..0x9F mean in Windows-1252; the unassigned ones keep their C1 code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string readable(const std::string& raw) { return dos::cutShort(unquote(raw), kValueMax); }

}  // namespace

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

std::string cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F)
      dos::appendUtf8(out, kCp1252High[c - 0x80]);
    else
      dos::appendUtf8(out, c);
  }
  return out;
}

std::string cleanName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return dos::cutShort(trim(s), kNameMax);
}

std::string cleanValue(std::string_view value) {
  std::string s(value);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

Document Document::parse(std::string_view data) {
  Document doc;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    std::size_t end = nl == npos ? data.size() : nl;
    std::string_view line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.push_back(isValidUtf8(line) ? std::string(line) : cp1252ToUtf8(line));
    pos = nl == npos ? data.size() : nl + 1;
  }
  doc.reclassify();
  return doc;
}

std::string Document::serialize() const {
  std::string out;
  std::size_t total = 0;
  for (auto& l : lines_) total += l.size() + 2;
  out.reserve(total);
  for (auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void Document::reclassify() {
  items_.assign(lines_.size(), Item{});
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    // A byte order mark from a hand editor must not hide the first section.
    if (i == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    // A NUL cannot be part of a name or value the program would ever see.
    if (line.find('\0') != npos) continue;
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;
    Item& item = items_[i];
    if (line.front() == '[') {
      std::size_t close = line.rfind(']');
      if (close == npos) continue;
      item.kind = Kind::Section;
      item.name = dos::cutShort(trim(line.substr(1, close - 1)), kNameMax);
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    item.kind = Kind::Entry;
    item.name = dos::cutShort(key, kNameMax);
    item.value = std::string(trim(line.substr(eq + 1)));
  }
}

std::size_t Document::findSection(std::string_view name) const {
  std::string want = cleanName(name);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Kind::Section && dos::equalsNoCase(items_[i].name, want)) return i;
  return npos;
}

std::size_t Document::sectionEnd(std::size_t start) const {
  std::size_t i = start + 1;
  while (i < items_.size() && items_[i].kind != Kind::Section) ++i;
  return i;
}

std::string Document::value(std::string_view section, std::string_view key) const {
  std::size_t s = findSection(section);
  if (s == npos) return {};
  std::string want = cleanName(key);
  std::size_t end = sectionEnd(s);
  for (std::size_t i = s + 1; i < end; ++i)
    if (items_[i].kind == Kind::Entry && dos::equalsNoCase(items_[i].name, want)) return readable(items_[i].value);
  return {};
}

std::vector<std::pair<std::string, std::string>> Document::pairs(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t s = findSection(section);
  if (s == npos) return out;
  std::size_t end = sectionEnd(s);
  std::unordered_set<std::string> seen;
  // The key list holds each key and a NUL, and one more NUL ends the list.
  std::size_t used = 1;
  for (std::size_t i = s + 1; i < end; ++i) {
    const Item& item = items_[i];
    if (item.kind != Kind::Entry) continue;
    if (!seen.insert(dos::lowerUnicode(item.name)).second) continue;
    used += item.name.size() + 1;
    if (used > kKeyListBytes) break;
    std::string v = readable(item.value);
    if (!v.empty()) out.emplace_back(item.name, std::move(v));
  }
  return out;
}

bool Document::set(std::string_view section, std::string_view key, std::string_view value) {
  std::string sec = cleanName(section);
  std::string k = cleanName(key);
  std::string v = cleanValue(value);
  std::size_t s = findSection(sec);
  if (s == npos) {
    lines_.push_back("[" + sec + "]");
    lines_.push_back(k + "=" + v);
    reclassify();
    return true;
  }
  std::size_t end = sectionEnd(s);
  std::size_t lastEntry = s;
  for (std::size_t i = s + 1; i < end; ++i) {
    if (items_[i].kind != Kind::Entry) continue;
    if (dos::equalsNoCase(items_[i].name, k)) {
      std::string line = items_[i].name + "=" + v;
      if (line == lines_[i]) return false;
      lines_[i] = std::move(line);
      reclassify();
      return true;
    }
    lastEntry = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), k + "=" + v);
  reclassify();
  return true;
}

bool Document::clearSection(std::string_view section) {
  bool changed = false;
  for (std::size_t s; (s = findSection(section)) != npos;) {
    std::size_t end = sectionEnd(s);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s), lines_.begin() + static_cast<std::ptrdiff_t>(end));
    reclassify();
    changed = true;
  }
  return changed;
}

}  // namespace settings::profile
