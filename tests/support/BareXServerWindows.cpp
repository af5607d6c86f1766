#include "support/BareXServer.h"

namespace ombrix::testing
{

// Windows has no X server: its windows need no atoms made beforehand.
void prepareBareXServer() {}

} // namespace ombrix::testing
