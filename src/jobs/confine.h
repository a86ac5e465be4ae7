// Settings that others may write never send a job into a user's own files:
// a member of a lab's group who edits the shared tavro.ini must not have
// another member's run remove or fill folders of that member's.
#pragma once

#include <string>

namespace settings {
class SettingsFile;
}

namespace jobs {

// Where a folder named by the settings leads, or why it may not be used.
struct Reach {
  std::string path;  // DOS path, as the job is to use it
  std::string why;   // empty when it may be used
};

// When others may write tavro.ini (SettingsFile::othersMayWrite), a folder
// of the settings must lie on a drive that the user's own platform.ini
// names (never one standing for "/", the built-in z:) and in no other
// user's home folder (from the password database). It is checked with its
// links resolved, once, and the job then uses the resolved path. A
// tavro.ini only the user may write sends the job anywhere, as named.
class Confinement {
 public:
  explicit Confinement(const settings::SettingsFile& ini);
  Reach reach(const std::string& dosPath) const;

 private:
  std::string sharedIni_;  // host path when others may write it; empty: no rule
};

}  // namespace jobs
