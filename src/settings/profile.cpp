/*
 * Reads and edits the text of a settings file made of sections and key=value lines. Each operation
 * walks the text by byte position: one step finds a line's bounds, the next classifies it as
 * section, entry or neither, and the walk goes on at the following line. No index is kept, so
 * positions are good only until the next edit. Names match without regard to case, and edits leave
 * the text outside the lines or sections concerned as it was.
 */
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

// Only one pair goes, and a lone quote stays because two characters are required.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// A name or value is a C string to every reader of such files.
std::string_view upToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// The first max bytes of a name or value in UTF-8. Each Windows-1252 byte
// becomes at least one, so decoding the first max bytes is enough.
std::string decodedPrefix(std::string_view raw, bool cp1252, std::size_t max) {
  // The second cut is needed because decoding can lengthen the text: "é" is one byte in
  // Windows-1252 and two in UTF-8.
  return cp1252 ? dos::cutShort(cp1252ToUtf8(raw.substr(0, max)), max) : dos::cutShort(raw, max);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

// Line breaks become blanks before the trim, so "a\n" ends up as "a" and a name can never span two
// lines.
std::string cleanName(std::string_view name) {
  std::string s(upToNul(name));
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return dos::cutShort(trim(s), kNameMax);
}

// A line break inside a value would start a new line in the file, so it becomes a blank. Unlike a
// name, the value is not trimmed or cut here.
std::string cleanValue(std::string_view value) {
  std::string s(upToNul(value));
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// For "a=1\r\nb=2" at 0, begin is 0, end 3 and next 5. On a last line without a newline next is
// the text's size, which ends the callers' loops.
Document::Line Document::lineAt(std::size_t pos) const {
  Line l{pos, 0, 0};
  // A byte order mark from a hand editor must not hide the first section.
  if (pos == 0 && std::string_view(text_).substr(0, kBom.size()) == kBom) l.begin = kBom.size();
  const std::size_t nl = text_.find('\n', l.begin);
  l.end = nl == npos ? text_.size() : nl;
  l.next = nl == npos ? text_.size() : nl + 1;
  if (l.end > l.begin && text_[l.end - 1] == '\r') --l.end;
  return l;
}

Document::Item Document::classify(const Line& l) const {
  Item item;
  std::string_view content = upToNul(std::string_view(text_).substr(l.begin, l.end - l.begin));
  std::string_view line = trim(content);
  if (line.empty() || line.front() == ';') return item;
  // Judged on the whole line, so its name and value are always decoded the same way.
  item.cp1252 = !isValidUtf8(content);
  if (line.front() == '[') {
    // The last bracket closes the name: "[a]b]" is the section "a]b", and what follows that
    // bracket is ignored.
    const std::size_t close = line.rfind(']');
    if (close == npos) return item;
    item.kind = Kind::Section;
    item.name = decodedPrefix(trim(line.substr(1, close - 1)), item.cp1252, kNameMax);
    return item;
  }
  // The first sign splits, so "a=b=c" has the key "a" and the value "b=c".
  const std::size_t eq = line.find('=');
  if (eq == npos) return item;
  const std::string_view key = trim(line.substr(0, eq));
  if (key.empty()) return item;
  item.kind = Kind::Entry;
  item.name = decodedPrefix(key, item.cp1252, kNameMax);
  item.value = trim(line.substr(eq + 1));
  return item;
}

// Quotes go before the length cut, which could otherwise take the closing one and leave the
// opening one.
std::string Document::readable(const Item& item) { return decodedPrefix(unquote(item.value), item.cp1252, kValueMax); }

std::size_t Document::findSection(std::string_view name, std::size_t from) const {
  const std::string want = cleanName(name);
  for (std::size_t pos = from; pos < text_.size();) {
    const Line l = lineAt(pos);
    const Item item = classify(l);
    // Gives the line's start rather than l.begin, so that callers can pass it to lineAt again; the
    // two differ after a byte order mark.
    if (item.kind == Kind::Section && dos::equalsNoCase(item.name, want)) return pos;
    pos = l.next;
  }
  return npos;
}

std::size_t Document::nextSection(std::size_t from) const {
  for (std::size_t pos = from; pos < text_.size();) {
    const Line l = lineAt(pos);
    if (classify(l).kind == Kind::Section) return pos;
    pos = l.next;
  }
  return text_.size();
}

void Document::insertLines(std::size_t at, const std::string& lines) {
  std::string_view ending;
  // Text that stops without a newline gets one first, or the new line would be glued to the old. A
  // lone '\r' at the end only lacks its '\n'.
  if (at > 0 && text_[at - 1] != '\n') ending = text_[at - 1] == '\r' ? "\n" : "\r\n";
  text_.insert(at, std::string(ending) + lines);
}

// Only the first section of that name is searched, and the first matching key wins. A missing key
// and an empty value both give an empty string.
std::string Document::value(std::string_view section, std::string_view key) const {
  const std::size_t s = findSection(section);
  if (s == npos) return {};
  const std::string want = cleanName(key);
  for (std::size_t pos = lineAt(s).next; pos < text_.size();) {
    const Line l = lineAt(pos);
    const Item item = classify(l);
    if (item.kind == Kind::Section) break;
    if (item.kind == Kind::Entry && dos::equalsNoCase(item.name, want)) return readable(item);
    pos = l.next;
  }
  return {};
}

Pairs Document::pairs(std::string_view section) const {
  Pairs out;
  const std::size_t s = findSection(section);
  if (s == npos) return out;
  std::unordered_set<std::string> seen;
  // The key list holds each key and a NUL, and one more NUL ends the list.
  std::size_t used = 1;
  for (std::size_t pos = lineAt(s).next; pos < text_.size();) {
    const Line l = lineAt(pos);
    pos = l.next;
    const Item item = classify(l);
    if (item.kind == Kind::Section) break;
    if (item.kind != Kind::Entry) continue;
    // The first spelling of a key wins, even when its value is empty: it then hides later ones and
    // still counts towards the size, though it is not returned.
    if (!seen.insert(dos::lowerUnicode(item.name)).second) continue;
    // Keys "ab" and "c" bring the count to 1 + 3 + 2 = 6.
    used += item.name.size() + 1;
    if (used > kKeyListBytes) break;
    std::string v = readable(item);
    if (!v.empty()) out.emplace_back(item.name, std::move(v));
  }
  return out;
}

// Returns false only when the line already reads exactly as it would be written, so the text is
// unchanged.
bool Document::set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string sec = cleanName(section);
  const std::string k = cleanName(key);
  const std::string v = cleanValue(value);
  const std::size_t s = findSection(sec);
  if (s == npos) {
    insertLines(text_.size(), "[" + sec + "]\r\n" + k + "=" + v + "\r\n");
    return true;
  }
  std::size_t insertAt = lineAt(s).next;
  for (std::size_t pos = insertAt; pos < text_.size();) {
    const Line l = lineAt(pos);
    const Item item = classify(l);
    if (item.kind == Kind::Section) break;
    if (item.kind == Kind::Entry) {
      if (dos::equalsNoCase(item.name, k)) {
        // The file's spelling of the key stays.
        const std::string line = item.name + "=" + v;
        if (std::string_view(text_).substr(l.begin, l.end - l.begin) == line) return false;
        // The old line ending is replaced too, so a line that ended in "\n" now ends in "\r\n".
        // Starting at l.begin spares a byte order mark.
        text_.replace(l.begin, l.next - l.begin, line + "\r\n");
        return true;
      }
      // Stays just behind the last entry, so a new key goes before any blank lines or comments
      // that close the section.
      insertAt = l.next;
    }
    pos = l.next;
  }
  insertLines(insertAt, k + "=" + v + "\r\n");
  return true;
}

bool Document::clearSection(std::string_view section) {
  bool changed = false;
  // After an erase the following text has moved up to s, so the search resumes there and also
  // removes further sections of the same name.
  for (std::size_t s = 0; (s = findSection(section, s)) != npos;) {
    const Line l = lineAt(s);
    text_.erase(l.begin, nextSection(l.next) - l.begin);
    changed = true;
  }
  return changed;
}

// The section moves to the end of the text wherever it stood before, and with no entries its
// header is still written.
bool Document::replaceSection(std::string_view section, const Pairs& entries) {
  clearSection(section);
  std::string lines = "[" + cleanName(section) + "]\r\n";
  for (const auto& [key, value] : entries) lines += cleanName(key) + "=" + cleanValue(value) + "\r\n";
  insertLines(text_.size(), lines);
  return true;
}

}  // namespace settings::profile
