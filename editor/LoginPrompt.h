// The editor's login prompt: the engine's login dialog, run through Prompts (so tests answer
// it), starting in the user name when that is asked and still empty.
#pragma once

#include "engine/access/vrkDataBase.h"

namespace plat::ui {
class Prompts;
}

namespace brenwick {

class TLoginPrompt : public sarnov::TVrkLoginPrompt {
public:
  explicit TLoginPrompt(plat::ui::Prompts& Prompts) : prompts_(Prompts) {}
  bool ShowLoginDialog(const std::string& DataBaseName, int Mode, std::string& UserName, std::string& Password,
                       std::string& MasterKey) override;
  void ShowError(const std::string& Message) override;

private:
  plat::ui::Prompts& prompts_;
};

}  // namespace brenwick
