// A journal and a syslog of the test's own. The process moves into a mount
// namespace of its own, with empty folders over the places where the
// journal's and syslog's sockets live, so no entry ever reaches the host.
// Needs root; children started afterwards share the namespace. The new /dev
// holds /dev/null, /dev/zero and /dev/full.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tavro_test {

class FakeJournal {
 public:
  // Makes the private namespace once per process; false (with why) where it
  // cannot be had.
  static bool enter(std::string* why);

  enum class Kind { Journal, Syslog };
  explicit FakeJournal(Kind kind);
  ~FakeJournal();
  FakeJournal(const FakeJournal&) = delete;
  FakeJournal& operator=(const FakeJournal&) = delete;

  using Fields = std::map<std::string, std::string>;
  // The next entry, waiting up to the given time; the journal's fields, or
  // for syslog the one field "LINE".
  std::optional<Fields> next(int waitMs = 10000);
  // True when nothing is queued right now.
  bool empty();
  // Fills the socket's queue so that the next send would block.
  void fillUp();

 private:
  Kind kind_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavro_test
