#include "jobs/confine.h"

#include <pwd.h>
#include <unistd.h>

#include "jobs/protect.h"
#include "platform/dos/dos.h"
#include "settings/settings.h"

namespace jobs {

namespace {

// The account whose home folder holds path, other than the user's own.
std::string homeOwner(const std::string& path) {
  const uid_t me = ::getuid();
  std::string owner;
  ::setpwent();
  while (const struct passwd* pw = ::getpwent()) {
    if (pw->pw_uid == me || !pw->pw_dir || pw->pw_dir[0] != '/') continue;
    const std::string home = resolveHost(pw->pw_dir);
    // A service account "at home" in / holds no one's files.
    if (home != "/" && sameOrInside(path, home)) {
      owner = pw->pw_name ? pw->pw_name : std::to_string(pw->pw_uid);
      break;
    }
  }
  ::endpwent();
  return owner;
}

bool onNamedDrive(const std::string& path) {
  for (const dos::Drive& d : dos::drives()) {
    if (!d.named) continue;
    const std::string folder = resolveHost(d.folder);
    if (folder != "/" && sameOrInside(path, folder)) return true;
  }
  return false;
}

}  // namespace

Confinement::Confinement(const settings::SettingsFile& ini) {
  if (ini.othersMayWrite()) sharedIni_ = ini.hostPath();
}

Reach Confinement::reach(const std::string& dosPath) const {
  if (sharedIni_.empty() || dosPath.empty()) return {dosPath, {}};
  const dos::HostPath host = dos::toHost(dosPath);
  // A path that names nothing is refused later, as it always was.
  if (!host.ok) return {dosPath, {}};
  const std::string resolved = resolveHost(host.path);
  const std::string head = "others may write " + sharedIni_ + ", and " + resolved;
  if (const std::string owner = homeOwner(resolved); !owner.empty())
    return {dosPath, head + " lies in the home folder of " + owner};
  if (!onNamedDrive(resolved)) return {dosPath, head + " lies on no drive of " + dos::ConfigFolder() + "/platform.ini"};
  return {dos::toDos(resolved), {}};
}

}  // namespace jobs
