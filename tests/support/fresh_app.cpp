/*
 * Setup shared by the main-window tests: one function reports why such a test cannot run here, the
 * other resets the one application object and redirects its error boxes and popup menus.
 */
#include "fresh_app.h"

#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "platform/vcl/application.h"
#include "platform/vcl/menus.h"
#include "sandbox.h"

namespace tavro_test {

std::string missingForMainWindow(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (!std::filesystem::exists(binDir() + "/" + tool)) return std::string(tool) + " is not built";
  if (!tavro_test::onPath("zip")) return "Info-ZIP zip is missing";
  return {};
}

void freshApplication(std::vector<std::string>& errors) {
  auto& app = vcl::Application::instance();
  app.resetForTesting();
  app.setTitle("Tavro");
  // The hook keeps a reference, so the vector must outlive it; each error becomes "caption|text".
  app.setErrorHook([&errors](const std::string& caption, const std::string& text) {
    errors.push_back(caption + "|" + text);
  });
  vcl::PopupMenu::setPopupHookForTesting([](vcl::PopupMenu&, QPoint) -> vcl::MenuItem* { return nullptr; });
}

}  // namespace tavro_test
