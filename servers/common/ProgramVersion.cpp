/*
 * Builds the version line from two build-time macros; an empty git description drops the whole
 * parenthesis, so an empty "(git )" is never printed.
 */
#include "servers/common/ProgramVersion.h"

#include "BuildVersion.h"

namespace multisoap::tools {

std::string versionText(std::string_view program) {
  std::string text(program);
  text += ' ';
  text += MULTISOAP_PROJECT_VERSION;
  constexpr std::string_view describe = MULTISOAP_GIT_DESCRIBE;
  if (!describe.empty()) {
    text += " (git ";
    text += describe;
    text += ')';
  }
  text += '\n';
  return text;
}

}  // namespace multisoap::tools
