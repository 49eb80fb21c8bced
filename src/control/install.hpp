#pragma once
// The local control endpoint of the command-line client, installed once at
// launch: the registry of command-line sessions, the idle exit and the skill
// pack installer become managed state, and the control server starts when
// the user has switched command-line control on. A background launch
// without a server has nobody to serve and quits.

namespace tavik::platform {
class Shell;
}

namespace tavik::control {

void install(platform::Shell& shell);

}  // namespace tavik::control
